/*
 * Sorts single option prints into sweeps, blocks and unusual volume, and turns the results into
 * events with a title and a JSON body. OptionsFlow::add_print_into holds the state: premium totals
 * per underlying, and volume, open interest and recent prints per contract, all dropped when a
 * print falls on another day. It relies on prints coming in time order. The records it gives can
 * be handed to flow_print_event_into, while flow_balance_event words the call and put totals of a
 * day. The text helpers write numbers into stack buffers and append them in one piece.
 */
#include "fund/sources/flow.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/json.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr uint8_t kSource = 77;
constexpr uint8_t kOptions = 14;

int64_t floor_day(int64_t t) {
  // Division rounds toward zero, so a time before 1970 with a remainder is moved down one more: -1
  // ns belongs to day -1, not day 0.
  return t / kDayNs - (t % kDayNs != 0 && t < 0 ? 1 : 0);
}

// Half away from zero, saturating at both ends; not-a-number gives 0.
int64_t round_sat(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // The bounds are tested before the cast because converting a double outside the 64-bit range is
  // undefined. The upper test includes equality, as 2^63 itself does not fit.
  if (r >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// Room for any double in fixed notation with up to nine decimals.
constexpr size_t kFixedRoom = 512;

// v with `decimals` decimals as std::to_chars writes it in fixed notation, "0" where that
// fails. Values whose scaled magnitude stays under 2^52 are rounded here from the exact
// product v * 10^decimals (ties to even, as to_chars rounds the exact binary value);
// the rest go to to_chars.
char* fixed_to(char* buf, double v, int decimals) {
  static constexpr double kPow[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (decimals >= 0 && decimals <= 9 && std::isfinite(v)) {
    const double p = kPow[decimals];
    const double hi = v * p;
    if (std::fabs(hi) < 4503599627370496.0) {
      uint64_t n = 0;
      // Below a quarter the result rounds to zero anyway, so n stays 0 and the exact product is
      // not needed.
      if (std::fabs(hi) >= 0.25) {
        // hi + lo is the exact product: p has at most 21 significant bits.
#if defined(__FMA__)
        const double lo = std::fma(v, p, -hi);
#else
        // Without a fused multiply-add, v is split by 2^27 + 1 into two short halves whose
        // products with p are exact, and lo recovers what rounding took from hi. The order of
        // these operations matters: algebraic simplification by the compiler would turn lo into
        // zero.
        const double c = 134217729.0 * v;
        const double v_hi = c - (c - v), v_lo = v - v_hi;
        const double a = v_hi * p, b = v_lo * p;
        const double lo = (a - (a + b)) + b;
#endif
        // hi may look like a tie when the exact product is not one; lo then tells which side it
        // lies on. For 0.15 with one decimal, hi is 1.5 and rounds to 2, but the stored 0.15 is
        // slightly too small, so lo is negative and r goes back to 1, giving "0.1".
        double r = std::nearbyint(hi);
        const double f = hi - r;
        if (f == 0.5 && lo > 0) r += 1;
        if (f == -0.5 && lo < 0) r -= 1;
        n = static_cast<uint64_t>(std::fabs(r));
      }
      // The digits of n, at least one more than the decimals (zeros in front).
      char digits[24];
      char* d = digits + sizeof digits;
      // Padding with zeros keeps at least one digit before the point: n = 5 with two decimals
      // becomes "005" and is written as "0.05".
      do {
        *--d = static_cast<char>('0' + n % 10);
        n /= 10;
      } while (n != 0 || digits + sizeof digits - d <= decimals);
      const size_t whole = static_cast<size_t>(digits + sizeof digits - d) - static_cast<size_t>(decimals);
      char* out = buf;
      // The sign comes from v and not from the rounded digits, so -0.001 with two decimals reads
      // "-0.00", just as std::to_chars would write it.
      if (std::signbit(v)) *out++ = '-';
      out = std::copy_n(d, whole, out);
      if (decimals > 0) {
        *out++ = '.';
        out = std::copy_n(d + whole, decimals, out);
      }
      return out;
    }
  }
  const auto r = std::to_chars(buf, buf + kFixedRoom, v, std::chars_format::fixed, decimals);
  if (r.ec == std::errc()) return r.ptr;
  buf[0] = '0';
  return buf + 1;
}

std::string fixed(double v, int decimals) {
  char buf[kFixedRoom];
  return std::string(buf, fixed_to(buf, v, decimals));
}

std::string_view right_text(OptionRight r) {
  return r == OptionRight::Put ? "put" : "call";
}

core::FundEvent options_event(int64_t now_ns, std::string_view underlying) {
  core::FundEvent e;
  // Starts with no figures at all; the callers fill in the time, id, actual value, importance and
  // series.
  e.actual = e.expected = e.before = e.revised_before = core::kFundNone;
  e.fetched_ns = now_ns;
  e.known_ns = now_ns;
  e.subject_key = core::ticker_key_u64(underlying);
  e.country = 840;
  set_currency(e, "USD");
  e.source = kSource;
  e.kind = kOptions;
  e.subject_kind = 3;
  e.unit = 10;
  e.exp10 = -2;
  e.flags = 0x0082;
  for (auto& s : e.value_sources) s = kSource;
  return e;
}

std::optional<uint32_t> label_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  return small_decimal(s, 9);
}

}  // namespace

std::string_view print_side_text(PrintSide s) {
  switch (s) {
    case PrintSide::Buy:
      return "buy";
    case PrintSide::Sell:
      return "sell";
    default:
      return "unknown";
  }
}

std::string_view flow_class_label(FlowClass c) {
  switch (c) {
    case FlowClass::Unusual:
      return "unusual volume";
    case FlowClass::Sweep:
      return "sweep";
    case FlowClass::Block:
      return "block";
    default:
      return "balance";
  }
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    // The exclusive-or comes before the multiplication, as FNV-1a requires; swapping the two gives
    // different hashes.
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

size_t ContractKeyHash::operator()(const ContractKey& k) const {
  // The factor 31 makes the two texts count differently, so equal texts do not cancel out and
  // swapped ones do not collide by design.
  uint64_t h = fnv1a64(k.underlying) ^ (fnv1a64(k.expiry) * 31);
  h ^= static_cast<uint64_t>(k.strike_milli) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h ^ static_cast<uint64_t>(k.right));
}

int64_t strike_milli_of(double strike) {
  // Whole thousandths let strikes be compared and hashed as integers: 17.5 becomes 17500.
  return round_sat(strike * 1000.0);
}

void append_fixed(std::string& out, double v, int decimals) {
  char buf[kFixedRoom];
  out.append(buf, static_cast<size_t>(fixed_to(buf, v, decimals) - buf));
}

namespace {

// The strike's text at `out`: at most 32 bytes, as the strike is within the 64-bit range.
char* strike_to(char* out, int64_t strike_milli) {
  // Whole strikes skip floating point: 150000 gives "150". Others are written with three decimals
  // and lose their trailing zeros, so 2500 goes from "2.500" to "2.5".
  if (strike_milli % 1000 == 0) return std::to_chars(out, out + 24, strike_milli / 1000).ptr;
  char* end = fixed_to(out, static_cast<double>(strike_milli) / 1000.0, 3);
  while (end > out && end[-1] == '0') --end;
  if (end > out && end[-1] == '.') --end;
  return end;
}

}  // namespace

void append_strike_text(std::string& out, int64_t strike_milli) {
  char buf[kFixedRoom];
  out.append(buf, static_cast<size_t>(strike_to(buf, strike_milli) - buf));
}

std::string strike_text(int64_t strike_milli) {
  std::string s;
  append_strike_text(s, strike_milli);
  return s;
}

void append_expiry_label(std::string& out, std::string_view expiry) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const size_t a = expiry.find('-');
  const size_t b = a == std::string_view::npos ? a : expiry.find('-', a + 1);
  // "2026-01-16" becomes "16 Jan 2026". A text without two dashes, or with an unreadable day or
  // month, is appended unchanged, so a label is never lost.
  if (b == std::string_view::npos) return void(out += expiry);
  size_t c = expiry.find('-', b + 1);
  const std::string_view year = expiry.substr(0, a);
  const auto month = label_number(expiry.substr(a + 1, b - a - 1));
  const auto day = label_number(expiry.substr(b + 1, c == std::string_view::npos ? c : c - b - 1));
  // The month must be within 1 to 12 because it indexes kMonths below.
  if (!month || !day || *month < 1 || *month > 12) return void(out += expiry);
  append_uint(out, *day);
  out += ' ';
  out += kMonths[*month - 1];
  out += ' ';
  out += year;
}

