#pragma once
// The "indicators" member of a chart's settings: a list of {name, settings, series,
// hidden} objects, each made into an indicator by the factory registered under its
// name. The chart keeps the member's JSON value as read and writes it back as is,
// so hidden entries survive a save, and so do entries no factory builds (a script
// indicator, a name from a newer build, refused settings): the chart draws nothing
// for them and keeps the others running.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::sdk {

// How one output of an indicator is drawn.
struct SeriesStyle {
  std::string name;  // at most 31 bytes
  uint32_t id = 0;
  uint32_t color = 0;  // RGBA8; 0 the indicator's own
  uint8_t pane = 0;    // 0..=8
  uint8_t style = 0;   // 0 line, 1 histogram, 2 dots
  bool operator==(const SeriesStyle&) const = default;
};

// Where names become indicators. `make` returns the built indicator, owned by the
// list through a type-erased handle, or the factory's message.
class IndicatorMaker {
 public:
  virtual ~IndicatorMaker() = default;
  virtual bool knows(std::string_view name) const = 0;
  virtual std::expected<std::shared_ptr<void>, Msg> make(std::string_view name, const JsonValue& settings) const = 0;
};

struct IndicatorEntry {
  std::string name;
  std::shared_ptr<void> instance;
  std::vector<SeriesStyle> series;  // by output id, later elements override earlier ones
};

struct IndicatorList {
  uint64_t id = 0;  // fresh for every list made
  std::vector<IndicatorEntry> entries;
  // Why each entry that was not built was left out, in list order.
  std::vector<Msg> refused;
};

// Builds a new list from the entries that build. An entry that does not (no or a
// non-text name, a name no factory knows, settings its factory refuses, a bad
// series) is left out with its message in `refused` when the chart already held it
// as it is: an element of `held`, the list the chart reads over, or any entry of the
// chart's first document (no `held`), which was saved while it built. Any other such
// entry (one just added or edited) refuses the whole read with its message, and the
// chart keeps the list it has. A value that is not an array fails. A null maker
// knows no name.
std::expected<IndicatorList, Msg> read_indicator_list(const IndicatorMaker* maker, const JsonValue& v,
                                                      const JsonValue* held = nullptr);

}  // namespace qx::sdk
