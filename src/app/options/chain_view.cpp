/*
 * Turns a chain snapshot, live quotes and the panel's state into the rows, texts and colours of an
 * options chain view. The state decides when a chain is requested and which expiry is shown;
 * chain_frame_build then picks the strikes around the spot, and the separator, heat scale and
 * watch list are derived from that frame. A frame holds pointers into the snapshot, so the
 * snapshot must outlive it. Per contract, merge_quote lays live fields over the fetched ones, and
 * the cell, heat, staleness and hover functions work from the merged quote. The payoff card is
 * cached in the state and rebuilt when its inputs change.
 */
#include "app/options/chain_view.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app/options/contracts.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"

namespace qx::app {
namespace {

// "{:.N}": fixed, the exact binary value rounded half-even; NaN "NaN", infinities "inf".
void fixed_into(char* out, size_t n, double v, int decimals, bool sign = false) {
  if (std::isnan(v)) {
    std::snprintf(out, n, "NaN");
  } else if (std::isinf(v)) {
    std::snprintf(out, n, "%s", v > 0 ? (sign ? "+inf" : "inf") : "-inf");
  } else {
    // With sign set, zero gets a plus as well. 0.125 at two decimals prints "0.12", as the tie
    // goes to the even digit.
    std::snprintf(out, n, sign ? "%+.*f" : "%.*f", decimals, v);
  }
}

std::string fixed(double v, int decimals, bool sign = false) {
  char b[64];
  fixed_into(b, sizeof b, v, decimals, sign);
  return b;
}

std::string opt_fixed(const std::optional<double>& v, int decimals) {
  return v ? fixed(*v, decimals) : std::string("-");
}

std::string shortest(double v) {
  if (!std::isfinite(v)) return fixed(v, 0);
  // 400 bytes hold any finite double in fixed notation, including the smallest ones with over 300
  // zeros after the point.
  char b[400];
  const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
  return std::string(b, r.ptr);
}

// The next '-'-separated piece that reads as a signed decimal (optional '+', digits only).
std::optional<int64_t> next_date_field(std::string_view& rest, bool& more) {
  // more tells a last piece still to be read from a text already used up, which an empty rest
  // cannot. Pieces that are not numbers or overflow are skipped, so "2025-x-01-17" yields 2025, 1
  // and 17.
  while (more) {
    const size_t dash = rest.find('-');
    std::string_view piece = rest.substr(0, dash);
    if (dash == std::string_view::npos)
      more = false;
    else
      rest.remove_prefix(dash + 1);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    int64_t v = 0;
    const auto r = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (r.ec != std::errc() || r.ptr != piece.data() + piece.size()) continue;
    return v;
  }
  return std::nullopt;
}

// A missing side or a missing IV counts as 0, so the call and put of a row can simply be added.
double metric(const macro::OptionContract* c, SortMode mode) {
  if (!c) return 0;
  switch (mode) {
    case SortMode::Volume:
      return c->total_volume;
    case SortMode::OpenInterest:
      return c->open_interest;
    case SortMode::Iv:
      return c->volatility.value_or(0.0);
    default:
      return c->strike;
  }
}

// IEEE 754 totalOrder as an integer key.
int64_t total_key(double v) {
  int64_t i;
  static_assert(sizeof i == sizeof v);
  std::memcpy(&i, &v, sizeof i);
  // Negative doubles grow in bit value as they fall, so all bits but the sign are flipped for
  // them. -0.0 becomes -1, just below +0.0 at 0, and NaN gets a fixed place too, which keeps the
  // sort order consistent.
  return i < 0 ? i ^ std::numeric_limits<int64_t>::max() : i;
}

}  // namespace

// Strikes are matched as whole thousandths, 152.5 being 152500, so tiny floating-point differences
// do not split a call from its put. NaN becomes 0, and values beyond the int64 range are pinned to
// its ends because casting them would be undefined.
StrikeKey strike_key(double strike) {
  const double v = std::round(strike * 1000.0);
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string chain_underlying_text(std::string_view text) {
  // White space of any kind, as for a root: " SPY" pasted with a no-break space loads SPY.
  std::string out(core::trim_unicode_white(text.substr(0, text.find(':'))));
  // Only ASCII letters change; the bytes of multi-byte UTF-8 characters pass through untouched.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Clearing the expiry lets chain_expiry_index pick the new chain's first one, and clearing the
// request time makes a request due at once, even for the same underlying. The chosen contract is
// left alone; chain_open clears that itself.
void chain_set_underlying(OptionsChainState& s, std::string underlying) {
  s.underlying = std::move(underlying);
  s.expiry.reset();
  s.last_request_ns.reset();
}

void chain_open(OptionsChainState& s, std::string_view underlying) {
  // The command's underlying as it came (only the Load box upper-cases what is typed there);
  // an empty one leaves the box empty, where the body says what to type.
  s.edit = std::string(underlying);
  chain_set_underlying(s, std::string(underlying));
  s.contract.reset();
  s.open = true;
}

bool chain_request_due(const OptionsChainState& s, int64_t now_ns) {
  // Due when nothing was asked yet, when strictly more than the interval has passed, or when the
  // underlying differs from the one last asked for.
  return !s.last_request_ns || now_ns - *s.last_request_ns > kChainRequestEveryNs || s.underlying != s.last_requested;
}

bool chain_text_is_futures(std::string_view text) {
  return text.starts_with("/") || text.starts_with("./");
}

// The result is a view into the argument, so the caller's string must outlive it. Only the first
// colon splits: "CME:/ES" gives "/ES", and a text without a colon is kept whole.
std::string_view chain_root(std::string_view underlying) {
  if (const size_t colon = underlying.find(':'); colon != std::string_view::npos)
    underlying = underlying.substr(colon + 1);
  // White space of any kind: a root pasted with a no-break space still names the contract.
  return core::trim_unicode_white(underlying);
}

bool chain_request_step(OptionsChainState& s, int64_t now_ns) {
  if (!chain_request_due(s, now_ns)) return false;
  // A futures root ("/ES", "./ES", "CME:/ES") has no chain, so it is never asked for: the
  // body answers it with the futures message whatever the worker would say.
  if (s.underlying.empty() || chain_text_is_futures(chain_root(s.underlying))) return false;
  // Both fields are stamped only when true is returned, so the caller must then send the request;
  // otherwise the next try waits for the full interval.
  s.last_request_ns = now_ns;
  s.last_requested = s.underlying;
  return true;
}

// The futures test comes first and so wins over any error text. A null error_text means no answer
// yet, and only that loading message carries a false flag.
ChainMessage chain_message(std::string_view underlying, const std::string* error_text) {
  const std::string_view root = chain_root(underlying);
  const std::string r(root);
  if (chain_text_is_futures(root))
    return {"Schwab has no options chain for the futures contract " + r +
                ": its market-data service only serves chains for stocks, ETFs and indices.",
            true};
  if (error_text) {
    // The cases are told apart by the wording of the error, so these phrases must stay in step
    // with the code that produces it.
    if (error_text->find("HTTP 400") != std::string::npos || error_text->find("did not accept") != std::string::npos)
      return {"Schwab has no options chain for " + r + ": the ticker is unknown or has no listed options.", true};
    return {*error_text, true};
  }
  return {"Loading the " + std::string(underlying) + " options chain from Schwab...", false};
}

bool expiry_is_monthly(std::string_view date) {
  std::string_view rest = date;
  bool more = true;
  // Each declarator is evaluated before the next, so the three calls read year, month and day from
  // left to right.
  const auto y = next_date_field(rest, more), m = next_date_field(rest, more), d = next_date_field(rest, more);
  // The third Friday of a month always falls on the 15th to the 21st, so that range plus a weekday
  // test is enough.
  if (!y || !m || !d || *d < 15 || *d > 21 || *m < 1 || *m > 12) return false;
  const int64_t day = core::days_from_civil(*y, unsigned(*m), unsigned(*d));
  // Day 0 is Thursday 1970-01-01, so Fridays are the days where day + 6 divides by 7. 2025-01-17
  // is day 20105, and 20111 is 7 times 2873, so it is monthly. The second modulo keeps dates
  // before 1970 from giving a negative remainder.
  return ((day + 6) % 7 + 7) % 7 == 0;
}

std::string expiry_button_text(std::string_view date, int64_t days) {
  // Drops the year and its dash: "2025-01-17" with 3 days gives "01-17 M 3d". A text under five
  // characters is kept whole, as substr would throw past its end.
  std::string out(date.size() < 5 ? date : date.substr(5));
  out += expiry_is_monthly(date) ? " M " : " W ";
  out += std::to_string(days);
  out += 'd';
  return out;
}

// The choice is remembered as the expiry's text, not its index, so it survives a new snapshot in
// which the positions have moved. If it is gone, the first expiry is taken and stored.
std::optional<size_t> chain_expiry_index(OptionsChainState& s, const macro::ChainAnalysis& a) {
  if (a.expiries.empty()) {
    s.expiry.reset();
    return std::nullopt;
  }
  if (s.expiry)
    for (size_t i = 0; i < a.expiries.size(); ++i)
      if (a.expiries[i].expiry == *s.expiry) return i;
  s.expiry = a.expiries.front().expiry;
  return 0;
}

// Larger sums of call and put come first. Equal rows are not before each other, which is what
// keeps the insertion sort stable.
bool strike_rank_before(const StrikeRow& a, const StrikeRow& b, SortMode mode) {
  return total_key(metric(a.call, mode) + metric(a.put, mode)) > total_key(metric(b.call, mode) + metric(b.put, mode));
}

// The frame is reused: its lists are emptied first, so an early return leaves no rows from the
// last build, though spot and stale are already current. Its contract and symbol pointers refer to
// snap.
void chain_frame_build(ChainFrame& f, const macro::ChainSnapshot& snap, size_t expiry_index, uint32_t each_side,
                       RowFilter filter, SortMode mode, int64_t now_ms) {
  f.strikes.clear();
  f.rows.clear();
  f.visible.clear();
  f.atm = 0;
  f.spot = snap.analysis.spot;
  f.stale = now_ms - snap.chain.retrieved_at_ms > kChainStaleMs;
  if (expiry_index >= snap.analysis.expiries.size()) return;
  const std::string& expiry = snap.analysis.expiries[expiry_index].expiry;
  for (const macro::OptionContract& c : snap.chain.contracts) {
    if (c.expiry != expiry) continue;
    const StrikeKey key = strike_key(c.strike);
    // The search keeps strikes ascending and unique by key, so call and put meet in one row
    // whatever order the contracts come in.
    auto it = std::lower_bound(f.strikes.begin(), f.strikes.end(), key,
                               [](const StrikeRow& r, StrikeKey k) { return r.key < k; });
    if (it == f.strikes.end() || it->key != key) it = f.strikes.insert(it, StrikeRow{key, nullptr, nullptr});
    (c.call ? it->call : it->put) = &c;  // a later contract of the same key and side wins
  }
  const size_t n = f.strikes.size();
  if (n == 0) return;
  const double S = f.spot;
  int64_t best = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < n && n > 1; ++i) {
    // Distances are cut to whole thousandths and only a smaller one wins, so a tie goes to the
    // lower strike: with 100 and 105 and a spot of 102.5 both are 2500 and 100 is chosen. A NaN
    // spot makes each distance 0 and so picks the first strike.
    const double d = std::fabs(double(f.strikes[i].key) / 1000.0 - S) * 1000.0;
    int64_t di = 0;
    if (std::isnan(d))
      di = 0;
    else if (d >= 9.2233720368547758e18)
      di = std::numeric_limits<int64_t>::max();
    else
      di = static_cast<int64_t>(d);
    if (di < best) best = di, f.atm = i;
  }
  // The comparison avoids wrapping below zero in unsigned arithmetic. With atm 3 and 5 strikes
  // each side, lo is 0 and hi is 9 or n, whichever is smaller.
  const size_t lo = f.atm > each_side ? f.atm - each_side : 0;
  const size_t hi = std::min(n, f.atm + size_t(each_side) + 1);
  for (size_t i = lo; i < hi; ++i) {
    // ITM and OTM follow the call side: ITM keeps strikes below the price, OTM the rest.
    const double strike = double(f.strikes[i].key) / 1000.0;
    // The filter works inside the window and does not widen it to make up for dropped rows. With
    // strikes 95, 100 and 105 and a spot of 100, ITM keeps 95 and OTM keeps 100 and 105.
    if (filter == RowFilter::Itm && !contract_in_the_money(true, strike, S)) continue;
    if (filter == RowFilter::Otm && contract_in_the_money(true, strike, S)) continue;
    f.rows.push_back(uint32_t(i));
  }
  if (mode != SortMode::Strike && f.rows.size() > 1) {
    // Insertion sort: stable, no buffer, and the rows are at most 121.
    for (size_t i = 1; i < f.rows.size(); ++i) {
      // Only the row indices move. strikes stays in key order, so atm and the indices in rows
      // remain valid.
      const uint32_t r = f.rows[i];
      size_t j = i;
      while (j > 0 && strike_rank_before(f.strikes[r], f.strikes[f.rows[j - 1]], mode)) {
        f.rows[j] = f.rows[j - 1];
        --j;
      }
      f.rows[j] = r;
    }
  }
  // Done after sorting, so the symbols follow the screen from top to bottom and the limit in
  // chain_watch_update drops the lowest rows first.
  for (uint32_t r : f.rows) {
    if (f.strikes[r].call) f.visible.push_back(&f.strikes[r].call->symbol);
    if (f.strikes[r].put) f.visible.push_back(&f.strikes[r].put->symbol);
  }
}

// Returns true only when the list really changed, so the caller can act on changes alone. Order
// counts: the same symbols sorted differently are a change. The symbols are copied, so watched
// does not depend on the snapshot staying alive.
bool chain_watch_update(std::vector<std::string>& watched, std::span<const std::string* const> visible) {
  const size_t n = std::min(visible.size(), kStreamedContractsMax);
  bool same = n == watched.size();
  for (size_t i = 0; same && i < n; ++i) same = *visible[i] == watched[i];
  if (same) return false;
  watched.clear();
  for (size_t i = 0; i < n; ++i) watched.push_back(*visible[i]);
  return true;
}

// Starts from the fetched contract and replaces only what the live quote carries. rho has no live
// source here and stays as fetched, while close and the sizes come only from the live quote.
MergedQuote merge_quote(const macro::OptionContract& c, const feed_schwab::OptionQuote* live) {
  MergedQuote q;
  q.bid = c.bid, q.ask = c.ask, q.last = c.last, q.mark = c.mark, q.iv = c.volatility;
  q.delta = c.delta, q.gamma = c.gamma, q.theta = c.theta, q.vega = c.vega, q.rho = c.rho;
  q.volume = c.total_volume, q.open_interest = c.open_interest;
  if (!live) return q;
  q.live = true;
  const auto over = [&](std::optional<double>& v, int field) {
    // A field absent from the live quote must not erase the fetched value.
    if (auto x = live->field(field)) v = x;
  };
  over(q.bid, 2), over(q.ask, 3), over(q.last, 4), over(q.mark, 37), over(q.iv, 10);
  over(q.delta, 28), over(q.gamma, 29), over(q.theta, 30), over(q.vega, 31);
  if (auto v = live->field(8)) q.volume = *v;
  if (auto v = live->field(9)) q.open_interest = *v;
  q.close = live->field(7);
  q.bid_size = live->field(16);
  q.ask_size = live->field(17);
  q.quote_time_ms = live->field38;
  q.refreshed_ms = live->time_ms;
  return q;
}

// The column numbers are the contract with whoever draws the table, so a new column means changing
// both. Text goes straight into the caller's fixed buffers, and snprintf cuts whatever does not
// fit.
void contract_cells(const MergedQuote& q, CellTexts& out) {
  const auto put = [&](size_t col, const std::optional<double>& v, int decimals) {
    if (v)
      fixed_into(out[col].data(), out[col].size(), *v, decimals);
    else
      std::snprintf(out[col].data(), out[col].size(), "-");
  };
  put(0, q.bid, 2), put(1, q.ask, 2), put(2, q.last, 2), put(3, q.mark, 2);
  // The change needs the close, which only a live quote supplies: a mark of 2.50 over a close of
  // 2.10 gives "+0.40".
  if (q.live && q.close && q.mark)
    fixed_into(out[4].data(), out[4].size(), *q.mark - *q.close, 2, true);
  else
    std::snprintf(out[4].data(), out[4].size(), "n/a");
  fixed_into(out[5].data(), out[5].size(), q.volume, 0);
  fixed_into(out[6].data(), out[6].size(), q.open_interest, 0);
  put(7, q.iv, 1), put(8, q.delta, 3), put(9, q.gamma, 4), put(10, q.theta, 3), put(11, q.vega, 3);
  put(12, q.live ? q.bid_size : std::nullopt, 0);
  put(13, q.live ? q.ask_size : std::nullopt, 0);
}

// Volume is not capped here: live volume can pass the largest fetched volume and give a fraction
// above 1. largest_volume must not be 0, which rows_largest_volume ensures by starting at 1.
double heat_fraction(SortMode mode, const MergedQuote& q, double largest_volume) {
  switch (mode) {
    case SortMode::Volume:
      return q.volume / largest_volume;
    case SortMode::OpenInterest:
      return std::min(q.open_interest / 20000.0, 1.0);
    case SortMode::Iv:
      return q.iv ? std::min(*q.iv / 80.0, 1.0) : 0.0;
    default:
      return 0;
  }
}

// A fraction of 0.5 gives 80 and 1 gives 160. The upper limit is tested before the cast, since
// converting an out-of-range double to int is undefined.
int heat_intensity(double fraction) {
  const double v = fraction * 160.0;
  if (!(v > 0)) return 0;  // NaN too
  return v >= 255 ? 255 : int(v);
}

// The alpha within c is ignored. alpha must be 0 to 255 for the channels to fit a byte; a channel
// of 200 at alpha 80 becomes 63.
ChainRgba premultiplied(ChainRgba c, int alpha) {
  const auto ch = [&](uint8_t v) { return uint8_t(std::lround(double(v) * alpha / 255.0)); };
  return {ch(c.r), ch(c.g), ch(c.b), uint8_t(alpha)};
}

// Both tests are strict, so a strike equal to the spot is in the money for neither side, and a NaN
// spot gives false for both.
bool contract_in_the_money(bool call, double strike, double spot) {
  return call ? strike < spot : spot < strike;
}

// A live quote is judged by its own refresh time, so it can be stale in a fresh chain and fresh in
// a stale one.
bool contract_stale(const MergedQuote& q, bool chain_stale, int64_t now_ms) {
  return q.live ? now_ms - q.refreshed_ms > kLiveQuoteStaleMs : chain_stale;
}

double rows_largest_volume(const ChainFrame& f) {
  double best = 1.0;
  const auto see = [&](const macro::OptionContract* c) {
    if (!c) return;
    if (c->total_volume > best) best = c->total_volume;  // NaN never wins
  };
  for (uint32_t r : f.rows) see(f.strikes[r].call), see(f.strikes[r].put);
  return best;
}

std::string separator_text(double spot) {
  // The escaped bytes are a UTF-8 triangle. A hex escape takes in every hex digit after it, so the
  // space behind it has to stay.
  return "\xe2\x96\xb6 underlying " + fixed(spot, 2);
}

// Returns a position in rows, not in strikes. There is none when every row lies below the spot, as
// under the ITM filter.
std::optional<size_t> separator_row(const ChainFrame& f, SortMode mode) {
  if (mode != SortMode::Strike) return std::nullopt;
  for (size_t i = 0; i < f.rows.size(); ++i)
    if (double(f.strikes[f.rows[i]].key) / 1000.0 >= f.spot) return i;  // NaN spot: never
  return std::nullopt;
}

std::string strike_text(StrikeKey key) {
  return shortest(double(key) / 1000.0);
}

// A time in the future counts as 0 s. Seconds are used up to 89,999 ms ("89 s ago"), and from
// 90,000 ms whole minutes are shown, starting at "1 min ago".
std::string age_text(int64_t now_ms, int64_t t_ms) {
  const int64_t d = now_ms - t_ms;
  const int64_t m = std::max<int64_t>(d, 0);
  return d > 89'999 ? std::to_string(m / 60'000) + " min ago" : std::to_string(m / 1000) + " s ago";
}

std::string chain_heading(const macro::ChainSnapshot& snap, const feed_schwab::SchwabStatus& status, int64_t now_ms) {
  // An open stream is not enough: at least one option quote must have arrived before the heading
  // says rows update live.
  const bool live = status.connection == feed_schwab::SchwabConnection::Streaming && !status.option_quotes.empty();
  const char* kind = status.delayed == 0   ? "real-time (as Schwab flagged the stream)"
                     : status.delayed == 1 ? "DELAYED (as Schwab flagged the stream)"
                                           : "real-time/delayed flag: not in the chain reply";
  return "Source: Schwab options chain fetched " + age_text(now_ms, snap.chain.retrieved_at_ms) + " (" +
         fixed(snap.chain.elapsed_ms, 0) + " ms)" +
         (live ? " \xc2\xb7 visible rows update live" : " \xc2\xb7 refreshed every 20 s") + " \xc2\xb7 " + kind +
         " \xc2\xb7 underlying " + fixed(snap.analysis.spot, 2);
}

std::pair<std::string, std::string> expiry_summary_lines(const macro::ExpiryStats& e, double spot) {
  // The ratio needs call volume above zero, else "-" stands in for a division by zero. 1500 puts
  // over 1000 calls gives "1.50".
  const std::string pc_vol = e.call_volume > 0 ? fixed(e.put_volume / e.call_volume, 2) : "-";
  const std::string pc_oi = e.call_open_interest > 0 ? fixed(e.put_open_interest / e.call_open_interest, 2) : "-";
  std::string first = "Calls vol " + fixed(e.call_volume, 0) + " OI " + fixed(e.call_open_interest, 0) +
                      " \xc2\xb7 Puts vol " + fixed(e.put_volume, 0) + " OI " + fixed(e.put_open_interest, 0) +
                      " \xc2\xb7 P/C vol " + pc_vol + " OI " + pc_oi;
  const std::string straddle =
      e.straddle ? "straddle " + fixed(*e.straddle, 2) + " (" + fixed(*e.straddle / spot * 100.0, 1) + "%)"
                 : "straddle n/a";
  const std::string sigma = e.one_sigma_move ? "\xc2\xb1" + fixed(*e.one_sigma_move, 2) : "n/a";
  std::string second = "Expected move: " + straddle + " \xc2\xb7 1\xcf\x83 " + sigma + " \xc2\xb7 ATM IV " +
                       opt_fixed(e.atm_iv, 1) + "%";
  return {std::move(first), std::move(second)};
}

std::string greeks_line(const macro::ChainAnalysis& a) {
  using K = macro::CheckKind;
  // The checks array is indexed by CheckKind, so the enumerators must match its layout. The
  // contract count in the text is that of the price check alone.
  const auto med = [&](K k) { return a.checks[size_t(k)].median_abs; };
  return "Schwab Greeks vs Black-Scholes at Schwab's IV (" + std::to_string(a.checks[size_t(K::Price)].count) +
         " contracts, rate " + fixed(a.rate_used, 2) + "% " + a.rate_source + "): median |diff| delta " +
         fixed(med(K::Delta), 4) + ", gamma " + fixed(med(K::Gamma), 5) + ", vega " + fixed(med(K::Vega), 4) +
         ", theta " + fixed(med(K::Theta), 4) + "; model price vs mid " + fixed(med(K::Price), 3);
}

std::vector<std::string> chain_hover_card_lines(const std::string& symbol, const MergedQuote& q, int64_t chain_fetch_ms,
                                                int64_t now_ms) {
  std::vector<std::string> out;
  out.push_back(contract_title(symbol));
  out.push_back("bid " + opt_fixed(q.bid, 2) + " / ask " + opt_fixed(q.ask, 2) + " / last " + opt_fixed(q.last, 2) +
                " / mark " + opt_fixed(q.mark, 2));
  out.push_back("volume " + fixed(q.volume, 0) + ", open interest " + fixed(q.open_interest, 0) + ", IV " +
                opt_fixed(q.iv, 2) + "%");
  out.push_back("delta " + opt_fixed(q.delta, 4) + " gamma " + opt_fixed(q.gamma, 5) + " theta " +
                opt_fixed(q.theta, 4) + " vega " + opt_fixed(q.vega, 4) + " rho " + opt_fixed(q.rho, 4));
  // Without a live quote time the card falls back to the age of the chain fetch, even if live
  // fields were merged in.
  if (q.live && q.quote_time_ms > 0)
    out.push_back("quote time " + age_text(now_ms, q.quote_time_ms) + " (live)");
  else
    out.push_back("from the chain fetched " + age_text(now_ms, chain_fetch_ms));
  out.push_back("Click: open this contract as a chart. Right-click: favourite.");
  return out;
}

// Both lists share one limit. Favourites come first in the set's order, and recent contracts get
// only the places left over.
std::vector<std::string> contract_buttons(const std::vector<std::string>& recent,
                                          const std::set<std::string>& favourites) {
  std::vector<std::string> out;
  for (const std::string& f : favourites) {
    if (out.size() == kContractButtonsMax) return out;
    out.push_back(f);
  }
  for (const std::string& r : recent) {
    if (out.size() == kContractButtonsMax) return out;
    out.push_back(r);
  }
  return out;
}

void payoff_default_strikes(OptionsChainState& s, double spot) {
  // Zero marks a strike not yet chosen. The pair is kept only if both are set; otherwise both are
  // replaced, for example by 490 and 510 at a spot of 500.
  if (s.lower != 0.0 && s.upper != 0.0) return;
  s.lower = std::round(0.98 * spot);  // std::round: halves away from zero
  s.upper = std::round(1.02 * spot);
}

std::string payoff_text(const macro::OptionStrategy& st) {
  std::string be;
  for (double b : st.break_evens) {
    if (!be.empty()) be += ", ";
    be += fixed(b, 2);
  }
  if (be.empty()) be = "none";
  // The cost of one contract is the model value as computed, not rounded: the figure a
  // trader can compare digit for digit with the pricing behind the card.
  const double contract = st.value_now * 100.0;
  const std::string per_contract =
      std::isfinite(contract) ? (std::signbit(contract) ? "" : "+") + shortest(contract) : fixed(contract, 0, true);
  return st.label + ": cost " + fixed(st.value_now, 2, true) + "/share (" + per_contract + "/contract), max gain " +
         fixed(st.max_pnl, 2) + ", max loss " + fixed(st.min_pnl, 2) + " (spot -20%..+20%), breakevens " + be +
         ". Black-Scholes at Schwab's recorded smile; model values, not quotes.";
}

// The returned reference points into s and changes with the next rebuild, so it should not be kept
// across calls.
const PayoffCache& payoff_card(OptionsChainState& s, const macro::ChainSnapshot& snap, size_t expiry_index) {
  PayoffCache& c = s.payoff;
  // The fetch time is compared along with the address because a new snapshot may be allocated
  // where an old one was freed.
  if (c.valid && c.chain == &snap && c.fetched_ms == snap.chain.retrieved_at_ms && c.preset == s.preset &&
      c.lower == s.lower && c.upper == s.upper && c.expiry == expiry_index)
    return c;
  c.valid = true, c.chain = &snap, c.fetched_ms = snap.chain.retrieved_at_ms, c.preset = s.preset, c.lower = s.lower,
  c.upper = s.upper, c.expiry = expiry_index;
  // The calendar's far leg is the next expiry; after the last there is none, so no strategy.
  c.strategy = macro::option_strategy_build(snap.analysis, uint8_t(std::min<uint64_t>(s.preset, 4)), s.lower, s.upper,
                                            expiry_index, expiry_index + 1);
  // A curve needs two points to make a line. The failure is cached like a result, so it is not
  // computed again until an input changes.
  if (!c.strategy || c.strategy->curve.size() < 2) {
    c.strategy.reset();
    c.text = kNoProfileText;
  } else {
    c.text = payoff_text(*c.strategy);
  }
  return c;
}

void payoff_strike_click(OptionsChainState& s, double strike) {
  // The first click fills an unset lower strike; once that is set, each further click moves the
  // upper one.
  if (s.lower == 0.0)
    s.lower = strike;
  else
    s.upper = strike;
}

// A change of either part gives another key: "SPY" with "2025-01-17" makes "SPY/2025-01-17".
std::string chain_scroll_key(std::string_view underlying, std::string_view expiry) {
  std::string k(underlying);
  k += '/';
  k += expiry;
  return k;
}

}  // namespace qx::app
