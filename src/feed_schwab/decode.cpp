/*
 * Turns parsed streamer JSON into market events and status updates. StreamDecoder::handle_data
 * maps each item's key to an instrument index, lets decode_item fill a scratch vector, then sends
 * those events through the router. Level-one updates and depth messages share one
 * SymbolStreamState per instrument: until a depth snapshot starts, quotes supply the top-of-book
 * levels, and afterwards they only yield trades. Prices travel as integer tick keys, so levels
 * from different sources can be compared and summed exactly. A new connection needs
 * reset_for_connection first, so that old baselines and books do not mix with new data.
 */
#include "feed_schwab/decode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/json.hpp"
#include "feed/router.hpp"
#include "feed_schwab/detail/json_num.hpp"
#include "feed_schwab/state.hpp"

namespace qx::feed_schwab {

namespace {

constexpr uint8_t kVenue = static_cast<uint8_t>(core::VenueCode::Schwab);
// Marks trades inferred from level-one volume changes rather than reported one by one.
constexpr uint8_t kFlagInferredTrade = 0x40;

constexpr double kPow10[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                               1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

double pow10(uint8_t e) {
  // The index is clamped to the last entry, so an exponent above 18 scales by 1e18 instead of
  // reading past the table.
  return kPow10[std::min<uint8_t>(e, 18)];
}

// std::round (halves away from zero), written out: the library call costs more than
// the conversion around it on the level-one path. x - trunc(x) is exact, so the
// result equals std::round's for every input, NaN and infinities included.
double round_half_away(double x) {
  // 2.5 truncates to 2, leaves 0.5 and becomes 3; -2.5 becomes -3. For an infinity x - t is NaN,
  // the comparison fails and t, the infinity itself, is returned.
  const double t = std::trunc(x);
  return std::fabs(x - t) >= 0.5 ? t + std::copysign(1.0, x) : t;
}

// The result is at least 1, so callers can divide by it and take remainders without a zero check.
int64_t tick_of(const core::Instrument& inst) {
  return inst.tick_units < 2 ? 1 : inst.tick_units;
}

int64_t ms_to_ns(int64_t ms) {
  int64_t out = 0;
  // A product outside 64 bits is pinned to the limit on the side of its sign, since signed
  // overflow would be undefined.
  if (__builtin_mul_overflow(ms, int64_t{1'000'000}, &out))
    return ms < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return out;
}

core::MarketEvent make_event(int64_t ts_exch, int64_t ts_recv, int64_t price, int64_t qty, uint64_t id, int64_t aux,
                             uint32_t slot, core::MarketEventKind kind, uint8_t side, uint8_t flags) {
  core::MarketEvent e;
  e.ts_exch = ts_exch;
  e.ts_recv = ts_recv;
  e.seq = 0;
  e.price = price;
  e.qty = qty;
  e.id = id;
  e.aux = aux;
  e.meta = core::market_event_meta(slot, kind, side, flags, kVenue);
  return e;
}

// Member named by the decimal text of n (0..99), without building the name.
const core::JsonValue* numbered(const core::JsonValue& item, unsigned n) {
  // The two-byte buffer below holds at most two digits, hence the limit of 99. Field 35 is looked
  // up as '3','5' and field 7 as '7' alone, with no leading zero. If a name is repeated, the first
  // member wins.
  if (!item.is_object() || n > 99) return nullptr;
  char buf[2];
  size_t len = 0;
  if (n >= 10) buf[len++] = static_cast<char>('0' + n / 10);
  buf[len++] = static_cast<char>('0' + n % 10);
  // Byte by byte: a call to memcmp per member cost more than the one or two bytes it compares.
  for (const auto& m : item.obj)
    if (m.key.size() == len && m.key[0] == buf[0] && (len == 1 || m.key[1] == buf[1])) return &m.value;
  return nullptr;
}

std::optional<double> finite_number(const core::JsonValue* v) {
  return detail::json_finite(v);
}

std::optional<int64_t> whole(const core::JsonValue* v) {
  if (!v) return std::nullopt;
  if (v->is_int()) return v->i;
  // A float counts only without a fraction: 3.0 gives 3, 3.5 gives nothing. The 9.2e18 bound lies
  // just inside the int64 range, so the cast below is defined.
  if (v->is_float() && std::isfinite(v->f) && std::trunc(v->f) == v->f && std::fabs(v->f) <= 9.2e18)
    return static_cast<int64_t>(v->f);
  return std::nullopt;
}

// Adds a level to a side kept ascending by key.
void side_add(BookSide& side, int64_t key, int64_t size) {
  // Inserting at the lower bound keeps the side sorted with unique keys, which the two-index walks
  // in apply_book depend on. Prices that round to the same key have their sizes added together.
  auto it = std::lower_bound(side.begin(), side.end(), key, [](const auto& p, int64_t k) { return p.first < k; });
  if (it != side.end() && it->first == key) {
    int64_t s = 0;
    it->second = __builtin_add_overflow(it->second, size, &s) ? std::numeric_limits<int64_t>::max() : s;
  } else {
    side.insert(it, {key, size});
  }
}

}  // namespace

int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this constant is 2^63, one more than the largest int64, so the test must be >= to
  // keep that value away from the cast.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

namespace {

inline int64_t price_key_of(const core::Instrument& inst, double price) {
  // Rounds twice: first to price units, then to ticks. With price_exp 2 and tick_units 5, 10.13
  // becomes 1013 units, then 202.6 ticks, so key 203.
  const double units = round_half_away(price * pow10(inst.price_exp));
  return saturate_i64(round_half_away(units / static_cast<double>(tick_of(inst))));
}

}  // namespace

int64_t price_key(const core::Instrument& inst, double price) {
  return price_key_of(inst, price);
}

// The trade count, last trade time, price and side also stay, so trade ids keep rising across
// connections. Dropping the volume baseline means the first total afterwards only sets a new
// baseline, and volume traded while disconnected does not show up as one large trade.
void reset_for_connection(SymbolStreamState& st) {
  for (auto& m : st.merged) m.clear();
  for (auto& src : st.sources)
    for (auto& m : src) m.clear();
  st.bid_level.reset();
  st.ask_level.reset();
  st.volume_baseline.reset();
  st.snapshot_seen = false;
}

// Merges the sparse update into the remembered quote, infers at most one trade from it, then sends
// changed top-of-book levels. The index i must be valid for both plan.states and plan.instruments;
// it is not checked here.
void level_one_to_events(StreamPlan& plan, size_t i, const QuoteFields& q, int64_t element_ms, int64_t recv_ns,
                         std::vector<core::MarketEvent>& out) {
  SymbolStreamState& st = plan.states[i];
  const core::Instrument& inst = plan.instruments[i];
  const uint32_t slot = inst.id;
  // The old quote is saved before the merge overwrites it, because the trade side below is judged
  // against it.
  const bool had_both = st.last.bid.has_value() && st.last.ask.has_value();
  const std::optional<double> old_bid = st.last.bid, old_ask = st.last.ask;

  auto merge = [](std::optional<double>& dst, const std::optional<double>& src) {
    if (src) dst = src;
  };
  merge(st.last.bid, q.bid);
  merge(st.last.ask, q.ask);
  merge(st.last.last, q.last);
  merge(st.last.bid_size, q.bid_size);
  merge(st.last.ask_size, q.ask_size);
  merge(st.last.last_size, q.last_size);
  merge(st.last.total_volume, q.total_volume);
  if (q.trade_time) st.last.trade_time = q.trade_time;
  if (q.quote_time) st.last.quote_time = q.quote_time;

  // Only times carried by this update are used, trade time first, so a remembered time is not
  // stamped on a newer change.
  const int64_t exch_ns = ms_to_ns(q.trade_time ? *q.trade_time : q.quote_time ? *q.quote_time : element_ms);

  std::optional<double> size;
  // A total volume takes precedence over last_size. With a baseline of 1000, a total of 1300 gives
  // a trade of 300. The first total, or one that is not higher, gives no trade but still becomes
  // the baseline.
  if (q.total_volume) {
    const double total = *q.total_volume;
    if (st.volume_baseline && total > *st.volume_baseline) size = total - *st.volume_baseline;
    st.volume_baseline = total;
    if (q.trade_time) st.last_trade_time = q.trade_time;
  } else if (q.last_size && q.trade_time) {
    // Without a total, last_size counts only when its trade time is later than the last one seen,
    // so a repeated report is not counted twice. It also needs a baseline, that is, a total
    // already received since the last reset.
    if ((!st.last_trade_time || *st.last_trade_time < *q.trade_time) && st.volume_baseline) size = *q.last_size;
    st.last_trade_time = q.trade_time;
  } else if (q.trade_time) {
    st.last_trade_time = q.trade_time;
  }

  // The price may come from an earlier update, since only changed fields arrive. Sizes below 1 are
  // dropped here, before rounding could turn 0.6 into 1.
  if (size && st.last.last && std::isfinite(*st.last.last) && *st.last.last > 0 && *size >= 1.0) {
    const double p = *st.last.last;
    const int64_t tick = tick_of(inst);
    const int64_t units = saturate_i64(round_half_away(p * pow10(inst.price_exp)));
    const int64_t key = saturate_i64(round_half_away(static_cast<double>(units) / static_cast<double>(tick)));
    // True when the price lies between ticks: 1013 units with a tick of 5 leave 3, so the event is
    // marked as carrying a rounded price.
    const bool off_grid = units % tick != 0;
    // The quote before the update is preferred, as the update may already hold the quote that
    // followed the trade. The merged one serves only while the old one lacked a side.
    const std::optional<double> bid = had_both ? old_bid : st.last.bid;
    const std::optional<double> ask = had_both ? old_ask : st.last.ask;
    uint8_t side = 0;
    // A price at or above the ask is a buy, at or below the bid a sell. Between them the price is
    // compared with the previous trade: higher is a buy, lower a sell, equal repeats the earlier
    // side. The first trade has nothing to compare with and gets side 0.
    if (ask && *ask > 0 && p >= *ask)
      side = core::kAggressorBuy;
    else if (bid && *bid > 0 && p <= *bid)
      side = core::kAggressorSell;
    else if (st.last_trade_side == 255)
      side = 0;
    else if (p > st.last_trade_price)
      side = core::kAggressorBuy;
    else if (p < st.last_trade_price)
      side = core::kAggressorSell;
    else
      side = st.last_trade_side;
    // Updated after the side is chosen, since the comparison above needs the previous trade's
    // values.
    st.last_trade_price = p;
    st.last_trade_side = side;
    ++st.trade_count;
    out.push_back(make_event(exch_ns, recv_ns, key, saturate_i64(round_half_away(*size)),
                             static_cast<uint64_t>(st.trade_count), 0, slot, core::MarketEventKind::Trade, side,
                             static_cast<uint8_t>(kFlagInferredTrade | (off_grid ? core::kFlagPriceRounded : 0))));
  }

  // Once a depth snapshot has started, the book belongs to apply_book; top-of-book levels from
  // here would overwrite its merged sizes.
  if (st.snapshot_seen) return;
  auto level = [&](uint8_t side, const std::optional<double>& price, const std::optional<double>& sz,
                   std::optional<std::pair<int64_t, int64_t>>& sent) {
    if (!price || !sz || !std::isfinite(*price) || *price <= 0) return;
    const int64_t key = price_key_of(inst, *price);
    // Quote sizes are scaled by the plan's multiplier: a size of 3 with a multiplier of 100 is
    // sent as 300.
    const int64_t qty = saturate_i64(round_half_away(*sz * static_cast<double>(plan.size_multiplier)));
    // An unchanged level sends nothing. When a bid moves from key 100 to 101, key 100 is first
    // sent with quantity 0 to remove it, then 101 is added, so the old price does not linger. A
    // change of size alone sends just the new level.
    if (sent) {
      if (sent->first == key && sent->second == qty) return;
      if (sent->first != key)
        out.push_back(
            make_event(exch_ns, recv_ns, sent->first, 0, 0, 0, slot, core::MarketEventKind::BookLevel, side, 0));
    }
    out.push_back(make_event(exch_ns, recv_ns, key, qty, 0, 1, slot, core::MarketEventKind::BookLevel, side, 0));
    sent = std::make_pair(key, qty);
  };
  level(core::kSideBid, st.last.bid, st.last.bid_size, st.bid_level);
  level(core::kSideAsk, st.last.ask, st.last.ask_size, st.ask_level);
}

// Does nothing unless a depth snapshot is active. Afterwards level-one quotes may supply levels
// again, and since apply_book emptied the sent levels at the snapshot, the next usable quote is
// sent in full. The next non-empty depth message starts a new snapshot.
void clear_symbol_book(StreamPlan& plan, size_t i, int64_t now_ns, std::vector<core::MarketEvent>& out) {
  SymbolStreamState& st = plan.states[i];
  if (!st.snapshot_seen) return;
  st.snapshot_seen = false;
  for (auto& m : st.merged) m.clear();
  for (auto& src : st.sources)
    for (auto& m : src) m.clear();
  const uint32_t slot = plan.instruments[i].id;
  out.push_back(make_event(0, now_ns, 0, 0, 0, 0, slot, core::MarketEventKind::ClearBook, core::kSideBoth, 0));
  out.push_back(make_event(0, now_ns, 0, 0, 4, 0, slot, core::MarketEventKind::FeedStatus, 0, 0));
}

std::optional<int64_t> content_field_int(const core::JsonValue& item, unsigned n) {
  return whole(numbered(item, n));
}

std::optional<double> content_field_float(const core::JsonValue& item, unsigned n) {
  return finite_number(numbered(item, n));
}

// Replaces whatever out held, and leaves it empty when the field is missing or not an array. An
// entry without a finite price and size is skipped; a missing count becomes 0. Positive prices are
// enforced later, in apply_book.
void book_side_levels(const core::JsonValue& item, unsigned n, std::vector<BookLevelIn>& out) {
  out.clear();
  const core::JsonValue* arr = n <= 9 ? numbered(item, n) : nullptr;
  if (!arr || !arr->is_array()) return;
  for (const auto& el : arr->arr) {
    if (!el.is_object()) continue;
    const auto price = finite_number(numbered(el, 0));
    const auto size = finite_number(numbered(el, 1));
    if (!price || !size) continue;
    out.push_back(BookLevelIn{*price, *size, whole(numbered(el, 2)).value_or(0)});
  }
}

StreamService stream_service_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, StreamService> kNames[] = {
      {"LEVELONE_EQUITIES", StreamService::LevelOneEquities},
      {"LEVELONE_FUTURES", StreamService::LevelOneFutures},
      {"LEVELONE_OPTIONS", StreamService::LevelOneOptions},
      {"NASDAQ_BOOK", StreamService::NasdaqBook},
      {"NYSE_BOOK", StreamService::NyseBook},
      {"OPTIONS_BOOK", StreamService::OptionsBook},
      {"CHART_EQUITY", StreamService::ChartEquity},
      {"CHART_FUTURES", StreamService::ChartFutures},
  };
  for (const auto& [n, s] : kNames)
    if (n == name) return s;
  return StreamService::Unknown;
}

// index_ holds views into plan.lookup_names, so the plan must outlive the decoder and those
// strings must not be changed or moved meanwhile. The unknown set is read only during
// construction.
StreamDecoder::StreamDecoder(StreamPlan& plan, SchwabState* state, const std::set<std::string>* unknown)
    : plan_(plan), state_(state) {
  for (size_t i = 0; i < plan_.lookup_names.size() && i < plan_.states.size(); ++i)
    if (!unknown || !unknown->count(plan_.lookup_names[i])) index_.emplace_back(plan_.lookup_names[i], i);
  // A name listed twice maps to its later instrument: sorted with the later position first
  // within a name, the first of each name is kept.
  std::sort(index_.begin(), index_.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : a.second > b.second; });
  index_.erase(
      std::unique(index_.begin(), index_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
      index_.end());
  scratch_.reserve(256);
}

std::optional<size_t> StreamDecoder::index_of(std::string_view key) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), key,
                             [](const auto& p, std::string_view k) { return p.first < k; });
  if (it == index_.end() || it->first != key) return std::nullopt;
  return it->second;
}

