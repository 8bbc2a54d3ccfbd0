/*
 * Replays recorded trades from the store and builds the body of a history reply from them: a bar
 * series, a stretch of raw trades, TPO sessions, a volume profile or per-session flow blocks.
 * history_load_view picks the loader by the request's kind, while history_load_postings takes its
 * own request type and can return an error. The loaders keep no state between calls; each hands
 * the replay a callback that filters rows and feeds a builder. Lost data does not fail a view load
 * but shows in the reply's flags, so callers must read those beside the data.
 */
#include "engine/history/view_loads.hpp"

#include <algorithm>

#include "bars/profile.hpp"
#include "bars/sat.hpp"
#include "bars/session_calendar.hpp"
#include "bars/tpo.hpp"
#include "core/time.hpp"
#include "engine/history/replay.hpp"
#include "engine/views/tpo.hpp"
#include "store/hist.hpp"

namespace qx::engine::history {

namespace {

// Session arithmetic stays well inside the 64-bit range.
constexpr int64_t kTimeLimit = int64_t{1} << 62;

int64_t clamp_time(int64_t t) {
  return std::clamp<int64_t>(t, -kTimeLimit, kTimeLimit);
}

// A trade whose aggressor is unknown counts as sold.
uint8_t side_of(const store::TradeRow& r) {
  return r.side == 1 ? 1 : 2;
}

// Start of the earliest recorded UTC day of the instrument, when the store lists one.
std::optional<int64_t> first_day_start(const store::Path& root, const core::Instrument& ins) {
  auto days = store::store_list_days(root, static_cast<uint8_t>(ins.venue), ins.symbol.view());
  if (!days || days->empty()) return std::nullopt;
  const auto [valid, d] = store::day_number_to_days(days->front().day);
  if (!valid) return std::nullopt;
  return bars::sat_mul(d, core::kNsPerDay);
}

// Whether the oldest listed day opens before the earliest recorded day: no
// older session can come then.
bool nothing_older(const store::Path& root, const HistoryRequest& req) {
  if (req.days.empty()) return true;
  const std::optional<int64_t> first = first_day_start(root, req.instrument);
  // The days run newest first, so back() is the oldest one asked for. The comparison is strict: a
  // session opening exactly at the first recorded midnight does not count as the end, only one
  // opening before it does. When no first day is known the answer is also true.
  return !first || core::session_bounds_for_day(req.instrument.session, req.days.back()).start < *first;
}

}  // namespace

HistorySeriesBars history_load_series(const store::Path& root, const HistoryRequest& req) {
  HistorySeriesBars out;
  out.spec = req.spec;
  if (const std::optional<int64_t> first = first_day_start(root, req.instrument)) {
    out.has_oldest = 1;
    out.oldest_ns = *first;
  }
  const core::SessionSpec& session = req.instrument.session;
  const bars::SessionSpecCalendar calendar(session);
  auto series = bars::series_new_from_bar_spec(req.spec, calendar, kLoadSeriesBars, kLoadSeriesCells);
  if (!series) {
    out.incomplete = 1;
    return out;
  }
  const int64_t t0 = clamp_time(req.from_ns);
  // Moves the start back to the open of the session holding from_ns, so its bars are built from
  // the whole session: asked from 10:00 in a session that opened at 00:00, the replay begins at
  // 00:00. The min keeps the start from landing after t0.
  const int64_t from = std::min(t0, core::session_bounds_for_day(session, core::session_day_index(session, t0)).start);
  const ReplayFlags f = replay_sessions(root, req.instrument, from, req.to_ns, [&](const store::TradeRow& r) {
    if (r.qty > 0) bars::bar_series_apply_trade(*series, r.time, r.price, r.qty, side_of(r));
    return true;
  });
  out.incomplete = !f.delivered || f.incomplete ? 1 : 0;
  // Room for the bars and cells the shard will add before it asks again.
  const uint64_t bars_wanted = series->bars.size() + req.bar_budget;
  // Only capacity grows, the sizes stay: 300 loaded bars with a budget of 200 get room for 500, in
  // windows and stamps as well as bars.
  series->bars.reserve(bars_wanted);
  series->windows.reserve(bars_wanted);
  series->stamps.reserve(bars_wanted);
  series->cells.reserve(series->cells.size() + req.cell_budget);
  // The series leaves this thread: its pool reservations stay here, and the
  // calendar it points at ends with this call (the shard keeps its own).
  bars::series_release_reservations(*series);
  series->session = nullptr;
  out.older = std::make_unique<bars::BarSeries>(std::move(*series));
  return out;
}

HistoryStretch history_load_trades(const store::Path& root, const HistoryRequest& req) {
  HistoryStretch out;
  out.spec = req.spec;
  out.start_ns = req.from_ns;
  // A trade at to_ns itself is wanted here, so the end passed on is one past it: 999 becomes 1000.
  // INT64_MAX goes through unchanged, because adding 1 would overflow.
  const int64_t end = req.to_ns == INT64_MAX ? INT64_MAX : req.to_ns + 1;
  const ReplayFlags f = replay_sessions(root, req.instrument, req.from_ns, end, [&](const store::TradeRow& r) {
    if (r.qty <= 0) return true;
    core::MarketEvent e;
    e.ts_exch = r.time;  // the instrument's clock, never decreasing
    e.ts_recv = r.ts_recv;
    e.seq = r.trade_id;
    e.id = r.trade_id;
    e.price = r.price;
    e.qty = r.qty;
    e.meta = core::market_event_meta(req.instrument.id, core::MarketEventKind::Trade, side_of(r), 0, r.venue);
    out.trades.push_back(e);
    return true;
  });
  out.incomplete = !f.delivered || f.incomplete ? 1 : 0;
  return out;
}

HistoryTpoPeriods history_load_tpo(const store::Path& root, const HistoryRequest& req) {
  HistoryTpoPeriods out;
  out.period_minutes = req.period_minutes;
  out.ticks_per_row = req.ticks_per_row;
  out.ib_periods = req.ib_periods;
  // Values below 1 are raised to 1 for the computation only; the reply echoes the request's own
  // numbers, so a request of 0 is answered with 0.
  const int64_t period = std::max<int64_t>(req.period_minutes, 1);
  const int64_t rows = std::max<int64_t>(req.ticks_per_row, 1);
  for (const int64_t day : req.days) {
    const core::SessionBounds b = core::session_bounds_for_day(req.instrument.session, day);
    bars::TpoProfile p = bars::tpo_new(day, b.start, period, rows, req.ib_periods);
    uint64_t seen = 0;
    const ReplayFlags f = read_session_day(root, req.instrument, day, b.start, b.end, [&](const store::TradeRow& r) {
      if (r.qty <= 0) return true;  // not a trade: the live profile never sees it either
      bars::tpo_add_trade(p, r.time, r.price);
      ++seen;
      return true;
    });
    // Checked before the empty-day skip, so a day that could not be read still marks the reply
    // even though it adds no session.
    if (!f.delivered || f.incomplete) out.incomplete = 1;
    if (seen == 0) continue;
    bars::tpo_compute_value_area(p, p.period);
    out.sessions.push_back(std::move(p));
  }
  out.done = nothing_older(root, req) ? 1 : 0;
  return out;
}

// The profile is set even when no trade was found, and is then empty. The reached flag runs
// opposite to incomplete in the other replies: 1 means the range was read in full.
HistoryProfile history_load_profile(const store::Path& root, const HistoryRequest& req) {
  HistoryProfile out;
  out.start_ns = req.from_ns;
  out.ticks_per_row = req.ticks_per_row;
  auto profile = std::make_unique<bars::VolumeProfile>(bars::profile_new());
  const ReplayFlags f = replay_sessions(root, req.instrument, req.from_ns, req.to_ns, [&](const store::TradeRow& r) {
    if (r.qty > 0) bars::profile_add_trade(*profile, r.price, r.qty, side_of(r), r.time);
    return true;
  });
  bars::profile_recompute_summary(*profile);
  out.profile = std::move(profile);
  out.reached = f.delivered && !f.incomplete ? 1 : 0;
  return out;
}

HistorySessions history_load_session_profiles(const store::Path& root, const HistoryRequest& req) {
  HistorySessions out;
  for (const int64_t day : req.days) {
    const core::SessionBounds b = core::session_bounds_for_day(req.instrument.session, day);
    flow::LevelFlow block;
    // A negative day wraps to a large unsigned value; the cast in history_load_postings undoes it,
    // so -1 comes back as -1.
    block.session = static_cast<uint64_t>(day);
    const ReplayFlags f = read_session_day(root, req.instrument, day, b.start, b.end, [&](const store::TradeRow& r) {
      if (r.qty <= 0) return true;
      flow::FlowTrade t;
      t.ts_exch = r.ts_exch;
      t.ts_recv = r.ts_recv;
      t.time = r.time;
      t.price = r.price;
      t.qty = r.qty;
      t.trade_id = r.trade_id;
      t.venue = r.venue;
      // Clears bits 0 and 2 and keeps the rest: 7 becomes 2.
      t.flags = static_cast<uint8_t>(r.flags & ~uint8_t{5});
      t.side = side_of(r);
      t.batch_end = 1;
      t.counted = 1;
      flow::level_flow_apply(block, t);
      return true;
    });
    if (!f.delivered || f.incomplete) out.incomplete = 1;
    if (block.trades > 0) out.blocks.push_back(std::move(block));
  }
  std::reverse(out.blocks.begin(), out.blocks.end());  // oldest first
  return out;
}

// Lists the trades at one exact price within one session. Count and total cover all matches,
// before the cut to the wanted rows. With quantities 5, 9, 5, 2 in time order, mode 1 and two rows
// wanted, the rows are 9 and the later 5, while count is 4 and total 21.
ApiResult<FlowPostings> history_load_postings(const store::Path& root, const PostingsRequest& r,
                                              const core::Instrument& instrument) {
  if (r.session_selector != 1) return std::unexpected(core::ApiError::no_data());
  const auto day = static_cast<int64_t>(r.session);
  const core::SessionBounds b = core::session_bounds_for_day(instrument.session, day);
  std::vector<flow::FlowPrint> found;
  const TradeDeliver take = [&](const store::TradeRow& t) {
    if (t.price == r.price && t.qty >= r.min_qty) {
      flow::FlowPrint p;
      p.time = t.time;
      p.ts_exch = t.ts_exch;
      p.ts_recv = t.ts_recv;
      p.qty = t.qty;
      p.trade_id = t.trade_id;
      p.venue = t.venue;
      p.side = side_of(t);
      found.push_back(p);
    }
    return true;
  };
  bool sourced = false;
  const ReplayFlags f = read_session_day_listed(root, instrument, day, b.start, b.end, sourced, take);
  // A session the store knows nothing of answers empty, marked incomplete;
  // only a store that cannot say what it holds has no data.
  if (!sourced) return std::unexpected(core::ApiError::no_data());
  std::reverse(found.begin(), found.end());  // most recent first
  FlowPostings out;
  out.price = r.price;
  out.instrument_id = r.instrument_id;
  out.count = found.size();
  for (const flow::FlowPrint& p : found) out.total = bars::sat_add(out.total, p.qty);
  // A listed trade may miss beside it: the day lost some, or has gaps in its trade ids.
  out.flag = f.incomplete || f.trade_gaps ? 1 : 0;
  // The stable sort keeps equal quantities most recent first, an order the reversal above set up;
  // modes other than 1 and 2 leave that order as it is.
  if (r.mode == 1)
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.qty > y.qty; });
  else if (r.mode == 2)
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.qty < y.qty; });
  // The min matters: a plain resize to the wanted number would pad a short list with blank prints.
  found.resize(std::min<size_t>(found.size(), r.wanted));
  out.rows = std::move(found);
  return out;
}

// This is a range test, so it holds only while the served kinds are numbered without foreign
// values between these two. A kind added to the range also needs a branch in history_load_view,
// which otherwise returns nullopt for it.
bool history_view_kind_served(uint32_t kind) {
  return kind >= kHistoryBackfill && kind <= kHistorySessions;
}

// An empty optional means only that the kind has no loader; a load that lost data still returns a
// result, with its flag telling so.
std::optional<HistoryResult> history_load_view(const store::Path& root, const HistoryRequest& req) {
  HistoryResult r;
  r.instrument_slot = req.instrument.id;
  if (req.kind == kHistoryBackfill)
    r.body = history_load_series(root, req);
  else if (req.kind == kHistoryGap)
    r.body = history_load_trades(root, req);
  else if (req.kind == kHistoryTpoPeriods)
    r.body = history_load_tpo(root, req);
  else if (req.kind == kHistoryProfile)
    r.body = history_load_profile(root, req);
  else if (req.kind == kHistorySessions)
    r.body = history_load_session_profiles(root, req);
  else
    return std::nullopt;
  return r;
}

}  // namespace qx::engine::history
