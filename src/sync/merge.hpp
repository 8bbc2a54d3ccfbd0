#pragma once
// Merging two versions of a synced file that both computers changed: watchlists (union of
// symbols), sets of chart drawings (union of drawings by content) and the drawing templates
// file (union of template names). Every other kind is left to a conflict copy.
#include <optional>
#include <string>
#include <string_view>

#include "sync/item.hpp"

namespace qx::sync {

// The merged text with `base` winning collisions, or none to decline (other kinds, texts
// that are not one JSON value, unexpected shapes).
std::optional<std::string> sync_merge_json(std::string_view id, SyncItemKind kind, std::string_view base,
                                           std::string_view other);

// Compact JSON of a drawing without its "id" members: the same drawing under another id
// has the same identity.
std::string drawing_identity_text(const core::JsonValue& v);

}  // namespace qx::sync
