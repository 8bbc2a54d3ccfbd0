#pragma once
// The eight kinds drawn by the shared page painter: their settings, commands, queries and
// page builders.
#include <cstdint>
#include <string>
#include <vector>

#include "fund/shared.hpp"
#include "fund_ui/frame.hpp"

namespace qx::fund_ui {

// Event kinds the panels ask for (the kind byte of the record).
enum : uint8_t {
  kKindEconomic = 1,
  kKindSpeech = 3,
  kKindEarnings = 6,
  kKindDividend = 7,
  kKindSplit = 8,
  kKindFiling = 9,
  kKindNews = 10,
  kKindCot = 13,
  kKindOptions = 14,
  kKindFunding = 15,
  kKindOpenInterest = 16,
  kKindBasis = 17,
  kKindLiquidation = 18,
  kKindOnchain = 19,
  kKindSentiment = 20,
};
inline constexpr uint32_t kind_bit(uint8_t k) {
  return 1u << (k % 32);
}
inline constexpr int64_t kHour = 3'600'000'000'000;
inline constexpr int64_t kDay = 24 * kHour;

// Whether a source's bit is set in a 128-bit mask.
inline bool source_in(const std::array<uint64_t, 2>& m, uint8_t id) {
  return (m[id / 64] >> (id % 64)) & 1;
}

class OnchainPanel final : public FundPanel {
 public:
  OnchainPanel() : FundPanel("onchain") {}
  core::FundQuery build_query(int64_t now) const override;
  FundPage build_page() const override;
};

enum class CotReport : uint8_t { Auto = 0, Disaggregated = 1, Tff = 2, Legacy = 3 };
class PositioningPanel final : public FundPanel {
 public:
  PositioningPanel() : FundPanel("positioning") {}
  void write_settings(core::JsonValue& obj) const override;
  std::optional<std::string> read_settings(const core::JsonValue& obj) override;
  bool run_command(std::string_view id) override;
  core::FundQuery build_query(int64_t now) const override;
  FundPage build_page() const override;
  CotReport report = CotReport::Auto;
};

class CryptoDerivsPanel final : public FundPanel {
 public:
  CryptoDerivsPanel() : FundPanel("crypto_derivs") {}
  void write_settings(core::JsonValue& obj) const override;
  std::optional<std::string> read_settings(const core::JsonValue& obj) override;
  core::FundQuery build_query(int64_t now) const override;
  FundPage build_page() const override;
  // Not offered to this user (a notice says so).
  std::vector<uint8_t> restricted;
  // Not run by this program: left out of the notices and the sources line without a word.
  std::vector<uint8_t> left_out;
};

class NewsPanel final : public FundPanel, public fund::FundFeedList {
 public:
  NewsPanel() : FundPanel("news") {}
  void write_settings(core::JsonValue& obj) const override;
  std::optional<std::string> read_settings(const core::JsonValue& obj) override;
  bool run_command(std::string_view id) override;
  core::FundQuery build_query(int64_t now) const override;
  FundPage build_page() const override;
  std::vector<uint64_t> selected_builtin_feeds() const override;
  std::vector<std::string> own_feed_addresses() const override;
  bool all = false;  // scope: false mine, true all
  std::vector<uint8_t> presets;
  std::vector<std::string> custom_feeds;
};

enum class FlowShow : uint8_t { All = 0, Sweeps = 1, Blocks = 2, Unusual = 3 };
class OptionsFlowPanel final : public FundPanel {
 public:
  OptionsFlowPanel() : FundPanel("options_flow") {}
  void write_settings(core::JsonValue& obj) const override;
  std::optional<std::string> read_settings(const core::JsonValue& obj) override;
  bool run_command(std::string_view id) override;
  core::FundQuery build_query(int64_t now) const override;
  FundPage build_page() const override;
  Who who = Who::Auto;
  FlowShow show = FlowShow::All;
  uint8_t floor = 0;  // index into 0, 50000, 250000, 1000000 dollars
};

enum class EarningsRange : uint8_t { Week = 0, TwoWeeks = 1, Month = 2, Quarter = 3 };
class EarningsPanel final : public FundPanel {
 public:
  EarningsPanel() : FundPanel("earnings") {}
  void write_settings(core::JsonValue& obj) const override;
  std::optional<std::string> read_settings(const core::JsonValue& obj) override;
  bool run_command(std::string_view id) override;
  core::FundQuery build_query(int64_t now) const override;
  FundPage build_page() const override;
  Who who = Who::Auto;
  EarningsRange range = EarningsRange::TwoWeeks;
};

class CompanyEventsPanel final : public FundPanel {
 public:
  CompanyEventsPanel() : FundPanel("company_events") {}
  void write_settings(core::JsonValue& obj) const override;
  std::optional<std::string> read_settings(const core::JsonValue& obj) override;
  bool run_command(std::string_view id) override;
  core::FundQuery build_query(int64_t now) const override;
  FundPage build_page() const override;
  Who who = Who::Auto;
};

class FilingsPanel final : public FundPanel {
 public:
  FilingsPanel() : FundPanel("filings") {}
  void write_settings(core::JsonValue& obj) const override;
  std::optional<std::string> read_settings(const core::JsonValue& obj) override;
  bool run_command(std::string_view id) override;
  core::FundQuery build_query(int64_t now) const override;
  FundPage build_page() const override;
  Who who = Who::Auto;
  uint8_t form = 0;  // all, 8-K, 10, 4, 13
};

// "$1.8M", "$12.5K", "$7.0", "$0" below half a dollar.
std::string compact_dollars(double v);

// The open interest of a positioning report body (its "oi" member); none when unreadable.
std::optional<int64_t> body_open_interest(std::string_view body);

// "SCHEDULE 13G" -> "SC 13G".
std::string sec_form_short_name(std::string_view form);
// Whether a short form name passes the filings form filter (0 all .. 4 big holders).
bool form_filter_keeps(std::string_view short_form, uint8_t index);
// The empty text when the SEC source is off or could not be reached; unchanged otherwise.
void sec_source_notice(const core::FundQueryResult& answer, std::string& empty_text);

// "$50k", "$2.5M", "$812": the premium of an options print.
std::string format_premium_money(double x);

// Who toggles: everyone becomes symbol, auto and symbol become everyone.
Who who_toggled(Who w);
// Whether the page shows one symbol: symbol, or auto on an equity.
bool shows_symbol(Who w, const core::Instrument& context);

}  // namespace qx::fund_ui
