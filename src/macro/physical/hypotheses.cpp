// The pre-registered hypotheses of the link test, compiled in: each names its signal,
// price, publication timing, lags, windowing and expected sign, with the texts shown
// beside its result.
#include "macro/physical/hypotheses.hpp"

namespace qx::macro {

std::vector<LinkHypothesis> link_hypotheses() {
  std::vector<LinkHypothesis> out;
  out.reserve(19);
  {
    LinkHypothesis h;
    h.id = "cushing_brent";
    h.label = "Cushing stock change -> Brent";
    h.signal = {"eia", "W_EPC0_SAX_YCUOK_MBBL", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"fred", "DCOILBRENTEU", std::nullopt};
    h.window_days = 7;
    h.publication_lag_days = 5;
    h.release_minute = 930;
    h.lag_min = -2;
    h.lag_max = 4;
    h.transform = SignalTransform::Change;
    h.aggregation = WindowAggregation::Last;
    h.zero_fill = false;
    h.native_windows = true;
    h.expected_sign = -1;
    h.rationale = "A weekly build in Cushing crude stocks is bearish for crude (negative relation).";
    h.caveat = "Brent (London spot, FRED) is only a loose proxy for WTI at Cushing. See the EIA caveat.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "cushing_uso";
    h.label = "Cushing stock change -> USO (WTI-related ETF)";
    h.signal = {"eia", "W_EPC0_SAX_YCUOK_MBBL", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "USO", std::string_view("ADJCLOSE")};
    h.window_days = 7;
    h.publication_lag_days = 5;
    h.release_minute = 930;
    h.lag_min = -2;
    h.lag_max = 4;
    h.transform = SignalTransform::Change;
    h.aggregation = WindowAggregation::Last;
    h.zero_fill = false;
    h.native_windows = true;
    h.expected_sign = -1;
    h.rationale = "A weekly build in Cushing crude stocks is bearish for WTI-linked products.";
    h.caveat =
        "EIA weekly stocks are stamped by week-ending Friday and released the following Wednesday 10:30 ET (assumed 5 "
        "days). The lake holds the values as retrieved (the newest revision), so history is revision-biased; the proxy "
        "ETF's roll yield is not the WTI spot return.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "uscrude_brent";
    h.label = "US commercial crude stock change -> Brent";
    h.signal = {"eia", "WCESTUS1", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"fred", "DCOILBRENTEU", std::nullopt};
    h.window_days = 7;
    h.publication_lag_days = 5;
    h.release_minute = 930;
    h.lag_min = -2;
    h.lag_max = 4;
    h.transform = SignalTransform::Change;
    h.aggregation = WindowAggregation::Last;
    h.zero_fill = false;
    h.native_windows = true;
    h.expected_sign = -1;
    h.rationale = "A weekly build in US crude stocks is bearish for crude.";
    h.caveat =
        "EIA weekly stocks are stamped by week-ending Friday and released the following Wednesday 10:30 ET (assumed 5 "
        "days). The lake holds the values as retrieved (the newest revision), so history is revision-biased; the proxy "
        "ETF's roll yield is not the WTI spot return.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "oni_dba";
    h.label = "ENSO (ONI) -> agriculture basket (DBA)";
    h.signal = {"enso", "ONI", std::string_view("anomaly")};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "DBA", std::string_view("ADJCLOSE")};
    h.window_days = 30;
    h.publication_lag_days = 9;
    h.release_minute = 1439;
    h.lag_min = 0;
    h.lag_max = 6;
    h.transform = SignalTransform::Level;
    h.aggregation = WindowAggregation::Last;
    h.zero_fill = false;
    h.native_windows = true;
    h.expected_sign = 0;
    h.rationale = "ENSO phase shifts crop yields and so agricultural prices; sign ambiguous across crops.";
    h.caveat =
        "ONI is a slow, heavily autocorrelated 3-month mean revised by CPC; windows are monthly: about 200 windows but "
        "only about 10-15 independent ENSO episodes, so the t statistic uses an effective n from a circular-shift null "
        "(block of 12 windows) instead of the window count; assumed public 9 days after the season ends.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "oni_corn";
    h.label = "ENSO (ONI) -> corn (CORN ETF)";
    h.signal = {"enso", "ONI", std::string_view("anomaly")};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "CORN", std::string_view("ADJCLOSE")};
    h.window_days = 30;
    h.publication_lag_days = 9;
    h.release_minute = 1439;
    h.lag_min = 0;
    h.lag_max = 6;
    h.transform = SignalTransform::Level;
    h.aggregation = WindowAggregation::Last;
    h.zero_fill = false;
    h.native_windows = true;
    h.expected_sign = -1;
    h.rationale = "La Nina (negative ONI) risks US/South American drought, supporting corn: negative relation.";
    h.caveat = "CORN (Teucrium futures ETF) exists only from 2010, so about 150 monthly windows. See ONI caveat.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "oni_wheat";
    h.label = "ENSO (ONI) -> wheat (WEAT ETF)";
    h.signal = {"enso", "ONI", std::string_view("anomaly")};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "WEAT", std::string_view("ADJCLOSE")};
    h.window_days = 30;
    h.publication_lag_days = 9;
    h.release_minute = 1439;
    h.lag_min = 0;
    h.lag_max = 6;
    h.transform = SignalTransform::Level;
    h.aggregation = WindowAggregation::Last;
    h.zero_fill = false;
    h.native_windows = true;
    h.expected_sign = 0;
    h.rationale = "El Nino/La Nina shift wheat yields in Australia, Argentina and the US plains; sign ambiguous.";
    h.caveat = "See ONI caveat; WEAT is a futures ETF with roll yield.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "hormuz_brent";
    h.label = "Hormuz tanker transits -> Brent";
    h.signal = {"portwatch", "CHOKE_HORMUZ_TANKER", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"fred", "DCOILBRENTEU", std::nullopt};
    h.window_days = 7;
    h.publication_lag_days = 9;
    h.release_minute = 1439;
    h.lag_min = -2;
    h.lag_max = 4;
    h.transform = SignalTransform::PercentChange;
    h.aggregation = WindowAggregation::Mean;
    h.zero_fill = false;
    h.native_windows = false;
    h.expected_sign = -1;
    h.rationale = "A weekly drop in tanker transits through Hormuz signals supply risk: negative relation to crude.";
    h.caveat =
        "PortWatch counts are AIS-based IMF estimates, revised after the fact, and published about a week late "
        "(assumed 9 days here), so only lags of one window or more are tradable; the stored history is the latest "
        "revision, not what was visible then.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "hormuz_xle";
    h.label = "Hormuz tanker transits -> energy sector (XLE)";
    h.signal = {"portwatch", "CHOKE_HORMUZ_TANKER", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "XLE", std::string_view("ADJCLOSE")};
    h.window_days = 7;
    h.publication_lag_days = 9;
    h.release_minute = 1439;
    h.lag_min = -2;
    h.lag_max = 4;
    h.transform = SignalTransform::PercentChange;
    h.aggregation = WindowAggregation::Mean;
    h.zero_fill = false;
    h.native_windows = false;
    h.expected_sign = -1;
    h.rationale = "As above, expressed through the US energy sector ETF.";
    h.caveat =
        "PortWatch counts are AIS-based IMF estimates, revised after the fact, and published about a week late "
        "(assumed 9 days here), so only lags of one window or more are tradable; the stored history is the latest "
        "revision, not what was visible then.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "suez_brent";
    h.label = "Suez total transits -> Brent";
    h.signal = {"portwatch", "CHOKE_SUEZ_TOTAL", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"fred", "DCOILBRENTEU", std::nullopt};
    h.window_days = 7;
    h.publication_lag_days = 9;
    h.release_minute = 1439;
    h.lag_min = -2;
    h.lag_max = 4;
    h.transform = SignalTransform::PercentChange;
    h.aggregation = WindowAggregation::Mean;
    h.zero_fill = false;
    h.native_windows = false;
    h.expected_sign = -1;
    h.rationale = "Falling Suez traffic (diversions, disruption) raises the oil risk premium: negative relation.";
    h.caveat =
        "PortWatch counts are AIS-based IMF estimates, revised after the fact, and published about a week late "
        "(assumed 9 days here), so only lags of one window or more are tradable; the stored history is the latest "
        "revision, not what was visible then.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "babmandeb_brent";
    h.label = "Bab el-Mandeb tanker transits -> Brent";
    h.signal = {"portwatch", "CHOKE_BAB_EL_MANDEB_TANKER", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"fred", "DCOILBRENTEU", std::nullopt};
    h.window_days = 7;
    h.publication_lag_days = 9;
    h.release_minute = 1439;
    h.lag_min = -2;
    h.lag_max = 4;
    h.transform = SignalTransform::PercentChange;
    h.aggregation = WindowAggregation::Mean;
    h.zero_fill = false;
    h.native_windows = false;
    h.expected_sign = -1;
    h.rationale = "Falling tanker traffic past Bab el-Mandeb signals Red Sea disruption: negative relation to crude.";
    h.caveat =
        "PortWatch counts are AIS-based IMF estimates, revised after the fact, and published about a week late "
        "(assumed 9 days here), so only lags of one window or more are tradable; the stored history is the latest "
        "revision, not what was visible then.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "suez_bdry";
    h.label = "Suez dry-bulk transits -> dry-bulk freight (BDRY)";
    h.signal = {"portwatch", "CHOKE_SUEZ_DRY_BULK", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "BDRY", std::string_view("ADJCLOSE")};
    h.window_days = 7;
    h.publication_lag_days = 9;
    h.release_minute = 1439;
    h.lag_min = -2;
    h.lag_max = 4;
    h.transform = SignalTransform::PercentChange;
    h.aggregation = WindowAggregation::Mean;
    h.zero_fill = false;
    h.native_windows = false;
    h.expected_sign = -1;
    h.rationale = "Fewer dry-bulk Suez transits lengthen voyages and raise freight rates: negative relation.";
    h.caveat = "BDRY holds freight futures (roll yield, thin history from 2018). See PortWatch caveat.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "panama_bdry";
    h.label = "Panama dry-bulk transits -> dry-bulk freight (BDRY)";
    h.signal = {"portwatch", "CHOKE_PANAMA_DRY_BULK", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "BDRY", std::string_view("ADJCLOSE")};
    h.window_days = 7;
    h.publication_lag_days = 9;
    h.release_minute = 1439;
    h.lag_min = -2;
    h.lag_max = 4;
    h.transform = SignalTransform::PercentChange;
    h.aggregation = WindowAggregation::Mean;
    h.zero_fill = false;
    h.native_windows = false;
    h.expected_sign = -1;
    h.rationale = "Panama draft restrictions cut dry-bulk transits and lengthen voyages: negative relation.";
    h.caveat = "BDRY holds freight futures (roll yield, thin history from 2018). See PortWatch caveat.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "gulf_xle";
    h.label = "Gulf of Mexico storm intensity -> energy sector (XLE)";
    h.signal = {"hurdat2", "HURDAT2_GULF_MAXWIND", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "XLE", std::string_view("ADJCLOSE")};
    h.window_days = 7;
    h.publication_lag_days = 0;
    h.release_minute = 1439;
    h.lag_min = -1;
    h.lag_max = 3;
    h.transform = SignalTransform::Level;
    h.aggregation = WindowAggregation::Max;
    h.zero_fill = true;
    h.native_windows = false;
    h.expected_sign = 0;
    h.rationale =
        "A strong storm over Gulf production and refining hits the energy sector; sign ambiguous (supply loss vs "
        "demand loss).";
    h.caveat =
        "HURDAT2 is the post-season best track (not the real-time advisories a trader sees) and the Gulf box is "
        "approximate. Weeks with no storm count as zero through the end of the last HURDAT2 year. Only a few dozen "
        "storm weeks exist, so power is low.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "gulf_ung";
    h.label = "Gulf of Mexico storm intensity -> natural gas (UNG)";
    h.signal = {"hurdat2", "HURDAT2_GULF_MAXWIND", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "UNG", std::string_view("ADJCLOSE")};
    h.window_days = 7;
    h.publication_lag_days = 0;
    h.release_minute = 1439;
    h.lag_min = -1;
    h.lag_max = 3;
    h.transform = SignalTransform::Level;
    h.aggregation = WindowAggregation::Max;
    h.zero_fill = true;
    h.native_windows = false;
    h.expected_sign = 0;
    h.rationale = "Gulf storms shut in offshore gas and LNG export capacity; the net price effect is ambiguous.";
    h.caveat = "See the Gulf caveat; UNG is a futures ETF with large roll yield.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "gulf_xop";
    h.label = "Gulf of Mexico storm intensity -> oil & gas producers (XOP)";
    h.signal = {"hurdat2", "HURDAT2_GULF_MAXWIND", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "XOP", std::string_view("ADJCLOSE")};
    h.window_days = 7;
    h.publication_lag_days = 0;
    h.release_minute = 1439;
    h.lag_min = -1;
    h.lag_max = 3;
    h.transform = SignalTransform::Level;
    h.aggregation = WindowAggregation::Max;
    h.zero_fill = true;
    h.native_windows = false;
    h.expected_sign = 0;
    h.rationale = "Gulf storms interrupt offshore production, hitting producers' output.";
    h.caveat = "See the Gulf caveat.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "degdays_ung";
    h.label = "Degree-day anomaly (HDD+CDD) -> natural gas (UNG)";
    h.signal = {"degreedays", "HDD_CONUS_POP", std::nullopt};
    h.second_signal = SeriesRef{"degreedays", "CDD_CONUS_POP", std::nullopt};
    h.price = {"yahoo", "UNG", std::string_view("ADJCLOSE")};
    h.window_days = 7;
    h.publication_lag_days = 1;
    h.release_minute = 1439;
    h.lag_min = -2;
    h.lag_max = 4;
    h.transform = SignalTransform::SeasonalAnomaly;
    h.aggregation = WindowAggregation::Mean;
    h.zero_fill = false;
    h.native_windows = false;
    h.expected_sign = 1;
    h.rationale =
        "Weather that is colder (winter) or hotter (summer) than the same week in earlier years raises gas burn and "
        "lifts gas prices: positive relation.";
    h.caveat =
        "Realised degree days, not forecasts: the market trades on forecast weather, so a realised-weather link is "
        "expected to be weak. Population-weighted CONUS, not gas-weighted. UNG is a futures ETF with roll yield.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "wasde_corn";
    h.label = "WASDE US corn ending-stocks revision -> corn (CORN ETF)";
    h.signal = {"derived", "WASDE_CORN_US_ENDSTK_REVISION", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "CORN", std::string_view("ADJCLOSE")};
    h.window_days = 1;
    h.publication_lag_days = 0;
    h.release_minute = 1020;
    h.lag_min = -2;
    h.lag_max = 3;
    h.transform = SignalTransform::Level;
    h.aggregation = WindowAggregation::Last;
    h.zero_fill = false;
    h.native_windows = true;
    h.expected_sign = -1;
    h.rationale =
        "A higher ending-stocks estimate than last month is bearish for corn: negative relation on release day.";
    h.caveat =
        "Event study on USDA release days: the signal is the change in the US ending-stocks estimate vs the previous "
        "report for the same marketing year; the response is the ETF's return AFTER the noon release (first window "
        "starts at the release-day close; the release-day move itself, close before to close of the release day, is "
        "the event reaction and is shown only as the not-tradable price-led diagnostic). Few reports (monthly, from "
        "2021) and the ETF's own roll yield make this weak by construction.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "wasde_soy";
    h.label = "WASDE US soybean ending-stocks revision -> soybeans (SOYB ETF)";
    h.signal = {"derived", "WASDE_SOYBEANS_US_ENDSTK_REVISION", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "SOYB", std::string_view("ADJCLOSE")};
    h.window_days = 1;
    h.publication_lag_days = 0;
    h.release_minute = 1020;
    h.lag_min = -2;
    h.lag_max = 3;
    h.transform = SignalTransform::Level;
    h.aggregation = WindowAggregation::Last;
    h.zero_fill = false;
    h.native_windows = true;
    h.expected_sign = -1;
    h.rationale = "A higher ending-stocks estimate than last month is bearish for soybeans.";
    h.caveat =
        "Event study on USDA release days: the signal is the change in the US ending-stocks estimate vs the previous "
        "report for the same marketing year; the response is the ETF's return AFTER the noon release (first window "
        "starts at the release-day close; the release-day move itself, close before to close of the release day, is "
        "the event reaction and is shown only as the not-tradable price-led diagnostic). Few reports (monthly, from "
        "2021) and the ETF's own roll yield make this weak by construction.";
    out.push_back(h);
  }
  {
    LinkHypothesis h;
    h.id = "wasde_wheat";
    h.label = "WASDE US wheat ending-stocks revision -> wheat (WEAT ETF)";
    h.signal = {"derived", "WASDE_WHEAT_US_ENDSTK_REVISION", std::nullopt};
    h.second_signal = std::nullopt;
    h.price = {"yahoo", "WEAT", std::string_view("ADJCLOSE")};
    h.window_days = 1;
    h.publication_lag_days = 0;
    h.release_minute = 1020;
    h.lag_min = -2;
    h.lag_max = 3;
    h.transform = SignalTransform::Level;
    h.aggregation = WindowAggregation::Last;
    h.zero_fill = false;
    h.native_windows = true;
    h.expected_sign = -1;
    h.rationale = "A higher ending-stocks estimate than last month is bearish for wheat.";
    h.caveat =
        "Event study on USDA release days: the signal is the change in the US ending-stocks estimate vs the previous "
        "report for the same marketing year; the response is the ETF's return AFTER the noon release (first window "
        "starts at the release-day close; the release-day move itself, close before to close of the release day, is "
        "the event reaction and is shown only as the not-tradable price-led diagnostic). Few reports (monthly, from "
        "2021) and the ETF's own roll yield make this weak by construction.";
    out.push_back(h);
  }
  return out;
}

}  // namespace qx::macro
