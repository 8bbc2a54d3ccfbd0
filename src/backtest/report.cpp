/*
 * Turns the tables of a finished run into a JSON report and a hash that identifies its inputs.
 * backtest_report_build hashes the configuration and run facts, has summarise reduce the trades,
 * equity points and daily rows to statistics, then assembles the JSON tree and moves the tables
 * into the result. Sums are kept in 128 bits and narrowed at the end. Two ways of building objects
 * are used: ObjectBuilder appends finished values for the small sections, while InPlaceObject
 * fills preallocated members for the long lists.
 */
#include "backtest/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "backtest/text.hpp"
#include "core/hash.hpp"
#include "core/helpers.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"

namespace qx::backtest {

namespace {

using core::JsonValue;
using i128 = __int128;

// Saturates instead of wrapping, so a total too large for 64 bits keeps its sign.
int64_t sat64(i128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

JsonValue money(int64_t v) {
  return JsonValue::string(core::format_decimal_6(v));
}
JsonValue integer(int64_t v) {
  return JsonValue::integer(v);
}
// JSON integers are signed here, so a count above INT64_MAX is written as INT64_MAX and not as a
// negative number.
JsonValue uinteger(uint64_t v) {
  return JsonValue::integer(int64_t(std::min<uint64_t>(v, uint64_t(std::numeric_limits<int64_t>::max()))));
}
JsonValue floating(double v) {
  return JsonValue::floating(v);
}
JsonValue text(std::string v) {
  return JsonValue::string(std::move(v));
}
JsonValue or_null(std::optional<double> v) {
  return v ? JsonValue::floating(*v) : JsonValue::null();
}

// Keeps the members in the order they are added.
struct ObjectBuilder {
  JsonValue v = JsonValue::object();
  ObjectBuilder() = default;
  // Room for `members` up front: a report holds one object per trade and day.
  explicit ObjectBuilder(size_t members) { v.obj.reserve(members); }
  ObjectBuilder& add(std::string key, JsonValue value) {
    v.obj.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  // The object itself, moved out: a chain of add() ends here, never in a copy.
  JsonValue take() { return std::move(v); }
};

// Sets the tag and the one field that belongs to it, and leaves the value's other fields as they
// were. It is used on elements that a resize has just created.
void set_integer(JsonValue& v, int64_t x) {
  v.tag = JsonValue::Tag::Int;
  v.i = x;
}
void set_money(JsonValue& v, int64_t x) {
  v.tag = JsonValue::Tag::String;
  v.s = core::format_decimal_6(x);
}

// An object whose members are written into place, in the order given.
class InPlaceObject {
 public:
  // `members` must equal the number of writes that follow. One write too many would index past the
  // end of the vector, and one too few would leave a member with an empty key in the report. The
  // object keeps a reference to `v`, so the array that holds it must not grow meanwhile.
  InPlaceObject(JsonValue& v, size_t members) : v_(v) {
    v_.tag = JsonValue::Tag::Object;
    v_.obj.resize(members);
  }
  void integer(std::string_view key, int64_t x) { set_integer(next(key), x); }
  void money(std::string_view key, int64_t x) { set_money(next(key), x); }
  void floating(std::string_view key, double x) {
    JsonValue& v = next(key);
    v.tag = JsonValue::Tag::Float;
    v.f = x;
  }
  void text(std::string_view key, std::string_view x) {
    JsonValue& v = next(key);
    v.tag = JsonValue::Tag::String;
    v.s.assign(x);
  }

 private:
  JsonValue& next(std::string_view key) {
    core::JsonMember& m = v_.obj[k_++];
    m.key.assign(key);
    return m.value;
  }
  JsonValue& v_;
  size_t k_ = 0;
};

// Writes the low byte first by shifting, so the hash input does not depend on the machine's byte
// order: 258 becomes the bytes 2, 1 and six zeros.
void put64(std::string& b, uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; i++) bytes[i] = char((v >> (8 * i)) & 0xFF);
  b.append(bytes, 8);
}

std::string run_id(int64_t t) {
  const core::CivilDateTime d = core::datetime_from_unix_ns(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "bt-%04d%02u%02u-%02u%02u%02u", int(d.year), unsigned(d.month), unsigned(d.day),
                unsigned(d.hour), unsigned(d.minute), unsigned(d.second));
  return buf;
}

// Losses keep their sign: gross_loss, largest_loss, avg_loss and max_dd are zero or negative. The
// optional ratios stay empty when their divisor would be zero or there are too few days, and the
// report then shows null, which readers can tell from a real 0.
struct Summary {
  int64_t net = 0, gross_profit = 0, gross_loss = 0, largest_win = 0, largest_loss = 0;
  uint64_t wins = 0, losses = 0, scratches = 0, max_win_streak = 0, max_loss_streak = 0;
  int64_t max_dd = 0, max_dd_duration = 0;
  double max_dd_pct = 0, exposure = 0;
  std::optional<double> profit_factor, sharpe, sortino, best_day_share;
  int64_t expectancy = 0, avg_win = 0, avg_loss = 0, avg_hold = 0, mae_avg = 0, mfe_avg = 0;
  int64_t median = 0, trimmed = 0, without_top5 = 0;
};

// One pass over the trades gathers counts, sums and streaks; the equity curve, the daily rows and
// the sorted profits are then handled separately. Each part tolerates an empty table and leaves
// its defaults.
Summary summarise(const RunTables& t) {
  Summary s;
  i128 hold = 0, mae = 0, mfe = 0, gp = 0, gl = 0;
  uint64_t win_run = 0, loss_run = 0;
  for (const TradeRecord& tr : t.trades) {
    if (tr.pnl > 0) {
      s.wins++;
      gp += tr.pnl;
      s.largest_win = std::max(s.largest_win, tr.pnl);
      s.max_win_streak = std::max(s.max_win_streak, ++win_run);
      loss_run = 0;
    } else if (tr.pnl < 0) {
      s.losses++;
      gl += tr.pnl;
      s.largest_loss = std::min(s.largest_loss, tr.pnl);
      s.max_loss_streak = std::max(s.max_loss_streak, ++loss_run);
      win_run = 0;
    } else {
      s.scratches++;
      // A scratch ends both streaks: win, win, scratch, win gives a longest winning streak of 2.
      win_run = loss_run = 0;
    }
    hold += i128(tr.exit_t) - tr.entry_t;
    mae += tr.mae;
    mfe += tr.mfe;
  }
  s.gross_profit = sat64(gp);
  s.gross_loss = sat64(gl);
  const int64_t n = int64_t(t.trades.size());
  // At least 1, so a run without trades gets averages from a division by 1 and not by zero.
  const int64_t d = std::max<int64_t>(1, n);
  // Net profit comes from the last equity point and not from the trades, so it need not equal
  // gross_profit plus gross_loss. The expectancy below is based on this figure too.
  s.net = t.equity.empty() ? 0 : sat64(i128(t.equity.back().equity) - t.initial_equity);
  if (s.gross_loss != 0) s.profit_factor = double(s.gross_profit) / std::fabs(double(s.gross_loss));
  s.expectancy = s.net / d;
  s.avg_win = s.wins ? s.gross_profit / int64_t(s.wins) : 0;
  s.avg_loss = s.losses ? s.gross_loss / int64_t(s.losses) : 0;
  s.avg_hold = int64_t(hold / d);
  s.mae_avg = int64_t(mae / d);
  s.mfe_avg = int64_t(mfe / d);

  // Drawdown from the running peak, which starts at the initial equity.
  if (!t.equity.empty()) {
    int64_t peak = t.initial_equity, peak_t = t.equity.front().t;
    for (const EquityPoint& p : t.equity) {
      // An equity that only equals the peak does not move peak_t, so the drawdown duration counts
      // from the first time the peak was reached.
      if (p.equity > peak) {
        peak = p.equity;
        peak_t = p.t;
      } else {
        const int64_t dd = sat64(i128(p.equity) - peak);
        // Starting at 100, an equity of 120 and then 90 gives a max_dd of -30 and a max_dd_pct of
        // -0.25, a fraction. The percentage and the duration belong to the deepest fall in money,
        // even if an earlier, smaller fall was larger in percent. The duration runs from the peak
        // to this low, not to the recovery.
        if (dd < s.max_dd) {
          s.max_dd = dd;
          s.max_dd_pct = peak == 0 ? 0.0 : double(dd) / double(peak);
          s.max_dd_duration = sat64(i128(p.t) - peak_t);
        }
      }
    }
    // A single point, or points that share one time, would give a span of 0; the floor of 1 keeps
    // the division valid.
    const i128 span = std::max<i128>(1, i128(t.equity.back().t) - t.equity.front().t);
    i128 in_market = 0;
    // Each interval counts by the position held at its start. Points at 0, 10 and 40 ns with
    // positions 1, 0 and 0 give an exposure of 10 / 40 = 0.25.
    for (size_t k = 1; k < t.equity.size(); k++)
      if (t.equity[k - 1].position != 0) in_market += i128(t.equity[k].t) - t.equity[k - 1].t;
    s.exposure = double(in_market) / double(span);
  }

  if (t.daily.size() >= 5) {
    std::vector<double> returns;
    i128 base = t.initial_equity;
    for (const DailyRow& r : t.daily) {
      // A day's return is measured against the equity it started with: from 1000, days of +100 and
      // -110 give 0.1 and -0.1. A day that starts at zero equity has no return and is dropped,
      // which is why the count is checked again below.
      if (base != 0) returns.push_back(double(r.pnl) / double(base));
      base += r.pnl;
    }
    if (returns.size() >= 5) {
      double sum = 0;
      for (double r : returns) sum += r;
      const double mean = sum / double(returns.size());
      double var = 0;
      for (double r : returns) var += (r - mean) * (r - mean);
      // Divided by the number of returns, not by one less. Equal returns on each day can give a
      // variance of 0, and the Sharpe ratio then stays empty.
      var /= double(returns.size());
      // Scales a daily ratio to a year of 365 days.
      constexpr double kSqrt365 = 19.1049731745428;
      if (var > 0) s.sharpe = mean / std::sqrt(var) * kSqrt365;
      double down = 0;
      size_t negatives = 0;
      for (double r : returns)
        if (r < 0) {
          down += r * r;
          negatives++;
        }
      if (negatives > 0) {
        // The downside is averaged over the losing days alone. With returns of 0.02, 0.02, 0.02,
        // 0.02 and -0.01 the divisor is 1, not 5, and the downside deviation is 0.01.
        down /= double(negatives);
        if (down > 0) s.sortino = mean / std::sqrt(down) * kSqrt365;
      }
    }
  }

  if (n > 0) {
    std::vector<int64_t> pnl;
    pnl.reserve(t.trades.size());
    for (const TradeRecord& tr : t.trades) pnl.push_back(tr.pnl);
    std::sort(pnl.begin(), pnl.end());
    // With 4 trades this averages the sorted entries 1 and 2. The sum is taken in 128 bits because
    // two large profits could overflow 64.
    s.median = n % 2 ? pnl[size_t(n / 2)] : int64_t((i128(pnl[size_t(n / 2 - 1)]) + pnl[size_t(n / 2)]) / 2);
    // The number of trades cut from each end: 50 trades give 2.5, rounded down to 2, which keeps
    // 46. From 3 to 19 trades one is cut from each end, and with 1 or 2 trades nothing is.
    int64_t k = n >= 20 ? int64_t(std::floor(0.05 * double(n))) : n > 2 ? 1 : 0;
    k = std::min(k, n / 2);
    const int64_t kept = n - 2 * k;
    if (kept > 0) {
      i128 sum = 0;
      for (int64_t i = k; i < n - k; i++) sum += pnl[size_t(i)];
      s.trimmed = int64_t(sum / kept);
    }
    i128 top = 0;
    // The profits are sorted in ascending order, so the best ones are at the end. With fewer than
    // five trades all of them are subtracted, losing ones included.
    for (int64_t i = n - 1; i >= std::max<int64_t>(0, n - 5); i--) top += pnl[size_t(i)];
    s.without_top5 = sat64(i128(s.net) - top);
  }
  if (!t.daily.empty() && s.net != 0) {
    int64_t best = t.daily.front().pnl;
    for (const DailyRow& r : t.daily) best = std::max(best, r.pnl);
    // The share can exceed 1: a best day of 80 in a run that nets 50 gives 1.6, since other days
    // lost money. With a negative net, a profitable best day gives a negative share.
    s.best_day_share = double(best) / double(s.net);
  }
  return s;
}

}  // namespace

// Fixed at 16 digits with leading zeros, so 255 becomes 00000000000000ff. As text, a full 64-bit
// hash also escapes the limit of signed JSON integers.
std::string hex16(uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The hash depends on the order and width of what is appended here, so moving, adding or removing
// a field gives an unchanged run a new hash. data_folder and settings_name are left out: the same
// inputs under another folder or settings label hash alike.
uint64_t backtest_run_hash(const BacktestConfig& c, const RunFacts& f) {
  std::string b;
  put64(b, uint64_t(c.start_ns));
  put64(b, uint64_t(c.end_ns));
  put64(b, c.latency_ns);
  put64(b, uint64_t(c.capital));
  put64(b, c.warmup_sessions);
  put64(b, c.tracker_params[1]);
  put64(b, uint64_t(c.risk.max_position));
  put64(b, uint64_t(c.risk.max_order_qty));
  put64(b, uint64_t(c.risk.max_daily_loss));
  put64(b, c.risk.lockout_minutes);
  for (const BacktestFee& fee : c.fees) {
    put64(b, fee.instrument);
    put64(b, fee.taker_bp);
    put64(b, uint64_t(int64_t(fee.maker_bp)));
  }
  for (const std::string& name : f.instruments) b += name;
  put64(b, f.fingerprint);
  for (uint64_t d : f.instrument_digests) put64(b, d);
  put64(b, f.oms_digest);
  return core::hash64_seeded(b, 0);
}

// The tables are taken by value and are moved into the result only at the end. Until then the
// summary and the JSON lists read from them, so that move has to stay last.
RunResult backtest_report_build(RunTables tables, const BacktestConfig& config, const RunFacts& facts,
                                int64_t open_at_end) {
  RunResult out;
  out.run_hash = backtest_run_hash(config, facts);
  const Summary s = summarise(tables);

  ObjectBuilder data;
  JsonValue names = JsonValue::array();
  for (const std::string& n : facts.instruments) names.arr.push_back(text(n));
  JsonValue days = JsonValue::array();
  for (const DataDay& d : facts.days)
    days.arr.push_back(ObjectBuilder{}
                           .add("day", text(d.day))
                           .add("sealed", JsonValue::boolean(d.sealed))
                           .add("rows", uinteger(d.rows))
                           .take());
  data.add("root", text(core::utf8_lossy(config.data_folder)))
      .add("instruments", std::move(names))
      .add("range_text", text(facts.range_text))
      .add("sample", JsonValue::boolean(facts.sample))
      .add("events", uinteger(facts.events))
      .add("trades", uinteger(facts.trades))
      .add("fingerprint", text(hex16(facts.fingerprint)))
      .add("days", std::move(days))
      .add("partial_days", JsonValue::array());

  ObjectBuilder fees;
  for (size_t i = 0; i < facts.instruments.size(); i++) {
    // A fee entry names its instrument by the zero-based position in facts.instruments. An
    // instrument without an entry is left out of the report's fees rather than shown as zero.
    auto it =
        std::find_if(config.fees.begin(), config.fees.end(), [&](const BacktestFee& f) { return f.instrument == i; });
    if (it == config.fees.end()) continue;
    fees.add(facts.instruments[i],
             ObjectBuilder{}.add("taker_bp", integer(it->taker_bp)).add("maker_bp", integer(it->maker_bp)).take());
  }
  ObjectBuilder settings;
  // Whole microseconds only: 1500 ns is written as 1.
  settings.add("latency_us", uinteger(config.latency_ns / 1000))
      .add("latency_text", text(latency_text(config.latency_ns)))
      .add("latency_measured_live_us", JsonValue::null())
      .add("fees", std::move(fees.v))
      .add("risk", ObjectBuilder{}
                       .add("source", text(config.settings_name))
                       .add("max_position", integer(config.risk.max_position))
                       .add("max_order_qty", integer(config.risk.max_order_qty))
                       .add("max_daily_loss", money(config.risk.max_daily_loss))
                       .add("lockout_minutes", integer(config.risk.lockout_minutes))
                       .take())
      .add("capital", money(config.capital))
      .add("warmup_sessions", integer(config.warmup_sessions))
      .add("seed", uinteger(config.tracker_params[1]))
      .add("fill_model", text("paper venue v1, consumed-liquidity v1 (queue position estimated from displayed size)"));

  ObjectBuilder rejects;
  for (const auto& [code, count] : tables.refusals) rejects.add(reject_reason_name(code), integer(count));
  // Scratches do not count towards the win rate: 6 wins, 2 losses and 2 scratches give 0.75. The
  // floor of 1 yields a rate of 0 when no trade was decided.
  const double decided = double(std::max<uint64_t>(1, s.wins + s.losses));
  ObjectBuilder summary;
  summary.add("net_profit", money(s.net))
      .add("gross_profit", money(s.gross_profit))
      .add("gross_loss", money(s.gross_loss))
      .add("fees", money(tables.fees))
      .add("open_at_end", money(open_at_end))
      .add("trades", uinteger(tables.trades.size()))
      .add("wins", uinteger(s.wins))
      .add("losses", uinteger(s.losses))
      .add("scratches", uinteger(s.scratches))
      .add("win_rate", floating(double(s.wins) / decided))
      .add("profit_factor", or_null(s.profit_factor))
      .add("expectancy", money(s.expectancy))
      .add("avg_win", money(s.avg_win))
      .add("avg_loss", money(s.avg_loss))
      .add("largest_win", money(s.largest_win))
      .add("largest_loss", money(s.largest_loss))
      .add("max_win_streak", uinteger(s.max_win_streak))
      .add("max_loss_streak", uinteger(s.max_loss_streak))
      .add("max_drawdown", money(s.max_dd))
      .add("max_drawdown_pct", floating(s.max_dd_pct))
      .add("max_drawdown_duration_ns", integer(s.max_dd_duration))
      .add("sharpe_daily", or_null(s.sharpe))
      .add("sortino_daily", or_null(s.sortino))
      .add("exposure", floating(s.exposure))
      .add("avg_hold_ns", integer(s.avg_hold))
      .add("median_trade", money(s.median))
      .add("trimmed_mean_trade", money(s.trimmed))
      .add("net_without_top5", money(s.without_top5))
      .add("best_day_share", or_null(s.best_day_share))
      .add("mae_avg", money(s.mae_avg))
      .add("mfe_avg", money(s.mfe_avg))
      .add("turnover", money(tables.turnover))
      .add("maker_fills", uinteger(tables.maker_fills))
      .add("taker_fills", uinteger(tables.taker_fills))
      .add("rejects", std::move(rejects.v))
      .add("lockouts", integer(tables.lockouts))
      .add("limit_fill_ratio", JsonValue::null())
      .add("avg_slippage_ticks", JsonValue::null());

  // The long lists are written in place: one object per trade and day and
  // four values per equity point, no temporary values moved in.
  JsonValue trades = JsonValue::array();
  // Sized once before the loop, so the elements stay where they are while an InPlaceObject refers
  // to them.
  trades.arr.resize(tables.trades.size());
  for (size_t k = 0; k < tables.trades.size(); k++) {
    const TradeRecord& t = tables.trades[k];
    InPlaceObject o(trades.arr[k], 12);
    o.integer("n", t.n);
    o.integer("instrument", t.instrument);
    o.text("side", t.side == 1 ? "long" : "short");
    o.integer("entry_t", t.entry_t);
    o.integer("exit_t", t.exit_t);
    o.integer("size", t.size);
    o.floating("entry_price", t.entry_price);
    o.integer("exit_price", t.exit_price);
    o.money("pnl", t.pnl);
    o.money("fees", t.fees);
    o.money("mae", t.mae);
    o.money("mfe", t.mfe);
  }

  // The curve is stored as four parallel lists, where index k in each belongs to the same equity
  // point. They must keep equal lengths.
  JsonValue et = JsonValue::array(), ee = JsonValue::array(), ed = JsonValue::array(), ep = JsonValue::array();
  for (JsonValue* a : {&et, &ee, &ed, &ep}) a->arr.resize(tables.equity.size());
  for (size_t k = 0; k < tables.equity.size(); k++) {
    const EquityPoint& p = tables.equity[k];
    set_integer(et.arr[k], p.t);
    set_money(ee.arr[k], p.equity);
    set_money(ed.arr[k], p.drawdown);
    set_integer(ep.arr[k], p.position);
  }
  JsonValue daily = JsonValue::array();
  daily.arr.resize(tables.daily.size());
  for (size_t k = 0; k < tables.daily.size(); k++) {
    const DailyRow& r = tables.daily[k];
    InPlaceObject o(daily.arr[k], 4);
    o.integer("day", r.day);
    o.money("pnl", r.pnl);
    o.integer("trades", r.trades);
    // Unlike the summary's win rate, this divides by the day's trade count and not by wins plus
    // losses.
    o.floating("win_rate", r.trades ? double(r.wins) / double(r.trades) : 0.0);
  }

  ObjectBuilder report;
  report.add("report", integer(1))
      .add("id", text(run_id(tables.equity.empty() ? config.start_ns : tables.equity.front().t)))
      .add("run_hash", text(hex16(out.run_hash)))
      .add("data", std::move(data.v))
      .add("settings", std::move(settings.v))
      .add("banner", facts.banner ? text(*facts.banner) : JsonValue::null())
      .add("summary", std::move(summary.v))
      .add("trades", std::move(trades))
      .add("equity", ObjectBuilder{}
                         .add("t", std::move(et))
                         .add("equity", std::move(ee))
                         .add("drawdown", std::move(ed))
                         .add("position", std::move(ep))
                         .take())
      .add("daily", std::move(daily))
      .add("perf", ObjectBuilder{}
                       .add("wall_ms", integer(facts.wall_ms))
                       .add("events_per_s", integer(facts.events_per_s))
                       .add("strategy_ms", integer(facts.strategy_ms))
                       .add("steps", integer(facts.steps))
                       .take())
      .add("warnings", JsonValue::array());
  out.report = std::move(report.v);
  out.tables = std::move(tables);
  return out;
}

}  // namespace qx::backtest
