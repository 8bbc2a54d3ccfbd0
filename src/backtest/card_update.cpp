/*
 * Writes the form, the strategy and the data into a card's JSON value and hands the result back;
 * nothing here touches the disk. card_update_for_run starts from a copy of the current card, or
 * from a small new one, and then sets its members one after another, so members it does not name
 * survive. Most are replaced on each call, while the sign-off, the instruments and the runs depend
 * on what the card already holds. The other functions make the ids, parameter pairs and time texts
 * that go with it.
 */
#include "backtest/card_update.hpp"

#include <cmath>
#include <cstdio>

#include "backtest/report.hpp"
#include "backtest/text.hpp"
#include "core/time.hpp"

namespace qx::backtest {

namespace {

using core::JsonValue;

// JSON has no way to write NaN or infinity, so these become null.
JsonValue number_or_null(double v) {
  return std::isfinite(v) ? JsonValue::floating(v) : JsonValue::null();
}

// Copies each value, since the elements of an initializer list are const. Keys are not checked for
// duplicates.
JsonValue object(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
  JsonValue o = JsonValue::object();
  for (const auto& [k, v] : members) o.obj.emplace_back(std::string(k), v);
  return o;
}

}  // namespace

// Only the last extension goes: "dir/my.ema v2.cpp" has the stem "my.ema v2" and gives
// "MY_EMA_V2". A name ending in "/" leaves nothing and gives "STRATEGY".
std::string card_id_for_strategy_file(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || !utf8_valid(name)) return card_id_from_title("strategy");
  const size_t dot = name.rfind('.');
  // A leading dot starts no extension, so ".cpp" is kept whole and gives "CPP".
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return card_id_from_title(stem);
}

// Follows the order of `defs`. With one value, a definition at slot 1 lies past the end and takes
// its default.
std::vector<std::pair<std::string, double>> card_parameter_list(const std::vector<CardInputDef>& defs,
                                                                const std::vector<double>& values) {
  std::vector<std::pair<std::string, double>> out;
  for (const CardInputDef& d : defs)
    out.emplace_back(d.name, d.slot < values.size() ? values[d.slot] : d.default_value);
  return out;
}

// Always nine digits of fraction, so texts of equal length sort by time: 1'500'000'000 gives
// "1970-01-01T00:00:01.500000000Z".
std::string card_time_text(int64_t t) {
  const core::CivilDateTime d = core::datetime_from_unix_ns(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%09uZ", int(d.year), unsigned(d.month), unsigned(d.day),
                unsigned(d.hour), unsigned(d.minute), unsigned(d.second), unsigned(d.nanosecond));
  return buf;
}

// The date is the first ten characters because 64-bit nanoseconds stay within four-digit years.
std::string card_date_text(int64_t t) {
  return card_time_text(t).substr(0, 10);
}

