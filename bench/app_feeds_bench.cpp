// collect_used_slots and the idle instruments over a layout of 200 panels: the median
// and 99th-percentile time of one walk; "self collect_used_slots: X" is the 100 µs aim over
// the median (above 1 is within the aim).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/accounts/symbol_switch.hpp"
#include "core/json.hpp"

using namespace qx;

// Builds one fixed layout without random input, so each run walks the same data, then times 2000
// passes over it and reports from the sorted samples.
int main() {
  shell::DockLayout l;
  for (int i = 0; i < 120; ++i) {
    shell::InstrumentRef r;
    r.venue = core::VenueCode::Binance;
    r.symbol = *core::symbol_from_text("SYM" + std::to_string(i) + "USDT");
    l.instruments.push_back(r);
  }
  // Groups 1 to 4 cover every link number the panels below can take.
  for (uint8_t g = 1; g <= 4; ++g) {
    shell::LinkGroup group;
    group.id = g;
    group.instrument = g;
    l.links.push_back(group);
  }
  std::vector<shell::DockPanel> panels;
  const char* kinds[] = {"chart", "dom", "tape", "watchlist"};
  for (uint64_t id = 1; id <= 200; ++id) {
    shell::DockPanel p;
    p.id = id;
    p.kind = kinds[id % 4];
    // Every fifth panel is linked: id 5 gets group 2, id 20 gets group 1.
    if (id % 5 == 0) p.link = uint8_t(1 + id % 4);
    core::json_object_insert(p.settings, "instrument", core::JsonValue::integer(int64_t(1 + id % 100)));
    core::json_object_insert(p.settings, "bars", *core::json_parse(R"({"time":60})"));
    core::json_object_insert(p.settings, "title", core::JsonValue::string("Panel " + std::to_string(id)));
    if (p.kind == "watchlist") {
      core::JsonValue list = core::JsonValue::array();
      // Twenty consecutive numbers that wrap after 110: panel 3 lists 4 to 23, panel 107 lists 108
      // to 110 and then 1 to 17.
      for (int k = 0; k < 20; ++k) list.arr.push_back(core::JsonValue::integer(1 + (id + k) % 110));
      core::json_object_insert(p.settings, "instruments", list);
    } else {
      core::JsonValue feeds = core::JsonValue::array();
      for (int k = 0; k < 3; ++k) {
        core::JsonValue f = core::JsonValue::object();
        // Steps of 7 spread the three feeds: panel 1 names 2, 9 and 16. The modulus keeps numbers
        // at 115 or below, so 116 to 120 appear in no panel's settings.
        core::json_object_insert(f, "instrument", core::JsonValue::integer(1 + (id + 7 * k) % 115));
        core::json_object_insert(f, "venue", core::JsonValue::string("binance"));
        core::json_object_insert(f, "symbol", core::JsonValue::string("SYMUSDT"));
        feeds.arr.push_back(f);
      }
      core::json_object_insert(p.settings, p.kind == "chart" ? "compare" : "overlay_feeds", feeds);
    }
    panels.push_back(std::move(p));
  }
  l.root = shell::DockNode::tabs(std::move(panels), 1);
  app::RecencyList recency;
  for (const auto& r : l.instruments) app::recency_note(recency, r);
  const std::vector<app::PendingSymbolStart> pending{{3, 118, 0}};
  const std::map<uint64_t, app::ChartLoadState> loads;
  std::vector<double> us;
  size_t idle = 0;
  for (int i = 0; i < 2000; ++i) {
    // Both calls fall inside the sample. The end time is read before push_back runs, so growth of
    // the vector is not counted.
    const auto t0 = std::chrono::steady_clock::now();
    const auto used = app::collect_used_slots(l, pending, loads);
    idle = app::idle_instruments(recency, l.instruments, used).size();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  // With 2000 sorted samples these are indexes 1000 and 1980.
  std::printf("collect_used_slots over 200 panels: median %.1f µs, p99 %.1f µs (%zu idle)\n", us[us.size() / 2],
              us[us.size() * 99 / 100], idle);
  // A median of 50 µs prints 2.00, one of 200 µs prints 0.50; the exit code is 0 either way.
  std::printf("self collect_used_slots: %.2f\n", 100.0 / us[us.size() / 2]);
  return 0;
}
