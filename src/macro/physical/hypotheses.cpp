// The pre-registered hypotheses of the link test, compiled in: each names its signal,
// price, publication timing, lags, windowing and expected sign, with the texts shown
// beside its result.
#include "macro/physical/hypotheses.hpp"

namespace qx::macro {

namespace {

// Shown with cushing_brent alone. The EIA caveat it refers to is kCaveat1, which appears under
// other results, so this pointer has to be kept in step if that text is reworded or split.
constexpr std::string_view kCaveat0 =
    "Brent (London spot, FRED) is only a loose proxy for WTI at Cushing. See the EIA caveat.";
// Shared by cushing_uso and uscrude_brent. The assumed 5 days are the publication_lag_days of the
// EIA entries, Friday plus 5 being Wednesday. Nothing ties the text to the table, so a change to
// one needs the same change in the other. In standard time 10:30 ET is 15:30 UTC, which is minute
// 930 of the day, the release_minute of these entries.
constexpr std::string_view kCaveat1 =
    "EIA weekly stocks are stamped by week-ending Friday and released the following Wednesday 10:30 ET (assumed 5 "
    "days). The lake holds the values as retrieved (the newest revision), so history is revision-biased; the proxy "
    "ETF's roll yield is not the WTI spot return.";
// Shown with oni_dba and referred to by the next two texts. Neighbouring values share two of their
// three months: January to March and February to April both contain February and March. That is
// why the window count overstates the evidence. The 9 days repeat the publication_lag_days of the
// ENSO entries, and the monthly windows are their window_days of 30.
constexpr std::string_view kCaveat2 =
    "ONI is a slow, heavily autocorrelated 3-month mean revised by CPC; windows are monthly: about 200 windows but "
    "only about 10-15 independent ENSO episodes, so the t statistic uses an effective n from a circular-shift null "
    "(block of 12 windows) instead of the window count; assumed public 9 days after the season ends.";
// Shown with oni_corn. The window count is fixed text, not worked out from the panel, so it does
// not follow the data as more months arrive.
constexpr std::string_view kCaveat3 =
    "CORN (Teucrium futures ETF) exists only from 2010, so about 150 monthly windows. See ONI caveat.";
constexpr std::string_view kCaveat4 = "See ONI caveat; WEAT is a futures ETF with roll yield.";
// Shared by the three tanker entries and suez_brent. The 9 days match publication_lag_days in the
// table and are longer than the 7-day window, so a week's mean is not yet public when the next
// window opens. This is the reason the text gives for calling only later lags tradable.
constexpr std::string_view kCaveat5 =
    "PortWatch counts are AIS-based IMF estimates, revised after the fact, and published about a week late (assumed 9 "
    "days here), so only lags of one window or more are tradable; the stored history is the latest revision, not what "
    "was visible then.";
// Shared by the Suez and Panama dry-bulk entries, which use the same price series. The PortWatch
// caveat it names is kCaveat5, whose 9-day assumption holds for these two entries as well.
constexpr std::string_view kCaveat6 =
    "BDRY holds freight futures (roll yield, thin history from 2018). See PortWatch caveat.";
// Shown with gulf_xle. The sentence on weeks without a storm describes what zero_fill asks for in
// the three Gulf entries: a quiet week is a reading of no wind, not a gap. Should that flag
// change, this text has to change with it.
constexpr std::string_view kCaveat7 =
    "HURDAT2 is the post-season best track (not the real-time advisories a trader sees) and the Gulf box is "
    "approximate. Weeks with no storm count as zero through the end of the last HURDAT2 year. Only a few dozen storm "
    "weeks exist, so power is low.";
// This text and the next both point to kCaveat7. They differ because gulf_ung is priced by a
// futures fund, which needs the roll-yield warning, while gulf_xop is priced by a fund of
// producers.
constexpr std::string_view kCaveat8 = "See the Gulf caveat; UNG is a futures ETF with large roll yield.";
constexpr std::string_view kCaveat9 = "See the Gulf caveat.";
// Shown with degdays_ung. Its signal is the realised weather compared with the same week of
// earlier years, so it says nothing about what the forecasts had already put into the price.
constexpr std::string_view kCaveat10 =
    "Realised degree days, not forecasts: the market trades on forecast weather, so a realised-weather link is "
    "expected to be weak. Population-weighted CONUS, not gas-weighted. UNG is a futures ETF with roll yield.";
// Shared by the three WASDE entries. Their signal comes from wasde_revision_series_add, which puts
// each change on the later report's day; that day is already the release day, so the entries use a
// publication lag of 0. Noon ET is 17:00 UTC in standard time, minute 1020 of the day, as in their
// release_minute.
constexpr std::string_view kCaveat11 =
    "Event study on USDA release days: the signal is the change in the US ending-stocks estimate vs the previous "
    "report for the same marketing year; the response is the ETF's return AFTER the noon release (first window starts "
    "at the release-day close; the release-day move itself, close before to close of the release day, is the event "
    "reaction and is shown only as the not-tradable price-led diagnostic). Few reports (monthly, from 2021) and the "
    "ETF's own roll yield make this weak by construction.";

// One table row, filled by position. The five integers from window_days to lag_max share a type,
// as do the two flags and the paired texts, so swapped values would still compile and quietly
// change a test. A new field needs a value at the same place in each row.
struct Entry {
  std::string_view id, label;
  SeriesRef signal;
  std::optional<SeriesRef> second_signal;
  SeriesRef price;
  int64_t window_days, publication_lag_days, release_minute, lag_min, lag_max;
  SignalTransform transform;
  WindowAggregation aggregation;
  bool zero_fill, native_windows;
  int8_t expected_sign;
  std::string_view rationale, caveat;
};

}  // namespace

// Builds a fresh vector on each call from a table that is set up once, so a caller may change its
// copy without touching later calls. physical_bundle_from runs one link test per element, in this
// order.
std::vector<LinkHypothesis> link_hypotheses() {
  // Source and series id must match the panel's definitions exactly. The "derived" ids have to
  // equal what wasde_revision_series_add composes: "WASDE_" + "CORN" + "_US_ENDSTK" + "_REVISION"
  // for corn. Renaming on one side only would leave that test without its signal.
  static const Entry kEntries[] = {
      {"cushing_brent", "Cushing stock change -> Brent", SeriesRef{"eia", "W_EPC0_SAX_YCUOK_MBBL", std::nullopt},
       std::nullopt, SeriesRef{"fred", "DCOILBRENTEU", std::nullopt}, 7, 5, 930, -2, 4, SignalTransform::Change,
       WindowAggregation::Last, false, true, -1,
       "A weekly build in Cushing crude stocks is bearish for crude (negative relation).", kCaveat0},
      {"cushing_uso", "Cushing stock change -> USO (WTI-related ETF)",
       SeriesRef{"eia", "W_EPC0_SAX_YCUOK_MBBL", std::nullopt}, std::nullopt,
       SeriesRef{"yahoo", "USO", std::string_view("ADJCLOSE")}, 7, 5, 930, -2, 4, SignalTransform::Change,
       WindowAggregation::Last, false, true, -1,
       "A weekly build in Cushing crude stocks is bearish for WTI-linked products.", kCaveat1},
      {"uscrude_brent", "US commercial crude stock change -> Brent", SeriesRef{"eia", "WCESTUS1", std::nullopt},
       std::nullopt, SeriesRef{"fred", "DCOILBRENTEU", std::nullopt}, 7, 5, 930, -2, 4, SignalTransform::Change,
       WindowAggregation::Last, false, true, -1, "A weekly build in US crude stocks is bearish for crude.", kCaveat1},
      {"oni_dba", "ENSO (ONI) -> agriculture basket (DBA)", SeriesRef{"enso", "ONI", std::string_view("anomaly")},
       std::nullopt, SeriesRef{"yahoo", "DBA", std::string_view("ADJCLOSE")}, 30, 9, 1439, 0, 6, SignalTransform::Level,
       WindowAggregation::Last, false, true, 0,
       "ENSO phase shifts crop yields and so agricultural prices; sign ambiguous across crops.", kCaveat2},
      {"oni_corn", "ENSO (ONI) -> corn (CORN ETF)", SeriesRef{"enso", "ONI", std::string_view("anomaly")}, std::nullopt,
       SeriesRef{"yahoo", "CORN", std::string_view("ADJCLOSE")}, 30, 9, 1439, 0, 6, SignalTransform::Level,
       WindowAggregation::Last, false, true, -1,
       "La Nina (negative ONI) risks US/South American drought, supporting corn: negative relation.", kCaveat3},
      {"oni_wheat", "ENSO (ONI) -> wheat (WEAT ETF)", SeriesRef{"enso", "ONI", std::string_view("anomaly")},
       std::nullopt, SeriesRef{"yahoo", "WEAT", std::string_view("ADJCLOSE")}, 30, 9, 1439, 0, 6,
       SignalTransform::Level, WindowAggregation::Last, false, true, 0,
       "El Nino/La Nina shift wheat yields in Australia, Argentina and the US plains; sign ambiguous.", kCaveat4},
      {"hormuz_brent", "Hormuz tanker transits -> Brent", SeriesRef{"portwatch", "CHOKE_HORMUZ_TANKER", std::nullopt},
       std::nullopt, SeriesRef{"fred", "DCOILBRENTEU", std::nullopt}, 7, 9, 1439, -2, 4, SignalTransform::PercentChange,
       WindowAggregation::Mean, false, false, -1,
       "A weekly drop in tanker transits through Hormuz signals supply risk: negative relation to crude.", kCaveat5},
      {"hormuz_xle", "Hormuz tanker transits -> energy sector (XLE)",
       SeriesRef{"portwatch", "CHOKE_HORMUZ_TANKER", std::nullopt}, std::nullopt,
       SeriesRef{"yahoo", "XLE", std::string_view("ADJCLOSE")}, 7, 9, 1439, -2, 4, SignalTransform::PercentChange,
       WindowAggregation::Mean, false, false, -1, "As above, expressed through the US energy sector ETF.", kCaveat5},
      {"suez_brent", "Suez total transits -> Brent", SeriesRef{"portwatch", "CHOKE_SUEZ_TOTAL", std::nullopt},
       std::nullopt, SeriesRef{"fred", "DCOILBRENTEU", std::nullopt}, 7, 9, 1439, -2, 4, SignalTransform::PercentChange,
       WindowAggregation::Mean, false, false, -1,
       "Falling Suez traffic (diversions, disruption) raises the oil risk premium: negative relation.", kCaveat5},
      {"babmandeb_brent", "Bab el-Mandeb tanker transits -> Brent",
       SeriesRef{"portwatch", "CHOKE_BAB_EL_MANDEB_TANKER", std::nullopt}, std::nullopt,
       SeriesRef{"fred", "DCOILBRENTEU", std::nullopt}, 7, 9, 1439, -2, 4, SignalTransform::PercentChange,
       WindowAggregation::Mean, false, false, -1,
       "Falling tanker traffic past Bab el-Mandeb signals Red Sea disruption: negative relation to crude.", kCaveat5},
      {"suez_bdry", "Suez dry-bulk transits -> dry-bulk freight (BDRY)",
       SeriesRef{"portwatch", "CHOKE_SUEZ_DRY_BULK", std::nullopt}, std::nullopt,
       SeriesRef{"yahoo", "BDRY", std::string_view("ADJCLOSE")}, 7, 9, 1439, -2, 4, SignalTransform::PercentChange,
       WindowAggregation::Mean, false, false, -1,
       "Fewer dry-bulk Suez transits lengthen voyages and raise freight rates: negative relation.", kCaveat6},
      {"panama_bdry", "Panama dry-bulk transits -> dry-bulk freight (BDRY)",
       SeriesRef{"portwatch", "CHOKE_PANAMA_DRY_BULK", std::nullopt}, std::nullopt,
       SeriesRef{"yahoo", "BDRY", std::string_view("ADJCLOSE")}, 7, 9, 1439, -2, 4, SignalTransform::PercentChange,
       WindowAggregation::Mean, false, false, -1,
       "Panama draft restrictions cut dry-bulk transits and lengthen voyages: negative relation.", kCaveat6},
      {"gulf_xle", "Gulf of Mexico storm intensity -> energy sector (XLE)",
       SeriesRef{"hurdat2", "HURDAT2_GULF_MAXWIND", std::nullopt}, std::nullopt,
       SeriesRef{"yahoo", "XLE", std::string_view("ADJCLOSE")}, 7, 0, 1439, -1, 3, SignalTransform::Level,
       WindowAggregation::Max, true, false, 0,
       "A strong storm over Gulf production and refining hits the energy sector; sign ambiguous (supply loss vs demand "
       "loss).",
       kCaveat7},
      {"gulf_ung", "Gulf of Mexico storm intensity -> natural gas (UNG)",
       SeriesRef{"hurdat2", "HURDAT2_GULF_MAXWIND", std::nullopt}, std::nullopt,
       SeriesRef{"yahoo", "UNG", std::string_view("ADJCLOSE")}, 7, 0, 1439, -1, 3, SignalTransform::Level,
       WindowAggregation::Max, true, false, 0,
       "Gulf storms shut in offshore gas and LNG export capacity; the net price effect is ambiguous.", kCaveat8},
      {"gulf_xop", "Gulf of Mexico storm intensity -> oil & gas producers (XOP)",
       SeriesRef{"hurdat2", "HURDAT2_GULF_MAXWIND", std::nullopt}, std::nullopt,
       SeriesRef{"yahoo", "XOP", std::string_view("ADJCLOSE")}, 7, 0, 1439, -1, 3, SignalTransform::Level,
       WindowAggregation::Max, true, false, 0, "Gulf storms interrupt offshore production, hitting producers' output.",
       kCaveat9},
      {"degdays_ung", "Degree-day anomaly (HDD+CDD) -> natural gas (UNG)",
       SeriesRef{"degreedays", "HDD_CONUS_POP", std::nullopt}, SeriesRef{"degreedays", "CDD_CONUS_POP", std::nullopt},
       SeriesRef{"yahoo", "UNG", std::string_view("ADJCLOSE")}, 7, 1, 1439, -2, 4, SignalTransform::SeasonalAnomaly,
       WindowAggregation::Mean, false, false, 1,
       "Weather that is colder (winter) or hotter (summer) than the same week in earlier years raises gas burn and "
       "lifts gas prices: positive relation.",
       kCaveat10},
      {"wasde_corn", "WASDE US corn ending-stocks revision -> corn (CORN ETF)",
       SeriesRef{"derived", "WASDE_CORN_US_ENDSTK_REVISION", std::nullopt}, std::nullopt,
       SeriesRef{"yahoo", "CORN", std::string_view("ADJCLOSE")}, 1, 0, 1020, -2, 3, SignalTransform::Level,
       WindowAggregation::Last, false, true, -1,
       "A higher ending-stocks estimate than last month is bearish for corn: negative relation on release day.",
       kCaveat11},
      {"wasde_soy", "WASDE US soybean ending-stocks revision -> soybeans (SOYB ETF)",
       SeriesRef{"derived", "WASDE_SOYBEANS_US_ENDSTK_REVISION", std::nullopt}, std::nullopt,
       SeriesRef{"yahoo", "SOYB", std::string_view("ADJCLOSE")}, 1, 0, 1020, -2, 3, SignalTransform::Level,
       WindowAggregation::Last, false, true, -1,
       "A higher ending-stocks estimate than last month is bearish for soybeans.", kCaveat11},
      {"wasde_wheat", "WASDE US wheat ending-stocks revision -> wheat (WEAT ETF)",
       SeriesRef{"derived", "WASDE_WHEAT_US_ENDSTK_REVISION", std::nullopt}, std::nullopt,
       SeriesRef{"yahoo", "WEAT", std::string_view("ADJCLOSE")}, 1, 0, 1020, -2, 3, SignalTransform::Level,
       WindowAggregation::Last, false, true, -1,
       "A higher ending-stocks estimate than last month is bearish for wheat.", kCaveat11},
  };
  std::vector<LinkHypothesis> out;
  // Copied member by member by name, so the field order of LinkHypothesis may differ from that of
  // Entry. A field added to both must also be added here, or it keeps its default.
  for (const Entry& e : kEntries) {
    LinkHypothesis h;
    // Lags are counted in windows, so the same number means different spans: a lag of 4 is 28 days
    // with 7-day windows, while a lag of 3 is 3 days with the one-day WASDE windows. Ranges that
    // start below zero include windows in which the price leads.
    h.lag_min = e.lag_min, h.lag_max = e.lag_max;
    h.price = e.price;
    h.id = e.id, h.label = e.label, h.rationale = e.rationale, h.caveat = e.caveat;
    // Both are in days, but the window differs by source: 7 for the weekly tests, 30 for ENSO and
    // 1 for WASDE release days.
    h.window_days = e.window_days, h.publication_lag_days = e.publication_lag_days;
    // Counted in minutes of the day; 1439 is 23:59, the last one, used where the caveats give no
    // hour of release.
    h.release_minute = e.release_minute;
    // Empty except for degdays_ung, which pairs heating with cooling degree days so that both
    // winter and summer demand count.
    h.second_signal = e.second_signal;
    h.signal = e.signal;
    // The aggregation follows the kind of signal: Last for stocks, ENSO and WASDE values, Mean for
    // daily transits and degree days, Max for storm wind, where an average would hide a short
    // peak.
    h.transform = e.transform, h.aggregation = e.aggregation;
    // In the table zero_fill goes only with the Max entries and native_windows only with the Last
    // entries; no row sets both.
    h.zero_fill = e.zero_fill, h.native_windows = e.native_windows;
    // -1 and 1 state the direction expected beforehand; 0 marks the entries whose rationale leaves
    // the direction open or names none.
    h.expected_sign = e.expected_sign;
    out.push_back(h);
  }
  return out;
}

}  // namespace qx::macro