// Reads bids from field 2 and asks from field 3 into reused buffers, which apply_book sees as
// spans, so it must not touch levels_ itself.
void StreamDecoder::decode_book(BookSource src, size_t i, const core::JsonValue& item, int64_t element_ms,
                                int64_t recv_ns, std::vector<core::MarketEvent>& out) {
  book_side_levels(item, 2, levels_[0]);
  book_side_levels(item, 3, levels_[1]);
  apply_book(src, i, levels_[0], levels_[1], content_field_int(item, 1).value_or(element_ms), recv_ns, out);
}

// Replaces one source's levels, rebuilds the merged book and emits the difference from the
// previous one. The first message after a reset or clear is framed as a snapshot instead.
void StreamDecoder::apply_book(BookSource src, size_t i, std::span<const BookLevelIn> bids,
                               std::span<const BookLevelIn> asks, int64_t book_ms, int64_t recv_ns,
                               std::vector<core::MarketEvent>& out) {
  // A message without levels on either side leaves the book as it was and starts no snapshot. If
  // just one side is empty, that side of this source is cleared.
  if (bids.empty() && asks.empty()) return;
  SymbolStreamState& st = plan_.states[i];
  const core::Instrument& inst = plan_.instruments[i];
  const uint32_t slot = inst.id;
  const int64_t ts = ms_to_ns(book_ms);
  const size_t first = out.size();
  bool snapshot = false;
  if (!st.snapshot_seen) {
    out.push_back(make_event(ts, recv_ns, 0, 0, 0, 0, slot, core::MarketEventKind::ClearBook, core::kSideBoth, 0));
    st.bid_level.reset();
    st.ask_level.reset();
    for (auto& m : st.merged) m.clear();
    for (auto& s : st.sources)
      for (auto& m : s) m.clear();
    st.snapshot_seen = true;
    snapshot = true;
  }
  const size_t levels_start = out.size();
  for (uint8_t side = 0; side < 2; ++side) {
    BookSide& mine = st.sources[static_cast<size_t>(src)][side];
    // Each message is the source's full side, not a change to it. If Nasdaq shows 300 and NYSE 200
    // at key 100, the merged size is 500; when Nasdaq drops the key, 200 is sent as a change, not
    // a removal.
    mine.clear();
    for (const auto& l : side == 0 ? bids : asks) {
      // Written as a negated comparison so that NaN is rejected along with zero and negative
      // prices.
      if (!(l.price > 0) || !std::isfinite(l.price)) continue;
      side_add(mine, price_key_of(inst, l.price), saturate_i64(round_half_away(l.size)));
    }
    // The merged side: a walk over the three sorted sources.
    fresh_.clear();
    for (const auto& source : st.sources)
      for (const auto& [k, s] : source[side]) side_add(fresh_, k, s);
    BookSide& old = st.merged[side];
    // Removals first, then changes, each ascending.
    size_t a = 0, b = 0;
    // Both sides ascend, so one pass of two indexes finds the keys that vanished. From {100:5,
    // 101:7} to {101:9, 102:4}, this loop removes 100 and the next sends 101 with 9 and 102 with
    // 4.
    while (a < old.size()) {
      while (b < fresh_.size() && fresh_[b].first < old[a].first) ++b;
      if (b >= fresh_.size() || fresh_[b].first != old[a].first)
        out.push_back(make_event(ts, recv_ns, old[a].first, 0, 0, 0, slot, core::MarketEventKind::BookLevel, side, 0));
      ++a;
    }
    a = 0;
    for (const auto& [k, s] : fresh_) {
      while (a < old.size() && old[a].first < k) ++a;
      if (a < old.size() && old[a].first == k && old[a].second == s) continue;
      out.push_back(make_event(ts, recv_ns, k, s, 0, 1, slot, core::MarketEventKind::BookLevel, side, 0));
    }
    // The new side becomes the merged one, and fresh_ keeps the old storage for reuse; it is
    // cleared before the next side is built.
    old.swap(fresh_);
  }
  if (snapshot) {
    // Counted before the framing events are added, so n covers levels only. The flags must also be
    // set before the insert, which shifts every level by one position. The final order is
    // ClearBook, SnapshotBegin, levels, SnapshotEnd, FeedStatus.
    const int64_t n = static_cast<int64_t>(out.size() - levels_start);
    for (size_t k = levels_start; k < out.size(); ++k) out[k].add_flags(core::kFlagSnapshot);
    // out may already hold events from earlier calls, so the position is relative to first:
    // directly behind the ClearBook pushed above.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(first) + 1,
               make_event(ts, recv_ns, 0, 0, 0, n, slot, core::MarketEventKind::SnapshotBegin, core::kSideBoth, 0));
    out.push_back(make_event(ts, recv_ns, 0, 0, 0, n, slot, core::MarketEventKind::SnapshotEnd, core::kSideBoth, 0));
    out.push_back(make_event(0, recv_ns, 0, 0, 4, 0, slot, core::MarketEventKind::FeedStatus, 0, 0));
  }
}

