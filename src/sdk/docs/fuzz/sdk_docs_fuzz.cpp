// Feeds outside bytes to the panel settings readers. The first byte picks the
// document; whatever a reader accepts must write out, read back and write out again
// to the same bytes, and a refused document must leave the settings as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "sdk/docs/chart_doc.hpp"
#include "sdk/docs/dom_doc.hpp"
#include "sdk/docs/heat.hpp"
#include "sdk/docs/tape_doc.hpp"
#include "sdk/docs/watchlist.hpp"

using namespace qx;
using namespace qx::sdk;

namespace {

class AnyPeriod final : public IndicatorMaker {
 public:
  bool knows(std::string_view name) const override { return name == "sma" || name == "ema"; }
  std::expected<std::shared_ptr<void>, Msg> make(std::string_view, const JsonValue& settings) const override {
    auto p = json_read_int_in_range(settings, "period", 1, 10000);
    if (!p) return std::unexpected(p.error());
    return std::make_shared<int>(p->value_or(20));
  }
};

// A tape always has an instrument; the document decides the rest.
TapeSettings tape_on_one() {
  TapeSettings t;
  t.instruments = {1};
  return t;
}

void require(bool ok) {
  if (!ok) std::abort();
}

// Reads `doc` onto a default record; when accepted, the written form must read back
// (onto a default record and onto the record itself) and write the same bytes.
template <class S, class Read, class Write>
void round_trip(const core::JsonValue& doc, Read&& read, Write&& write, const S& initial = S{}) {
  S s = initial;
  const std::string before = core::json_to_string(write(s));
  if (!read(s, doc)) {
    require(core::json_to_string(write(s)) == before);
    return;
  }
  const std::string first = core::json_to_string(write(s));
  auto parsed = core::json_parse(first);
  require(parsed.has_value());
  S again = initial;
  require(static_cast<bool>(read(again, *parsed)));
  require(core::json_to_string(write(again)) == first);
  require(static_cast<bool>(read(s, *parsed)));
  require(core::json_to_string(write(s)) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto doc = core::json_parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!doc) return 0;
  static const AnyPeriod maker;
  switch (data[0] % 6) {
    case 0:
      round_trip<ChartSettings>(
          *doc,
          [](ChartSettings& s, const JsonValue& v) {
            return chart_settings_from_json(s, v, ChartReadContext{&maker, std::nullopt});
          },
          [](const ChartSettings& s) { return chart_settings_to_json(s); });
      break;
    case 1:
      round_trip<HeatSettings>(
          *doc, [](HeatSettings& s, const JsonValue& v) { return read_heat_settings(s, v); },
          [](const HeatSettings& s) { return write_heat_settings(s); });
      break;
    case 2:
      round_trip<DomSettings>(
          *doc, [](DomSettings& s, const JsonValue& v) { return dom_settings_from_json(s, v); },
          [](const DomSettings& s) { return dom_settings_to_json(s); });
      break;
    case 3:
      round_trip<TapeSettings>(
          *doc, [](TapeSettings& s, const JsonValue& v) { return tape_settings_from_json(s, v); },
          [](const TapeSettings& s) { return tape_settings_to_json(s); }, tape_on_one());
      break;
    case 4:
      round_trip<WatchlistSettings>(
          *doc, [](WatchlistSettings& s, const JsonValue& v) { return read_watchlist_settings(s, v).has_value(); },
          [](const WatchlistSettings& s) { return watchlist_settings_to_json(s); });
      break;
    case 5: {
      NavState n;
      if (read_nav_settings(n, *doc)) {
        NavState back;
        require(read_nav_settings(back, nav_settings_to_json(n)).has_value() && back == n);
      }
      break;
    }
  }
  return 0;
}
