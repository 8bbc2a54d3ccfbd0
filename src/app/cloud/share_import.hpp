#pragma once
// The import window's check and import: a pasted share link or .qxshare path is decoded
// and checked before anything is written, and an import never replaces what the user
// has (layouts, templates and scripts get "Name (2)" ... "Name (99)"; drawings are merged
// into the symbol's saved set).
#include <optional>
#include <string>
#include <variant>

#include "sync/share.hpp"

namespace qx::app {

// The payload of a pasted link or share-file path, or the error text to show.
std::variant<sync::SharePayload, std::string> share_import_check(std::string_view pasted);

struct ImportOutcome {
  std::string status;                        // the kind's success message, with the renamed note
  std::optional<std::string> layout_path;    // a written layout file, to offer "Open this layout now"
  std::optional<std::string> drawings_name;  // a drawing set that changed: open charts reload it
};
// Writes the checked payload into the data folder.
sync::SyncResult<ImportOutcome> share_import(const std::string& data_folder, const sync::SharePayload& payload);

}  // namespace qx::app
