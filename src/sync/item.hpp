#pragma once
// Sync items: the user's files of the data folder that travel between computers, named by
// their path relative to the data folder ("layouts/a.json"), with the header each stored
// version carries, the item file of a shared folder, and the check run before anything
// leaves this computer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/error.hpp"

namespace qx::core {
struct JsonValue;
}

namespace qx::sync {

enum class SyncItemKind : uint8_t {
  Layout = 0,
  Template = 1,
  Settings = 2,
  Keymap = 3,
  Drawings = 4,
  Watchlist = 5,
  Script = 6
};

// One stored version of an item.
struct SyncItemHeader {
  std::string id;
  uint64_t version = 0;  // 1 for the first stored version
  std::string hash;      // SHA-256 of the content, 64 lower-case hex digits
  int64_t modified_ms = 0;
  std::string device;
  uint64_t size = 0;
  friend bool operator==(const SyncItemHeader&, const SyncItemHeader&) = default;
};

inline constexpr size_t kItemContentLimit = 4194304;  // bytes of one item's content
inline constexpr size_t kItemHeaderLimit = 4096;      // the header line's LF lies within these bytes
inline constexpr size_t kItemIdLimit = 300;           // bytes of an item id

// The kind of an allowed item id; none for any other id.
std::optional<SyncItemKind> sync_item_kind(std::string_view id);
// Letters, digits, "-", "." and "_" kept; every other byte as upper-case %XX.
std::string encode_item_id(std::string_view text);
// The id an item file name stands for ("layouts%2Fa.json.qxitem"); none unless the name is
// exactly the encoded form of an allowed id plus ".qxitem".
std::optional<std::string> decode_item_file_name(std::string_view file_name);
// <folder>/<encoded id>.qxitem
std::string item_file_path(std::string_view folder, std::string_view id);

core::JsonValue item_header_to_json(const SyncItemHeader& h);
std::expected<SyncItemHeader, SyncError> item_header_from_json(const core::JsonValue& v);
// The header line of an item file ("qxsync":1 appended), without its LF.
std::string item_header_line(const SyncItemHeader& h);
// Reads at most the first 4,096 bytes of an item file: none when it does not exist.
std::expected<std::optional<SyncItemHeader>, SyncError> read_item_file_header(const std::string& path,
                                                                              std::string_view id);
// Header and content of a whole item file image, checked against `id` (the folder back end's get).
struct SyncItem {
  SyncItemHeader header;
  std::string content;
};
std::expected<SyncItem, SyncError> parse_item_file(std::string_view id, std::string_view bytes);

std::string content_hash_hex(std::string_view content);

// Refuses content that must not be sent: too large, not text, a script holding a private
// key, a JSON kind that is not JSON, or a member named like a credential.
std::expected<void, SyncError> check_item_content(std::string_view id, SyncItemKind kind, std::string_view content);
// The dotted path of the first member named like a credential, depth first; none when clean.
std::optional<std::string> find_credential_member(const core::JsonValue& v);

// The item ids of the data folder's synced files: settings.json and keymap.json always,
// then layouts, templates/<kind>, drawings, watchlists and scripts.
std::vector<std::string> local_item_set(const std::string& data_folder);
// Names of the plain files (not folders, not links) of a folder ending with `ext`, byte-sorted.
std::vector<std::string> list_files_with_ext(const std::string& folder, std::string_view ext);

}  // namespace qx::sync