std::string expiry_label(std::string_view expiry) {
  std::string s;
  append_expiry_label(s, expiry);
  return s;
}

void append_contract_label(std::string& out, std::string_view underlying, int64_t strike_milli, OptionRight right,
                           std::string_view expiry) {
  out += underlying;
  out += ' ';
  append_strike_text(out, strike_milli);
  out += ' ';
  out += right_text(right);
  out += ' ';
  append_expiry_label(out, expiry);
}

std::string contract_label(std::string_view underlying, int64_t strike_milli, OptionRight right,
                           std::string_view expiry) {
  std::string s;
  append_contract_label(s, underlying, strike_milli, right, expiry);
  return s;
}

namespace {

// The short money text at `out`: at most kFixedRoom + 2 bytes.
char* money_to(char* out, double v) {
  const double a = std::fabs(v);
  char suffix = 0;
  double x = v;
  // The size is judged by magnitude, so negative amounts get the same suffixes as positive ones.
  if (a >= 1e9) {
    suffix = 'B';
    x = v / 1e9;
  } else if (a >= 1e6) {
    suffix = 'M';
    x = v / 1e6;
  } else if (a >= 1000) {
    suffix = 'k';
    x = v / 1000;
  }
  *out++ = '$';
  char* end = nullptr;
  // Amounts without a suffix and scaled ones from 100 up have no decimals: 250,000 gives "$250k".
  // Smaller scaled ones have one, with ".0" cut off: 2,000,000 gives "$2M" and 1,250,000 gives
  // "$1.2M", the tie going to the even digit.
  if (suffix == 0 || std::fabs(x) >= 100) {
    end = fixed_to(out, x, 0);
  } else {
    end = fixed_to(out, x, 1);
    if (end - out >= 2 && end[-2] == '.' && end[-1] == '0') end -= 2;
  }
  if (suffix != 0) *end++ = suffix;
  return end;
}

}  // namespace

