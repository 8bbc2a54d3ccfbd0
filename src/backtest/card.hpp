#pragma once
// Test cards: the written plan of one strategy test ("qx.card/1", one JSON
// object per file, `<ID>.card.json` in the cards folder), read and written
// as JSON values so that members of newer forms survive a rewrite, and the
// card form's check before a run.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qx::backtest {

inline constexpr uint64_t kCardMaxBytes = 4'194'304;

// A message shown unchanged, or a file-system error (its text).
struct CardError {
  bool io = false;
  std::string text;
};

struct CardCosts {
  std::string model;
  double commission_per_side = 0;
  double slippage_ticks = 0;
  bool no_costs = false;
};

// At most 4 MiB of UTF-8 holding one JSON object; a `schema` member must be "qx.card/1".
std::expected<core::JsonValue, CardError> card_read(const std::filesystem::path& path);
// The same checks over bytes already read.
std::expected<core::JsonValue, CardError> card_parse(std::string_view bytes);

// "My first test!" -> "MY_FIRST_TEST"; at most 48 characters; "CARD" when empty.
std::string card_id_from_title(std::string_view title);
std::filesystem::path card_file_path(const std::filesystem::path& folder, std::string_view id);
// 1 to 64 characters, each A-Z, 0-9 or "_".
bool card_id_is_valid(std::string_view id);

double card_number(const core::JsonValue* v);
std::string card_text(const core::JsonValue& card, std::string_view key);
std::vector<std::string> card_string_list(const core::JsonValue& card, std::string_view key);
CardCosts card_costs(const core::JsonValue& card);
bool card_is_signed(const core::JsonValue& card);
// Replaces or appends the member; `owner_notes` is never written here.
void card_set_list(core::JsonValue& card, std::string_view key, const std::vector<std::string>& items);
core::JsonValue card_object_from_pairs7(std::pair<std::string_view, core::JsonValue> p0,
                                        std::pair<std::string_view, core::JsonValue> p1,
                                        std::pair<std::string_view, core::JsonValue> p2,
                                        std::pair<std::string_view, core::JsonValue> p3,
                                        std::pair<std::string_view, core::JsonValue> p4,
                                        std::pair<std::string_view, core::JsonValue> p5,
                                        std::pair<std::string_view, core::JsonValue> p6);

// The card form of the tester.
struct TestCardForm {
  std::string title, hypothesis, rule, entry, stop, target, exit, success_text, note, controls_plan;
  std::string commission, slippage;
  bool owner_signed = false;
  bool no_costs = false;
};

// Nothing when the card may be used, else "No test runs without a signed
// card. Still missing: … (Card tab)".
std::optional<std::string> card_gate_check(const TestCardForm& form, std::string_view start_text,
                                           std::string_view end_text);
// "commission must be a number, 0 or more" (then slippage) or the costs.
std::expected<CardCosts, std::string> card_costs_parse(const TestCardForm& form);
// Each non-blank line, trimmed.
std::vector<std::string> card_text_lines(std::string_view text);

}  // namespace qx::backtest
