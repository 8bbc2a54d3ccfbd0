#pragma once
// Share links and share files: one panel template, layout, set of chart drawings or
// script packed as "qx://share/" + base64url (no padding) of the zlib stream of the
// compact share JSON, checked the same way when made and when read.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "sync/error.hpp"

namespace qx::shell {
struct DockLayout;
struct ShellError;
}  // namespace qx::shell

namespace qx::sync {

enum class ShareKind : uint8_t { Template = 0, Layout = 1, Drawings = 2, Vantle = 3 };

struct SharePayload {
  std::string name;      // the user's name of the object; a valid item name
  core::JsonValue data;  // the object's content, by kind
  ShareKind kind = ShareKind::Template;
};

inline constexpr size_t kShareJsonLimit = 4194304;   // share JSON text, bytes
inline constexpr size_t kShareLinkLimit = 1500000;   // link text with its prefix, bytes
inline constexpr size_t kShareStringLimit = 65536;   // one string in template, layout or drawings content
inline constexpr size_t kShareScriptLimit = 262144;  // script text of a Vantle share

template <class T>
using SyncResult = std::expected<T, SyncError>;

// "template", "layout", "drawings", "vantle".
std::string_view share_kind_name(ShareKind k);
// The kind whose JSON name equals the text exactly; none otherwise.
std::optional<ShareKind> share_kind_from_name(std::string_view name);
// The kind's display name, a space and the name in double quotes: panel template "Scalper".
std::string share_title(const SharePayload& p);

// The checks both directions run: a usable name and content that carries no credential
// names, file paths, oversized texts or (scripts) control characters and private keys.
SyncResult<void> share_check_payload(const SharePayload& p);
// The walk over template, layout and drawings content; `subject` names it in refusals.
SyncResult<void> share_scan_json(const core::JsonValue& v, std::string_view subject);

// The link text of a checked payload.
SyncResult<std::string> share_encode(const SharePayload& p);
// A share link or a template link, read and checked; nothing is written.
SyncResult<SharePayload> share_decode_link(std::string_view text);
// The link text and a line feed, written in one step.
SyncResult<void> share_save_file(const std::string& path, const SharePayload& p);

SyncResult<SharePayload> share_from_layout(std::string_view name, const shell::DockLayout& layout);
SyncResult<SharePayload> share_from_saved_template(const std::string& data_folder, std::string_view kind,
                                                   std::string_view name);

// Whether <folder>/<name>.json or <folder>/<name>.vantle exists (to find a free name).
bool json_file_exists(const std::string& folder, std::string_view name);
bool vantle_file_exists(const std::string& folder, std::string_view name);
// Whether the saved template of that kind and name exists in the data folder; false for an invalid name.
bool template_file_exists(const std::string& data_folder, std::string_view kind, std::string_view name);

// A shell failure as a file error carrying its display text.
SyncError shell_error_to_file_error(const shell::ShellError& e);

// base64url (RFC 4648 section 5) without "=" padding; none for anything else.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace qx::sync
