#pragma once
// Where synced items are kept: a folder shared between computers by other means (a
// network share, a cloud drive) or a sync server. Put is a compare-and-set on the version.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sync/error.hpp"
#include "sync/item.hpp"

namespace qx::sync {

// Stored: the content is now version expected + 1. Conflict: the stored version was not the
// expected one (its header is given) and nothing was written.
struct PutOutcome {
  enum class Kind : uint8_t { Stored, Conflict };
  Kind kind = Kind::Stored;
  SyncItemHeader header;
};

class SyncBackend {
 public:
  virtual ~SyncBackend() = default;
  // The place that holds the items, for the user: "folder /home/a/Dropbox".
  virtual std::string describe() const = 0;
  // The headers of every stored item, sorted by id.
  virtual std::expected<std::vector<SyncItemHeader>, SyncError> list() = 0;
  // None when the item is not stored.
  virtual std::expected<std::optional<SyncItem>, SyncError> get(std::string_view id) = 0;
  // Stores `content` as version expected + 1 when the stored version is `expected` (0: none).
  virtual std::expected<PutOutcome, SyncError> put(std::string_view id, uint64_t expected, std::string_view content,
                                                   int64_t modified_ms, std::string_view device) = 0;
};

// Item files in one folder ("<chosen folder>/OstrevoSync"); a missing folder holds nothing
// and is made by the first put.
std::unique_ptr<SyncBackend> make_folder_backend(std::string folder);

}  // namespace qx::sync

namespace qx::sync {

// The items API of a sync server at `base_url` (no trailing "/"): GET /v1/items, GET and
// POST /v1/item. A token, when given, goes out as "Authorization: Bearer" and nowhere else.
std::unique_ptr<SyncBackend> make_server_backend(std::string base_url, std::optional<std::string> token,
                                                 int64_t timeout_ms);

// The headers of a 200 answer to GET /v1/items (ids sync does not allow are dropped).
std::expected<std::vector<SyncItemHeader>, SyncError> server_list_from_reply(std::string_view body);
// The header object of a 200 or 409 answer to a put.
std::expected<SyncItemHeader, SyncError> server_put_reply_header(std::string_view body);

// What the sync settings choose, read once when a sync starts.
struct SyncTarget {
  std::string backend;     // "server" selects the server; anything else a folder
  std::string folder;      // sync.folder
  std::string server_url;  // sync.server_url
  std::optional<std::string> token;
};
// The back end the settings describe, or why there is none: no folder or address, a
// folder that is not an existing folder given by its full path, or an address that is not
// https:// (plain http:// only to this computer) or carries spaces, "?", "#" or a user name.
std::expected<std::unique_ptr<SyncBackend>, SyncError> sync_backend_from_settings(const SyncTarget& t,
                                                                                  int64_t timeout_ms = 20000);
// The checked server address with trailing "/" removed.
std::expected<std::string, SyncError> check_server_address(std::string_view url);

}  // namespace qx::sync
