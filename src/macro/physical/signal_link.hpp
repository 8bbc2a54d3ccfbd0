#pragma once
// Does a physical supply signal lead a price? The lag is chosen on the first 60 % of the
// signal windows, confirmed on the last 40 %, and every t statistic uses an effective
// sample size that discounts autocorrelation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/physical/link.hpp"
#include "macro/physical/panel_view.hpp"

namespace qx::macro {

struct SeriesRef {
  std::string_view source;
  std::string_view native_id;
  std::optional<std::string_view> dim1;
};
// "source:native_id" with "[dim1]" when given.
std::string series_ref_text(const SeriesRef& ref);

enum class SignalTransform : uint8_t { Level = 0, Change = 1, PercentChange = 2, SeasonalAnomaly = 3 };
enum class WindowAggregation : uint8_t { Last = 0, Mean = 1, Max = 2 };
enum class LinkVerdict : uint8_t { EstimatedLink, NotConfirmedOutOfSample, NoLinkFound, InsufficientSample, NoData };
enum class SignCheck : uint8_t { Contradicts = 0, Matches = 1, NotPreSpecified = 2 };

struct LinkHypothesis {
  int64_t lag_min = 0, lag_max = 0;
  SeriesRef price;
  std::string_view id, label, rationale, caveat;
  int64_t window_days = 7;
  int64_t publication_lag_days = 0;
  int64_t release_minute = 0;
  std::optional<SeriesRef> second_signal;
  SeriesRef signal;
  SignalTransform transform = SignalTransform::Level;
  WindowAggregation aggregation = WindowAggregation::Last;
  bool zero_fill = false;
  bool native_windows = false;
  int8_t expected_sign = 0;
};

struct LinkResult {
  std::optional<std::pair<int64_t, int64_t>> signal_span;
  std::optional<int64_t> split_day;
  std::optional<int64_t> best_lag;
  std::optional<LinkPairStats> best_train, best_test, best_price_led;
  std::string header;
  std::vector<LinkPairStats> lags_all, lags_train;
  std::string verdict_text;
  LinkVerdict verdict = LinkVerdict::NoData;
  std::string no_data;  // the NoData text
  std::string_view id, label, rationale, caveat;
  std::string_view vintage_note = "LATEST VINTAGE (revision-biased; see caveats)";
  int64_t window_days = 0, publication_lag_days = 0, release_minute = 0;
  uint64_t nonzero_train = 0;
  uint64_t signal_windows = 0;
  SignCheck sign_check = SignCheck::NotPreSpecified;
  int8_t expected_sign = 0;
};

LinkResult link_result_new(const LinkHypothesis& h, LinkVerdict verdict, std::string text);
LinkResult physical_link_test(const PanelSeriesLookup& panel, const LinkHypothesis& h);

}  // namespace qx::macro
