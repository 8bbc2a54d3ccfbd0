/*
 * Gives the host tests a Panel whose data needs follow from plain public fields and which records
 * what the host does to it. Settings arrive through apply_settings_json, which fills the fields,
 * and data_needs turns the fields into a fresh list on each call. attach_stream, view_answers_need
 * and set_subscriptions only append to logs, so a test drives the host first and reads the logs
 * afterwards.
 */
#pragma once
// A small chart-like panel for the host tests: settings {"instrument", "bars",
// "ticks", "compare", "extra"} become one chart need for the instrument and
// one per compared instrument; `extra` appends that many DOM needs.
#include <vector>

#include "core/json.hpp"
#include "sdk/host/host.hpp"

namespace qx::sdk::test {

class TestPanel final : public Panel {
 public:
  uint32_t instrument = 1;
  uint32_t bars = 60;
  uint32_t ticks = 1;
  std::vector<uint32_t> compare;
  uint32_t extra = 0;
  // May be shorter than `extra`. It is not part of the settings JSON, so applying settings leaves
  // it as it was.
  std::vector<uint32_t> dom_ids;  // instrument of extra DOM need i when set and not 0
  // (position, whether a stream came) per attach, in call order.
  std::vector<std::pair<uint64_t, bool>> attached;
  // (position, whether its views answer the need) per call, in call order.
  std::vector<std::pair<size_t, bool>> answering;
  std::optional<BackgroundRequest> wants;
  // Every subscription list the host handed over, in call order.
  std::vector<std::vector<PanelSubscription>> subscription_lists;
  // Mutable because data_needs is const and still has to count its calls.
  mutable uint64_t need_calls = 0;

  std::string_view kind() const override { return "chart"; }
  // The same need that data_needs puts in slot 0, since both go through fill_chart with
  // `instrument`.
  PanelDataNeed data_source() const override { return chart(instrument); }
  void paint(const engine::ViewSlot*, const core::Instrument&, const scene::ChartStyle&, int64_t,
             scene::PanelScene&) override {}
  PanelResponse handle_event(const PanelEvent&, engine::EngineApi*) override { return {}; }
  void resize(float, float) override {}
  void attach_stream(uint64_t p, PanelStream s) override { attached.emplace_back(p, s != nullptr); }
  void view_answers_need(size_t p, bool answers) override { answering.emplace_back(p, answers); }
  void set_subscriptions(std::span<const PanelSubscription> subs) override {
    // Copies the elements, because a span only views the caller's storage and the log is read
    // after the call.
    subscription_lists.emplace_back(subs.begin(), subs.end());
  }
  std::optional<BackgroundRequest> background_request() const override { return wants; }

  core::JsonValue settings_to_json() const override {
    auto o = core::JsonValue::object();
    core::json_object_insert(o, "instrument", core::JsonValue::integer(instrument));
    core::json_object_insert(o, "bars", core::JsonValue::integer(bars));
    core::json_object_insert(o, "ticks", core::JsonValue::integer(ticks));
    auto a = core::JsonValue::array();
    for (uint32_t id : compare) a.arr.push_back(core::JsonValue::integer(id));
    core::json_object_insert(o, "compare", std::move(a));
    core::json_object_insert(o, "extra", core::JsonValue::integer(extra));
    return o;
  }
  std::optional<std::string> apply_settings_json(const core::JsonValue& v) override {
    if (!v.is_object()) return "chart settings must be an object";
    // Values are collected in a copy, so a rejected one changes nothing: with {"bars": 30,
    // "ticks": -1} the call returns the error for ticks and `bars` keeps its old value.
    auto next = *this;
    for (const char* key : {"instrument", "bars", "ticks", "extra"}) {
      const core::JsonValue* m = core::json_object_get(v, key);
      // An absent key keeps the current value, so a partial object works as a patch.
      if (!m) continue;
      auto n = core::json_as_i64(*m);
      // The range is checked before the cast to uint32_t, which would turn 4294967296 into 0.
      if (!n || *n < 0 || *n > 4294967295) return std::string(key) + " must be an integer in 0..=4294967295";
      // The last branch takes whatever is left, here "extra"; a key added to the loop needs a
      // branch of its own or it would overwrite that field.
      uint32_t& field = std::string_view(key) == "instrument" ? next.instrument
                        : std::string_view(key) == "bars"     ? next.bars
                        : std::string_view(key) == "ticks"    ? next.ticks
                                                              : next.extra;
      field = static_cast<uint32_t>(*n);
    }
    if (const core::JsonValue* m = core::json_object_get(v, "compare")) {
      // A present list replaces the old one, so an empty array removes the compared instruments.
      next.compare.clear();
      for (const auto& e : m->arr) next.compare.push_back(static_cast<uint32_t>(*core::json_as_i64(e)));
    }
    instrument = next.instrument;
    bars = next.bars;
    ticks = next.ticks;
    compare = next.compare;
    extra = next.extra;
    return std::nullopt;
  }
  void data_needs(std::vector<PanelDataNeed>& out) const override {
    ++need_calls;
    // With compare {2, 3} and extra 2 this is 5: charts in slots 0 to 2, DOM needs in slots 3 and
    // 4.
    const size_t n = 1 + compare.size() + extra;
    out.resize(n);
    fill_chart(out[0], instrument);
    for (size_t i = 0; i < compare.size(); ++i) fill_chart(out[1 + i], compare[i]);
    for (size_t i = 0; i < extra; ++i) {
      PanelDataNeed& d = out[1 + compare.size() + i];
      d.kind = engine::NeedKind::Dom;
      // With instrument 1, extra 3 and dom_ids {7, 0} the DOM needs are for 7, 1 and 1.
      d.instruments.assign(1, i < dom_ids.size() && dom_ids[i] != 0 ? dom_ids[i] : instrument);
      d.dom.rows = 10;
    }
  }

 private:
  void fill_chart(PanelDataNeed& n, uint32_t id) const {
    n.kind = engine::NeedKind::Chart;
    n.instruments.assign(1, id);
    n.chart.spec = bars::BarType{0, bars, 0};
    n.chart.ticks_per_row = ticks;
  }
  PanelDataNeed chart(uint32_t id) const {
    PanelDataNeed n;
    fill_chart(n, id);
    return n;
  }
};

}  // namespace qx::sdk::test
