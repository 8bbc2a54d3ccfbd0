#pragma once
// The share window's actions: the objects each source offers, building the share of the
// chosen one, and copying its link or saving it as a share file. Failures become the
// window's status text; nothing here shows a toast.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/share.hpp"

namespace qx::shell {
struct DockLayout;
}

namespace qx::app {

enum class ShareSource : uint8_t { LayoutOnScreen = 0, SavedLayout = 1, Template = 2, Drawings = 3, Script = 4 };

// (label, value) pairs of the chosen source, built from the data folder.
std::vector<std::pair<std::string, std::string>> share_choice_list(const std::string& data_folder, ShareSource source);

// The share of the chosen object; `on_screen` is the App's layout (panels already written back).
sync::SyncResult<sync::SharePayload> build_share_payload(ShareSource source, const std::string& data_folder,
                                                         const std::optional<std::string>& selection,
                                                         const std::string& name_text,
                                                         const shell::DockLayout& on_screen);

struct ShareActionResult {
  std::string status;
  std::optional<std::string> clipboard;  // the link to copy
};
// "Copy share link" (`save` false) or "Save as a file" (into <data>/shares/<name>.qxshare).
ShareActionResult share_action(const sync::SyncResult<sync::SharePayload>& payload, bool save,
                               const std::string& data_folder);

}  // namespace qx::app
