#pragma once
// Merging two versions of a synced file that both computers changed: watchlists (union of
// symbols), sets of chart drawings (union of drawings by content) and the drawing templates
// file (union of template names). Every other kind is left to a conflict copy.
#include <optional>
#include <string>
#include <string_view>

#include "sync/item.hpp"

namespace qx::sync {

struct MergeResult {
  std::string text;            // the merged value as pretty JSON
  bool other_dropped = false;  // something of `other` did not survive (a colliding entry, another member)
};

// The merged text with `base` winning collisions, or none to decline (other kinds, texts
// that are not one JSON value, unexpected shapes).
std::optional<std::string> sync_merge_json(std::string_view id, SyncItemKind kind, std::string_view base,
                                           std::string_view other);
// The same, telling whether the merge lost part of `other` (then it must be kept as a copy).
std::optional<MergeResult> sync_merge_json_checked(std::string_view id, SyncItemKind kind, std::string_view base,
                                                   std::string_view other);

// Compact JSON of a drawing without its "id" members: the same drawing under another id
// has the same identity.
std::string drawing_identity_text(const core::JsonValue& v);

}  // namespace qx::sync
