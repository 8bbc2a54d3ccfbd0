/*
 * Turns the tester's JSON report into the flat result that the window and the chart marks read.
 * Small readers sit at the bottom: each takes a possibly null value and falls back to zero or
 * empty text, so lookups chain without checks at the call site. The conversion walks the report
 * section by section, copies what it needs and turns trade prices and sizes from counts into
 * instrument units. The fallback notice comes last because it depends on the banner and the trade
 * count read before it.
 */
#include "app/tester/strategy_test_result.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "backtest/text.hpp"
#include "core/json.hpp"

namespace qx::app {

namespace {

using core::JsonValue;

constexpr double kPow10[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                               1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

double pow10(uint8_t exp) {
  // Exponents past the table use its last entry, so 20 gives 1e18 and the index stays in bounds.
  return kPow10[exp < 19 ? exp : 18];
}

// The first member with the key, by exact bytes; null when the value is no object.
const JsonValue* member(const JsonValue* v, std::string_view key) {
  // Accepting null here lets a missing outer section fall through a chain of lookups as null. The
  // returned pointer refers into the report and lives only as long as it.
  if (!v || !v->is_object()) return nullptr;
  for (const core::JsonMember& m : v->obj)
    if (m.key == key) return &m.value;
  return nullptr;
}

// An integer as is, a real unchanged, a text read as a decimal number; else 0.
double number(const JsonValue* v) {
  if (!v) return 0;
  if (v->is_int()) return double(v->i);
  if (v->is_float()) return v->f;
  if (v->is_string()) {
    double out = 0;
    const char* b = v->s.data();
    const char* e = b + v->s.size();
    const auto [end, ec] = std::from_chars(b, e, out);
    // The whole text must parse: "12.5" gives 12.5, while "12.5x" or an empty text gives 0.
    return ec == std::errc() && end == e ? out : 0;
  }
  return 0;
}

// An integer, or a real without a fraction; reals past the 64-bit range saturate upwards.
int64_t whole(const JsonValue* v) {
  if (!v) return 0;
  if (v->is_int()) return v->i;
  if (!v->is_float() || std::isnan(v->f)) return 0;
  const double f = v->f;
  // The bound lies just under 2^63 (about 9.223e18), so the cast below cannot overflow, which
  // would be undefined behaviour.
  if (f > 9.2e18) return std::numeric_limits<int64_t>::max();
  // A real with a fraction is refused, not rounded: 3.0 gives 3, but 3.5 gives 0.
  if (f < -9.2e18 || f != std::trunc(f)) return 0;
  return int64_t(f);
}

uint64_t non_negative(const JsonValue* v) {
  const int64_t w = whole(v);
  return w < 1 ? 0 : uint64_t(w);
}

std::string text(const JsonValue* v) {
  return v && v->is_string() ? v->s : std::string();
}

const JsonValue* path(const JsonValue& root, std::string_view a, std::string_view b) {
  return member(member(&root, a), b);
}

ResultTrade trade_of(const JsonValue& t, const core::Instrument& inst) {
  ResultTrade r;
  // An entry that is no object still yields a zeroed trade, so positions in the trade list match
  // those in the report.
  if (!t.is_object()) return r;
  r.entry_t = whole(member(&t, "entry_t"));
  r.exit_t = whole(member(&t, "exit_t"));
  // The report holds the size as an integer count of the smallest quantity step: 150 with qty_exp
  // 2 becomes 1.5.
  r.size = double(whole(member(&t, "size"))) / pow10(inst.qty_exp);
  r.entry_price = number(member(&t, "entry_price"));
  r.exit_price = number(member(&t, "exit_price"));
  // Report prices count ticks, and this is the value of one tick. With tick_units 25 and price_exp
  // 2 it is 0.25, so a price of 20000.4 rounds to 20000 ticks and becomes 5000 units. Rounding
  // comes first so that the mark lands on a tick.
  const double scale = double(inst.tick_units) / pow10(inst.price_exp);
  r.entry_price_units = std::round(r.entry_price) * scale;
  r.exit_price_units = std::round(r.exit_price) * scale;
  r.pnl = number(member(&t, "pnl"));
  r.fees = number(member(&t, "fees"));
  r.n = uint32_t(whole(member(&t, "n")));
  const JsonValue* side = member(&t, "side");
  r.long_side = side && side->is_string() && side->s == "long";
  return r;
}

}  // namespace

StrategyTestResult strategy_test_result_from_report(const JsonValue& report, const core::Instrument& instrument,
                                                    std::string_view strategy_name, int64_t latency_ns,
                                                    std::string risk_text) {
  StrategyTestResult r;
  r.strategy_name = std::string(strategy_name);
  if (const JsonValue* list = path(report, "data", "instruments");
      list && list->is_array() && !list->arr.empty() && list->arr[0].is_string())
    r.instrument_text = list->arr[0].s;
  if (const JsonValue* s = path(report, "data", "sample"); s && s->is_bool()) r.sample = s->b;
  r.latency_text = backtest::latency_text(latency_ns < 0 ? 0 : uint64_t(latency_ns));
  r.range_text = text(path(report, "data", "range_text"));
  if (const JsonValue* b = member(&report, "banner"); b && b->is_string()) r.notice = b->s;

  if (const JsonValue* s = member(&report, "summary"); s && s->is_object()) {
    r.net_profit = number(member(s, "net_profit"));
    r.win_rate = number(member(s, "win_rate"));
    r.max_drawdown = number(member(s, "max_drawdown"));
    r.trade_count = uint32_t(whole(member(s, "trades")));
    r.wins = uint32_t(whole(member(s, "wins")));
    r.losses = uint32_t(whole(member(s, "losses")));
    r.fees = number(member(s, "fees"));
    r.net_without_top5 = number(member(s, "net_without_top5"));
    // Stays absent unless the report has a real number, so a reader can tell "no factor" from a
    // factor of 0. A factor written as text is not taken either.
    if (const JsonValue* pf = member(s, "profit_factor"); pf && pf->is_number()) r.profit_factor = number(pf);
    if (const JsonValue* rej = member(s, "rejects"); rej && rej->is_object())
      for (const core::JsonMember& m : rej->obj) r.refusals.push_back({m.key, uint32_t(non_negative(&m.value))});
  }
  r.capital = number(path(report, "settings", "capital"));
  r.run_hash = text(member(&report, "run_hash"));
  r.wall_ms = non_negative(path(report, "perf", "wall_ms"));
  r.events = non_negative(path(report, "data", "events"));

  const JsonValue* times = path(report, "equity", "t");
  const JsonValue* values = path(report, "equity", "equity");
  if (times && values && times->is_array() && values->is_array()) {
    // Times and values are parallel lists; when their lengths differ, the unpaired tail is
    // dropped.
    const size_t n = std::min(times->arr.size(), values->arr.size());
    r.equity.reserve(n);
    for (size_t k = 0; k < n; ++k) r.equity.push_back({whole(&times->arr[k]), number(&values->arr[k])});
  }
  if (const JsonValue* trades = member(&report, "trades"); trades && trades->is_array()) {
    r.trades.reserve(trades->arr.size());
    for (const JsonValue& t : trades->arr) r.trades.push_back(trade_of(t, instrument));
  }
  r.risk_text = std::move(risk_text);
  // The count is the summary's, not the length of the trade list, and a banner from the report
  // takes precedence.
  if (!r.notice && r.trade_count == 0) r.notice = std::string(kZeroTradesNotice);
  return r;
}

}  // namespace qx::app