void StreamDecoder::decode_item(StreamService service, size_t i, const core::JsonValue& item, int64_t element_ms,
                                int64_t recv_ns, std::vector<core::MarketEvent>& out) {
  switch (service) {
    case StreamService::LevelOneEquities:
    case StreamService::LevelOneFutures:
    case StreamService::LevelOneOptions: {
      // bid, ask, last, bid size, ask size, total volume, last size, quote time, trade time
      static constexpr unsigned kEq[9] = {1, 2, 3, 4, 5, 8, 9, 34, 35};
      static constexpr unsigned kFut[9] = {1, 2, 3, 4, 5, 8, 9, 10, 11};
      static constexpr unsigned kOpt[9] = {2, 3, 4, 16, 17, 8, 18, 38, 39};
      // The three services number the same values differently, so the table is picked by service
      // and read in one fixed order. The bid is field 1 for equities and futures but field 2 for
      // options.
      const unsigned* f = service == StreamService::LevelOneEquities  ? kEq
                          : service == StreamService::LevelOneFutures ? kFut
                                                                      : kOpt;
      QuoteFields q;
      q.bid = content_field_float(item, f[0]);
      q.ask = content_field_float(item, f[1]);
      q.last = content_field_float(item, f[2]);
      q.bid_size = content_field_float(item, f[3]);
      q.ask_size = content_field_float(item, f[4]);
      q.total_volume = content_field_float(item, f[5]);
      q.last_size = content_field_float(item, f[6]);
      // A time of zero or less is treated as absent, so level_one_to_events falls back to another
      // time instead of stamping 1970.
      if (auto t = content_field_int(item, f[7]); t && *t > 0) q.quote_time = t;
      if (auto t = content_field_int(item, f[8]); t && *t > 0) q.trade_time = t;
      level_one_to_events(plan_, i, q, element_ms, recv_ns, out);
      return;
    }
    case StreamService::NasdaqBook:
      return decode_book(BookSource::Nasdaq, i, item, element_ms, recv_ns, out);
    case StreamService::NyseBook:
      return decode_book(BookSource::Nyse, i, item, element_ms, recv_ns, out);
    case StreamService::OptionsBook:
      return decode_book(BookSource::Options, i, item, element_ms, recv_ns, out);
    default:
      return;
  }
}

