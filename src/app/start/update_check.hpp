#pragma once
// The opt-in check for a newer release: update.json in the data folder turns
// it on and names an https manifest; one thread "update-check" fetches the
// manifest once and, when it announces a newer version, sends one message
// that the frame shows as a toast.
//
// update.json (read only): one JSON object; "enabled" must be the JSON value
// true and "manifest_url" a text beginning with "https://", else the check is
// off. Other members are ignored; of repeated members the first counts.
// The manifest: one JSON object; "version" (text, required) and "url" (text,
// optional) are read.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qx::app {

inline constexpr std::string_view kProgramVersion = "0.1.0-beta.2";

// The manifest address when update.json asks for a check.
std::optional<std::string> update_manifest_url(std::string_view update_json_text);

// Whether `announced` is a newer version than `program` (dotted cores, then
// the numbers of the pre-release; a release beats a pre-release).
bool is_newer_version(std::string_view announced, std::string_view program);

// The message for a manifest body, when it announces a newer version than ours.
std::optional<std::string> update_message(std::string_view manifest_body);

// The one-message channel between the thread and the frame.
struct UpdateSlot {
  std::mutex lock;
  std::optional<std::string> message;
};

// Starts "update-check" when update.json in the folder asks for it; null otherwise.
std::shared_ptr<UpdateSlot> start_update_check(const std::string& data_folder);
// Takes the message without waiting, once.
std::optional<std::string> update_poll(UpdateSlot& slot);

}  // namespace qx::app
