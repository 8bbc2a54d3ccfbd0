#pragma once
// What the program is and on what terms it is used: the ten lines of the legal notice
// (shared by "Before you start" and About), the About window, the "This is a beta"
// window, and the licences file of the libraries and fonts beside the program.
#include <array>
#include <functional>
#include <optional>
#include <string>

namespace qx::app {

inline constexpr const char* kProductVersion = "0.1.0-beta.2";

const std::array<const char*, 10>& legal_notice_lines();

// The About window, its first row the logo (drawn by `logo` at a size in points) beside
// the product name; the action chosen this frame ("web", "mail", "usage", "suggest",
// "licences") or empty.
std::string about_window_body(bool& open, const std::string& link_error, const char* website, const char* mail,
                              const std::function<void(float)>& logo = {});
// The beta window; "suggest", "mail" or empty.
std::string beta_window_body(bool& open, const char* mail);

// THIRD_PARTY_LICENSES.txt beside the program at `exe`: none when it is there and can be
// read, else the error text.
std::optional<std::string> licences_file_error(const std::string& exe_path);
// Opens THIRD_PARTY_LICENSES.txt beside the program at `exe` with `open` (the system's
// open action, false when it failed); none, or the error text the About window shows.
std::optional<std::string> open_licences_file(const std::string& exe_path,
                                              const std::function<bool(const std::string&)>& open);

}  // namespace qx::app
