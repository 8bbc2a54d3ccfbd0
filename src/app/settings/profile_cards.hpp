#pragma once
// The profile-column cards without drawing: the lists a time-range choice, a number
// switch, a move, a removal and a new column queue. A removal takes the column out
// of "profile_order" in the same patch, so the other columns keep their places.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/profile_scope.hpp"
#include "core/json.hpp"

namespace qx::app {

// The texts of a string array member, in order.
std::vector<std::string> json_text_list(const core::JsonValue& settings, std::string_view member);
// "profile_order" when it holds exactly n whole numbers, else 0 … n − 1.
std::vector<int64_t> profile_order_of(const core::JsonValue& settings, size_t n);
// Column i takes the chosen range; another column holding it is dropped. A column past the end
// of the list appends it.
std::vector<std::string> profile_pick_list(const std::vector<std::string>& list, size_t i, std::string_view chosen);
// "delta", then in the card's order every number shown after the flip.
std::vector<std::string> profile_numbers_list(const std::vector<std::string>& columns, std::string_view flipped,
                                              bool on);
// The card's five number switches (value, label).
struct ProfileNumberChoice {
  std::string_view value, label;
};
std::span<const ProfileNumberChoice> profile_number_choices();
// {"profile_order": order with positions a and b swapped}.
core::JsonValue profile_move_patch(std::vector<int64_t> order, size_t a, size_t b);
// {"profiles": the list without entry i, "profile_order": the order without i, higher indexes less one}.
core::JsonValue profile_remove_patch(const std::vector<std::string>& list, const std::vector<int64_t>& order, size_t i);
// The time ranges not yet in the list, in table order; none once 8 columns are listed.
std::vector<ProfileScopeChoice> profile_add_candidates(const std::vector<std::string>& list);

}  // namespace qx::app
