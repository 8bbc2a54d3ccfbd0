#pragma once
// Options flow: the day state that reads single option trades ("prints") as sweeps
// (one order filled on several exchanges within a millisecond), blocks (one large
// trade) and unusual volume (a contract trading more than its open interest today),
// and the makers of the options events for a classified print and for an underlying's
// call and put premium of the day.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fund.hpp"
#include "fund/source.hpp"

namespace qx::fund {

enum class PrintSide : uint8_t { Buy = 0, Sell = 1, Unknown = 2 };
enum class FlowClass : uint8_t { Unusual = 1, Sweep = 2, Block = 3, Balance = 4 };

std::string_view print_side_text(PrintSide s);
std::string_view flow_class_label(FlowClass c);

struct OptionsPrint {
  std::optional<int64_t> open_interest;
  std::string underlying;
  std::string expiry;
  std::optional<std::string> exchange;
  int64_t time_ns = 0;
  double strike = 0;
  double price = 0;
  int64_t contracts = 0;
  uint32_t multiplier = 100;
  OptionRight right = OptionRight::Call;
  PrintSide side = PrintSide::Unknown;
};

struct ContractKey {
  std::string underlying;
  std::string expiry;
  int64_t strike_milli = 0;
  OptionRight right = OptionRight::Call;
  friend bool operator==(const ContractKey&, const ContractKey&) = default;
};

struct ContractKeyHash {
  size_t operator()(const ContractKey& k) const;
};

struct RecentPrint {
  int64_t time_ns = 0;
  uint64_t exchange_hash = 0;
  int64_t contracts = 0;
  double premium = 0;
  PrintSide side = PrintSide::Unknown;
  double price = 0;
};

struct ContractStats {
  std::optional<int64_t> open_interest;
  std::deque<RecentPrint> window;
  int64_t volume = 0;
  bool unusual_flagged = false;
};

struct FlowPrint {
  std::optional<int64_t> open_interest;
  std::string underlying;
  std::string expiry;
  int64_t strike_milli = 0;
  OptionRight right = OptionRight::Call;
  int64_t time_ns = 0;
  int64_t contracts = 0;
  double premium = 0;
  double price = 0;
  int64_t volume = 0;
  uint64_t exchanges = 1;
  PrintSide side = PrintSide::Unknown;
  FlowClass cls = FlowClass::Block;
};

struct BalanceRow {
  std::string underlying;
  double calls = 0;
  double puts = 0;
};

struct CallsPuts {
  double calls = 0;
  double puts = 0;
};

class OptionsFlow {
 public:
  // 0, 1 or 2 records: a sweep or a block, then an unusual-volume record.
  std::vector<FlowPrint> add_print(const OptionsPrint& p);
  // add_print's records into `out`, whose storage is reused.
  void add_print_into(const OptionsPrint& p, std::vector<FlowPrint>& out);
  const std::unordered_map<std::string, CallsPuts>& underlying_totals() const { return underlying_totals_; }
  size_t contract_count() const { return contract_order_.size(); }

  double block_min_premium = 100000.0;
  int64_t block_min_contracts = 500;
  double unusual_oi_ratio = 1.0;
  int64_t unusual_min_volume = 500;
  int64_t sweep_window_ns = 1'000'000;
  uint64_t sweep_min_exchanges = 2;
  uint64_t max_contracts = 20000;

 private:
  std::deque<ContractKey> contract_order_;
  std::unordered_map<ContractKey, ContractStats, ContractKeyHash> contracts_;
  std::unordered_map<std::string, CallsPuts> underlying_totals_;
  std::optional<int64_t> day_;
  std::vector<uint64_t> seen_exchanges_;  // add_print's scratch
};

struct FlowEvent {
  core::FundEvent event;
  std::string title;
  std::string body;
};

FlowEvent flow_print_event(const FlowPrint& p, int64_t now_ns);
// flow_print_event into `out`, whose texts' storage is reused.
void flow_print_event_into(const FlowPrint& p, int64_t now_ns, FlowEvent& out);
FlowEvent flow_balance_event(const BalanceRow& row, int64_t day_time_ns, int64_t now_ns);

// The strike times 1000, half away from zero, saturating; 0 for not-a-number.
int64_t strike_milli_of(double strike);
std::string strike_text(int64_t strike_milli);
std::string expiry_label(std::string_view expiry);
std::string contract_label(std::string_view underlying, int64_t strike_milli, OptionRight right,
                           std::string_view expiry);
std::string format_money_short(double v);
// v with that many decimals (0 to 9 fast, any other count through to_chars), exactly as
// std::to_chars writes it in fixed notation.
void append_fixed(std::string& out, double v, int decimals);
uint64_t fnv1a64(std::string_view bytes);

}  // namespace qx::fund