void append_money_short(std::string& out, double v) {
  char buf[kFixedRoom + 2];
  out.append(buf, static_cast<size_t>(money_to(buf, v) - buf));
}

namespace {

// A run of the event's texts written into a stack buffer and appended in one piece; its
// room holds any run below (at most two fixed-notation numbers, strike, integers, labels).
struct Chars {
  char buf[4 * kFixedRoom];
  char* p = buf;
  // No put checks the room left, so what is written between two flushes must fit the buffer. Texts
  // of open length, such as the underlying and the expiry, therefore go straight to the output
  // string.
  void put(std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  void put(char c) { *p++ = c; }
  void put_int(int64_t v) { p = std::to_chars(p, p + 24, v).ptr; }
  void put_uint(uint64_t v) { p = std::to_chars(p, p + 24, v).ptr; }
  void flush_to(std::string& out) {
    out.append(buf, static_cast<size_t>(p - buf));
    p = buf;
  }
};

}  // namespace

std::string format_money_short(double v) {
  std::string s;
  append_money_short(s, v);
  return s;
}

std::vector<FlowPrint> OptionsFlow::add_print(const OptionsPrint& p) {
  std::vector<FlowPrint> out;
  add_print_into(p, out);
  return out;
}

void OptionsFlow::add_print_into(const OptionsPrint& p, std::vector<FlowPrint>& out) {
  // Cleared before the checks, so a print that is ignored leaves an empty list rather than the
  // records of the print before.
  out.clear();
  // Written as a negation so that a not-a-number price is refused too. Positive contracts and a
  // non-zero multiplier also keep the divisions below away from zero.
  if (p.contracts <= 0 || !(p.price >= 0) || p.multiplier == 0) return;
  // 100 contracts at 2.50 with a multiplier of 100 make a premium of 25,000.
  const double premium = p.price * static_cast<double>(p.contracts) * static_cast<double>(p.multiplier);
  const int64_t d = floor_day(p.time_ns);
  // Any change of day clears the state, a step backwards included, so a late print from yesterday
  // would also wipe today's volumes.
  if (day_ != d) {
    day_ = d;
    contracts_.clear();
    contract_order_.clear();
    underlying_totals_.clear();
  }
  // Totals are kept per underlying, apart from the contracts, so they still include the premium of
  // contracts pushed out below.
  CallsPuts& totals = underlying_totals_[p.underlying];
  (p.right == OptionRight::Put ? totals.puts : totals.calls) += premium;

  ContractKey key{p.underlying, p.expiry, strike_milli_of(p.strike), p.right};
  auto it = contracts_.find(key);
  if (it == contracts_.end()) {
    // The contract first seen longest ago goes, however active it is, and takes its volume, window
    // and flag along; if it trades again it starts from nothing. The map and the queue must change
    // together, or the front of the queue would name a contract that is no longer stored.
    if (contract_order_.size() >= max_contracts && !contract_order_.empty()) {
      contracts_.erase(contract_order_.front());
      contract_order_.pop_front();
    }
    contract_order_.push_back(key);
    it = contracts_.emplace(key, ContractStats{}).first;
  }
  ContractStats& st = it->second;
  // The builtin stores the wrapped sum when it overflows, so that value is replaced by the maximum
  // at once.
  if (__builtin_add_overflow(st.volume, p.contracts, &st.volume)) st.volume = std::numeric_limits<int64_t>::max();
  // A print without open interest keeps the figure last reported for the contract.
  if (p.open_interest) st.open_interest = p.open_interest;

  // Fills in what all classes share. st.volume already includes the current print when this runs.
  const auto record = [&](FlowClass cls, int64_t contracts, double prem, double price, uint64_t exchanges) {
    FlowPrint r;
    r.open_interest = st.open_interest;
    r.underlying = key.underlying;
    r.expiry = key.expiry;
    r.strike_milli = key.strike_milli;
    r.right = key.right;
    r.time_ns = p.time_ns;
    r.contracts = contracts;
    r.premium = prem;
    r.price = price;
    r.volume = st.volume;
    r.exchanges = exchanges;
    r.side = p.side;
    r.cls = cls;
    out.push_back(std::move(r));
  };

  bool swept = false;
  // Without an exchange a print can neither form a sweep nor count toward a later one, but the
  // block and unusual checks still apply.
  if (p.exchange) {
    const uint64_t own = fnv1a64(*p.exchange);
    while (!st.window.empty() && p.time_ns - st.window.front().time_ns > sweep_window_ns) st.window.pop_front();
    std::vector<uint64_t>& seen = seen_exchanges_;
    // Starts with the current print's exchange, so seen holds distinct exchanges only and its size
    // can be compared with the minimum. The vector is a member so that its memory is reused from
    // print to print.
    seen.assign(1, own);
    int64_t total_contracts = p.contracts;
    double total_premium = premium;
    for (const RecentPrint& r : st.window) {
      // A sweep is built from one side; prints of other sides stay in the window for a sweep of
      // their own.
      if (r.side != p.side) continue;
      if (__builtin_add_overflow(total_contracts, r.contracts, &total_contracts))
        total_contracts = std::numeric_limits<int64_t>::max();
      total_premium += r.premium;
      bool known = false;
      for (uint64_t h : seen) known = known || h == r.exchange_hash;
      if (!known) seen.push_back(r.exchange_hash);
    }
    if (seen.size() >= sweep_min_exchanges) {
      const double denom = static_cast<double>(total_contracts) * static_cast<double>(p.multiplier);
      // The price is the average weighted by contracts: 10 at 2.00 and 30 at 2.40 with a
      // multiplier of 100 give 9,200 / 4,000 = 2.30.
      const double price = total_contracts > 0 ? total_premium / denom : p.price;
      record(FlowClass::Sweep, total_contracts, total_premium, price, seen.size());
      // The prints just reported leave the window, and the current one is never added, so the same
      // contracts are not counted in a second sweep.
      std::erase_if(st.window, [&](const RecentPrint& r) { return r.side == p.side; });
      swept = true;
    } else {
      st.window.push_back({p.time_ns, own, p.contracts, premium, p.side, p.price});
    }
  }
  // Either size or premium is enough for a block. A print that completed a sweep is not reported
  // as a block as well.
  if (!swept && (p.contracts >= block_min_contracts || premium >= block_min_premium))
    record(FlowClass::Block, p.contracts, premium,
           premium / (static_cast<double>(p.contracts) * static_cast<double>(p.multiplier)), 1);
  // Reported once per contract until its state is dropped, and not at all while open interest is
  // unknown or zero. With a ratio of 2 and an open interest of 500, a volume of 1,000 qualifies if
  // it also reaches the minimum. This check does not depend on the ones above, so one print can
  // give two records.
  if (!st.unusual_flagged && st.open_interest && *st.open_interest > 0 && st.volume >= unusual_min_volume &&
      static_cast<double>(st.volume) >= static_cast<double>(*st.open_interest) * unusual_oi_ratio) {
    st.unusual_flagged = true;
    record(FlowClass::Unusual, st.volume, premium,
           premium / (static_cast<double>(p.multiplier) * static_cast<double>(st.volume)), 1);
  }
}

void flow_print_event_into(const FlowPrint& p, int64_t now_ns, FlowEvent& out) {
  std::string& title = out.title;
  std::string& b = out.body;
  title.clear();
  b.clear();
  append_contract_label(title, p.underlying, p.strike_milli, p.right, p.expiry);
  core::FundEvent e = options_event(now_ns, p.underlying);
  e.time_ns = p.time_ns;
  // The event's key goes through the body's buffer before the body is written.
  Chars c;
  // The key is made of the class, contract label, time, contracts, side and exchange count. now_ns
  // is left out, so building the same record again later gives the same key text. It has to be
  // built while the title still holds nothing but the label.
  c.put_int(static_cast<int>(p.cls));
  c.put('|');
  c.flush_to(b);
  b += title;
  c.put('|');
  c.put_int(p.time_ns);
  c.put('|');
  c.put_int(p.contracts);
  c.put('|');
  c.put(print_side_text(p.side));
  c.put('|');
  c.put_uint(p.exchanges);
  c.flush_to(b);
  e.id = core::fund_event_id(kSource, kOptions, b);
  b.clear();
  // Stored in cents, matching the exponent of -2: a premium of 25,000 becomes 2,500,000.
  e.actual = round_sat(p.premium * 100.0);
  e.importance = p.premium >= 1'000'000 ? 3 : p.premium >= 250'000 ? 2 : 1;
  e.series = static_cast<uint32_t>(p.cls);
  out.event = e;
  c.put('\n');
  c.put(flow_class_label(p.cls));
  c.put(": ");
  c.put_int(p.contracts);
  c.put(" contracts, ");
  // money_to writes straight into the run at c.p and returns the new end, which must be stored
  // back or the next put would overwrite the amount.
  c.p = money_to(c.p, p.premium);
  c.put(p.side == PrintSide::Buy ? ", bought" : p.side == PrintSide::Sell ? ", sold" : "");
  c.flush_to(title);
  // json_write_string appends to b directly, so c must be empty here and is flushed only after the
  // texts; otherwise the members would come out in the wrong order.
  b += "{\"underlying\":";
  core::json_write_string(b, p.underlying);
  b += ",\"expiry\":";
  core::json_write_string(b, p.expiry);
  c.put(",\"strike\":");
  c.p = strike_to(c.p, p.strike_milli);
  c.put(",\"right\":\"");
  c.put(right_text(p.right));
  c.put("\",\"side\":\"");
  c.put(print_side_text(p.side));
  c.put("\",\"contracts\":");
  c.put_int(p.contracts);
  c.put(",\"price\":");
  c.p = fixed_to(c.p, p.price, 4);
  c.put(",\"premium\":");
  c.p = fixed_to(c.p, p.premium, 2);
  c.put(",\"volume\":");
  c.put_int(p.volume);
  c.put(",\"open_interest\":");
  // An unknown open interest is written as null, which keeps it apart from a real zero and leaves
  // the member in place.
  if (p.open_interest)
    c.put_int(*p.open_interest);
  else
    c.put("null");
  c.put(",\"exchanges\":");
  c.put_uint(p.exchanges);
  c.put('}');
  c.flush_to(b);
}

FlowEvent flow_print_event(const FlowPrint& p, int64_t now_ns) {
  FlowEvent out;
  flow_print_event_into(p, now_ns, out);
  return out;
}

FlowEvent flow_balance_event(const BalanceRow& row, int64_t day_time_ns, int64_t now_ns) {
  FlowEvent out;
  const int64_t day = floor_day(day_time_ns);
  core::FundEvent e = options_event(now_ns, row.underlying);
  // The event is set to the start of its day, and its key holds just the underlying and the day
  // number, so later balances of the same day share one key text.
  e.time_ns = day * kDayNs;
  e.id = core::fund_event_id(kSource, kOptions, "balance|" + row.underlying + "|" + std::to_string(day));
  // Signed cents, positive when calls lead: calls of 3,000,000 against puts of 1,000,000 give
  // 200,000,000.
  e.actual = round_sat((row.calls - row.puts) * 100.0);
  e.importance = 1;
  e.series = 4;
  out.event = e;
  // One side must exceed the other by more than a quarter: 126 against 100 leans, 125 against 100
  // is about even, and so are two zeros.
  const std::string_view lean = row.calls > 1.25 * row.puts   ? "more calls than puts"
                                : row.puts > 1.25 * row.calls ? "more puts than calls"
                                                              : "calls and puts about even";
  out.title = row.underlying + "\ncall and put premium today: calls " + format_money_short(row.calls) + ", puts " +
              format_money_short(row.puts) + " (" + std::string(lean) + ")";
  out.body = "{\"underlying\":";
  core::json_write_string(out.body, row.underlying);
  out.body += ",\"calls\":" + fixed(row.calls, 2) + ",\"puts\":" + fixed(row.puts, 2) + "}";
  return out;
}

}  // namespace qx::fund