std::expected<JsonValue, BacktestError> card_update_for_run(const std::optional<JsonValue>& current,
                                                            std::string_view card_id, const TestCardForm& form,
                                                            const CardStrategyInfo& strategy, const CardDataInfo& data,
                                                            const std::optional<CardRunEntry>& run, int64_t now_ns) {
  JsonValue card;
  if (current) {
    // An existing card keeps its own id; `card_id` is neither used nor checked in this case.
    card = *current;
  } else {
    if (!card_id_is_valid(card_id))
      return std::unexpected(
          BacktestError::config("a card id is capital letters, digits and _ only, not " + quoted_literal(card_id)));
    // Starts unsigned, so a form that is already signed differs from it below and gets its time
    // stamp on the first update.
    card = object({{"schema", JsonValue::string("qx.card/1")},
                   {"id", JsonValue::string(std::string(card_id))},
                   {"title", JsonValue::string(form.title)},
                   {"date", JsonValue::string(card_date_text(now_ns))},
                   {"file", JsonValue::string("")},
                   {"sign_off", object({{"owner_signed", JsonValue::boolean(false)},
                                        {"time", JsonValue::string("")},
                                        {"note", JsonValue::string("")}})}});
  }
  // The form's exit text is stored under "exit_trail".
  const std::pair<const char*, const std::string*> texts[] = {
      {"title", &form.title}, {"hypothesis", &form.hypothesis}, {"rule", &form.rule},      {"entry", &form.entry},
      {"stop", &form.stop},   {"target", &form.target},         {"exit_trail", &form.exit}};
  for (const auto& [key, text] : texts) core::json_object_insert(card, key, JsonValue::string(*text));
  core::json_object_insert(card, "success",
                           object({{"text", JsonValue::string(form.success_text)}, {"expr", JsonValue::string("")}}));

  // The sign-off is stamped only when it changes: a later edit keeps the signing time.
  if (card_is_signed(card) != form.owner_signed) {
    const std::string when = form.owner_signed ? card_time_text(now_ns) : "";
    // The note is stored together with the stamp, so it too changes only when the signature does.
    // Withdrawing the signature empties both times.
    core::json_object_insert(card, "sign_off",
                             object({{"owner_signed", JsonValue::boolean(form.owner_signed)},
                                     {"time", JsonValue::string(when)},
                                     {"note", JsonValue::string(form.note)}}));
    core::json_object_insert(card, "signed_at", JsonValue::string(when));
  }
  // The hashes are stored as text because many JSON readers hold numbers as doubles, which lose
  // digits above 2^53.
  core::json_object_insert(card, "strategy",
                           object({{"file", JsonValue::string(strategy.file_name)},
                                   {"source_hash", JsonValue::string(hex16(strategy.source_hash))},
                                   {"identity_hash", JsonValue::string(hex16(strategy.identity_hash))}}));
  // Built anew each time, so a parameter the strategy no longer has disappears from the card.
  JsonValue params = JsonValue::array();
  for (const auto& [name, value] : strategy.parameters)
    params.arr.push_back(object({{"name", JsonValue::string(name)},
                                 {"value", number_or_null(value)},
                                 {"start", JsonValue::null()},
                                 {"step", JsonValue::null()},
                                 {"stop", JsonValue::null()}}));
  core::json_object_insert(card, "parameters", std::move(params));
  core::json_object_insert(
      card, "data",
      card_object_from_pairs7({"venue", JsonValue::string(std::string(venue_name(data.venue)))},
                              {"symbol", JsonValue::string(data.symbol)}, {"roll", JsonValue::string("")},
                              {"mode", JsonValue::string("real_ticks")}, {"from", JsonValue::string(data.from)},
                              {"to", JsonValue::string(data.to)}, {"tz", JsonValue::string(data.tz)}));
  // Costs that do not read do not stop the update: the card then gets an empty model, zeros and
  // no_costs false. Reporting them to the user is left to card_gate_check.
  const auto costs = card_costs_parse(form);
  const CardCosts c = costs ? *costs : CardCosts{};
  core::json_object_insert(card, "costs",
                           object({{"model", JsonValue::string(c.model)},
                                   {"commission_per_side", number_or_null(c.commission_per_side)},
                                   {"slippage_ticks", number_or_null(c.slippage_ticks)},
                                   {"no_costs", JsonValue::boolean(c.no_costs)}}));
  card_set_list(card, "controls", card_text_lines(form.controls_plan));
  // Filled only when the list holds no text, so an existing list stays even if the symbol is not
  // in it.
  if (card_string_list(card, "instruments").empty()) card_set_list(card, "instruments", {data.symbol});
  if (run) {
    JsonValue entry = card_object_from_pairs7(
        {"run_hash", JsonValue::string(run->run_hash)}, {"time", JsonValue::string(run->time)},
        {"net", number_or_null(run->net)}, {"trades", JsonValue::integer(run->trades)},
        {"halves_both_positive", JsonValue::boolean(run->halves_both_positive)},
        {"controls_line", JsonValue::string(run->controls_line)}, {"report", JsonValue::string(run->report)});
    // Points into `card` itself, so the push below changes the card directly. Entries are appended
    // without comparing hashes: passing the same run twice lists it twice.
    JsonValue* runs = core::json_object_get(card, "runs");
    if (runs && runs->is_array()) {
      runs->arr.push_back(std::move(entry));
    } else {
      // Also taken when `runs` exists but is not an array; that value is replaced.
      JsonValue list = JsonValue::array();
      list.arr.push_back(std::move(entry));
      core::json_object_insert(card, "runs", std::move(list));
    }
  }
  return card;
}

}  // namespace qx::backtest