void emit_event(feed::FeedRouter& router, const core::MarketEvent& ev) {
  if (ev.kind() == core::MarketEventKind::Gap) ++router.words[feed::kWordGapEvents];
  if (ev.slot() == 0)
    feed::feed_out_fanout_event(router, ev);
  else
    feed::feed_out_push_event(router, ev);
}

namespace {

int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<uint8_t> delayed_of(const core::JsonValue& item) {
  const core::JsonValue* d = core::json_object_get(item, "delayed");
  // A missing or non-boolean member gives nothing rather than 0, so the caller can tell "not
  // stated" from "not delayed".
  if (d && d->is_bool()) return d->b ? 1 : 0;
  return std::nullopt;
}

}  // namespace

void StreamDecoder::handle_data(std::string_view service_name, const core::JsonValue& content, int64_t timestamp_ms,
                                int64_t recv_ns, feed::FeedRouter& router) {
  const int64_t now = now_ms ? now_ms() : system_now_ms();
  // Recorded before the content is checked, so even a message with no usable items counts as
  // received data.
  if (state_)
    state_->update([&](SchwabStatus& s) {
      ++s.data_messages;
      s.last_data_ms = now;
      if (timestamp_ms > 0) s.latency_ms = static_cast<double>(now - timestamp_ms);
    });
  if (!content.is_array()) return;
  const StreamService service = stream_service_from_name(service_name);
  for (const auto& item : content.arr) {
    if (!item.is_object()) continue;
    const core::JsonValue* key = core::json_object_get(item, "key");
    if (!key || !key->is_string()) continue;
    const std::optional<uint8_t> delayed = delayed_of(item);
    const auto idx = index_of(key->s);
    // Runs before the index check, so option quotes reach the status record even for keys outside
    // the plan. A delayed value of 2 stands for "not stated".
    if (service == StreamService::LevelOneOptions && state_)
      option_quote_update(*state_, key->s, item, delayed.value_or(2), now);
    if (!idx) continue;
    if (service == StreamService::ChartEquity || service == StreamService::ChartFutures) {
      const auto t = content_field_int(item, service == StreamService::ChartEquity ? 7 : 1);
      const auto o = content_field_float(item, 2), h = content_field_float(item, 3), l = content_field_float(item, 4),
                 c = content_field_float(item, 5);
      // A bar needs its time and all four prices; only a missing volume is replaced, with 0. A
      // newer bar overwrites the one stored under the same key.
      if (t && o && h && l && c && state_) {
        const ChartBar bar{*t, *o, *h, *l, *c, content_field_float(item, 6).value_or(0.0)};
        state_->update([&](SchwabStatus& s) { s.chart_bars[key->s] = bar; });
      }
      continue;
    }
    scratch_.clear();
    decode_item(service, *idx, item, timestamp_ms, recv_ns, scratch_);
    if (service == StreamService::LevelOneEquities || service == StreamService::LevelOneFutures ||
        service == StreamService::LevelOneOptions) {
      uint64_t trades = 0;
      for (const auto& e : scratch_) trades += e.kind() == core::MarketEventKind::Trade;
      // Quote changes that bring neither a trade nor a delayed flag skip the status update.
      if (state_ && (trades || delayed))
        state_->update([&](SchwabStatus& s) {
          s.trades += trades;
          if (delayed) s.delayed = *delayed;
        });
    }
    for (const auto& e : scratch_) emit_event(router, e);
    feed::feed_out_flush(router);
  }
}

}  // namespace qx::feed_schwab
