#include "fund/sources/flow.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/json.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr uint8_t kSource = 77;
constexpr uint8_t kOptions = 14;

int64_t floor_day(int64_t t) {
  return t / kDayNs - (t % kDayNs != 0 && t < 0 ? 1 : 0);
}

// Half away from zero, saturating at both ends; not-a-number gives 0.
int64_t round_sat(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string fixed(double v, int decimals) {
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string_view right_text(OptionRight r) {
  return r == OptionRight::Put ? "put" : "call";
}

core::FundEvent options_event(int64_t now_ns, std::string_view underlying) {
  core::FundEvent e;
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
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

size_t ContractKeyHash::operator()(const ContractKey& k) const {
  uint64_t h = fnv1a64(k.underlying) ^ (fnv1a64(k.expiry) * 31);
  h ^= static_cast<uint64_t>(k.strike_milli) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h ^ static_cast<uint64_t>(k.right));
}

int64_t strike_milli_of(double strike) {
  return round_sat(strike * 1000.0);
}

std::string strike_text(int64_t strike_milli) {
  if (strike_milli % 1000 == 0) return std::to_string(strike_milli / 1000);
  std::string s = fixed(static_cast<double>(strike_milli) / 1000.0, 3);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string expiry_label(std::string_view expiry) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const size_t a = expiry.find('-');
  if (a == std::string_view::npos) return std::string(expiry);
  const size_t b = expiry.find('-', a + 1);
  if (b == std::string_view::npos) return std::string(expiry);
  size_t c = expiry.find('-', b + 1);
  const std::string_view year = expiry.substr(0, a);
  const auto month = label_number(expiry.substr(a + 1, b - a - 1));
  const auto day = label_number(expiry.substr(b + 1, c == std::string_view::npos ? c : c - b - 1));
  if (!month || !day || *month < 1 || *month > 12) return std::string(expiry);
  return std::to_string(*day) + " " + std::string(kMonths[*month - 1]) + " " + std::string(year);
}

std::string contract_label(std::string_view underlying, int64_t strike_milli, OptionRight right,
                           std::string_view expiry) {
  return std::string(underlying) + " " + strike_text(strike_milli) + " " + std::string(right_text(right)) + " " +
         expiry_label(expiry);
}

std::string format_money_short(double v) {
  const double a = std::fabs(v);
  std::string_view suffix;
  double x = v;
  if (a >= 1e9) {
    suffix = "B";
    x = v / 1e9;
  } else if (a >= 1e6) {
    suffix = "M";
    x = v / 1e6;
  } else if (a >= 1000) {
    suffix = "k";
    x = v / 1000;
  }
  std::string n;
  if (suffix.empty() || std::fabs(x) >= 100) {
    n = fixed(x, 0);
  } else {
    n = fixed(x, 1);
    if (n.ends_with(".0")) n.resize(n.size() - 2);
  }
  return "$" + n + std::string(suffix);
}

std::vector<FlowPrint> OptionsFlow::add_print(const OptionsPrint& p) {
  std::vector<FlowPrint> out;
  if (p.contracts <= 0 || !(p.price >= 0) || p.multiplier == 0) return out;
  const double premium = p.price * static_cast<double>(p.contracts) * static_cast<double>(p.multiplier);
  const int64_t d = floor_day(p.time_ns);
  if (day_ != d) {
    day_ = d;
    contracts_.clear();
    contract_order_.clear();
    underlying_totals_.clear();
  }
  CallsPuts& totals = underlying_totals_[p.underlying];
  (p.right == OptionRight::Put ? totals.puts : totals.calls) += premium;

  ContractKey key{p.underlying, p.expiry, strike_milli_of(p.strike), p.right};
  auto it = contracts_.find(key);
  if (it == contracts_.end()) {
    if (contract_order_.size() >= max_contracts && !contract_order_.empty()) {
      contracts_.erase(contract_order_.front());
      contract_order_.pop_front();
    }
    contract_order_.push_back(key);
    it = contracts_.emplace(key, ContractStats{}).first;
  }
  ContractStats& st = it->second;
  if (__builtin_add_overflow(st.volume, p.contracts, &st.volume)) st.volume = std::numeric_limits<int64_t>::max();
  if (p.open_interest) st.open_interest = p.open_interest;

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
  if (p.exchange) {
    const uint64_t own = fnv1a64(*p.exchange);
    while (!st.window.empty() && p.time_ns - st.window.front().time_ns > sweep_window_ns) st.window.pop_front();
    std::vector<uint64_t> seen{own};
    int64_t total_contracts = p.contracts;
    double total_premium = premium;
    for (const RecentPrint& r : st.window) {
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
      const double price = total_contracts > 0 ? total_premium / denom : p.price;
      record(FlowClass::Sweep, total_contracts, total_premium, price, seen.size());
      std::erase_if(st.window, [&](const RecentPrint& r) { return r.side == p.side; });
      swept = true;
    } else {
      st.window.push_back({p.time_ns, own, p.contracts, premium, p.side, p.price});
    }
  }
  if (!swept && (p.contracts >= block_min_contracts || premium >= block_min_premium))
    record(FlowClass::Block, p.contracts, premium,
           premium / (static_cast<double>(p.contracts) * static_cast<double>(p.multiplier)), 1);
  if (!st.unusual_flagged && st.open_interest && *st.open_interest > 0 && st.volume >= unusual_min_volume &&
      static_cast<double>(st.volume) >= static_cast<double>(*st.open_interest) * unusual_oi_ratio) {
    st.unusual_flagged = true;
    record(FlowClass::Unusual, st.volume, premium,
           premium / (static_cast<double>(p.multiplier) * static_cast<double>(st.volume)), 1);
  }
  return out;
}

FlowEvent flow_print_event(const FlowPrint& p, int64_t now_ns) {
  FlowEvent out;
  const std::string label = contract_label(p.underlying, p.strike_milli, p.right, p.expiry);
  core::FundEvent e = options_event(now_ns, p.underlying);
  e.time_ns = p.time_ns;
  const std::string key = std::to_string(static_cast<int>(p.cls)) + "|" + label + "|" + std::to_string(p.time_ns) +
                          "|" + std::to_string(p.contracts) + "|" + std::string(print_side_text(p.side)) + "|" +
                          std::to_string(p.exchanges);
  e.id = core::fund_event_id(kSource, kOptions, key);
  e.actual = round_sat(p.premium * 100.0);
  e.importance = p.premium >= 1'000'000 ? 3 : p.premium >= 250'000 ? 2 : 1;
  e.series = static_cast<uint32_t>(p.cls);
  out.event = e;
  out.title = label + "\n" + std::string(flow_class_label(p.cls)) + ": " + std::to_string(p.contracts) +
              " contracts, " + format_money_short(p.premium) +
              (p.side == PrintSide::Buy    ? ", bought"
               : p.side == PrintSide::Sell ? ", sold"
                                           : "");
  std::string& b = out.body;
  b.reserve(224 + p.underlying.size() + p.expiry.size());
  b += "{\"underlying\":";
  core::json_write_string(b, p.underlying);
  b += ",\"expiry\":";
  core::json_write_string(b, p.expiry);
  b += ",\"strike\":";
  b += strike_text(p.strike_milli);
  b += ",\"right\":\"";
  b += right_text(p.right);
  b += "\",\"side\":\"";
  b += print_side_text(p.side);
  b += "\",\"contracts\":";
  b += std::to_string(p.contracts);
  b += ",\"price\":";
  b += fixed(p.price, 4);
  b += ",\"premium\":";
  b += fixed(p.premium, 2);
  b += ",\"volume\":";
  b += std::to_string(p.volume);
  b += ",\"open_interest\":";
  b += p.open_interest ? std::to_string(*p.open_interest) : std::string("null");
  b += ",\"exchanges\":";
  b += std::to_string(p.exchanges);
  b += '}';
  return out;
}

FlowEvent flow_balance_event(const BalanceRow& row, int64_t day_time_ns, int64_t now_ns) {
  FlowEvent out;
  const int64_t day = floor_day(day_time_ns);
  core::FundEvent e = options_event(now_ns, row.underlying);
  e.time_ns = day * kDayNs;
  e.id = core::fund_event_id(kSource, kOptions, "balance|" + row.underlying + "|" + std::to_string(day));
  e.actual = round_sat((row.calls - row.puts) * 100.0);
  e.importance = 1;
  e.series = 4;
  out.event = e;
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
