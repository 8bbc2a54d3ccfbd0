#pragma once
// A panel for the App's panel tests: its settings {"instrument", "needs",
// "color"} give one chart need per instrument ("needs" extra ones on ids
// 1..n); painting fills the scene with one quad of its colour; events are
// recorded and answered with a chosen reply; paints can be made to fail.
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "scene/scene.hpp"
#include "sdk/host/host.hpp"

namespace qx::app::test {

class RecordingPanel final : public sdk::Panel {
 public:
  std::string kind_name = "chart";
  uint32_t instrument = 0;  // 0: no data need
  uint32_t color = 0xFF3366CCu;
  int fail_paints = 0;  // the next this many paints throw
  bool frame_wanted = false;
  bool raw = false;
  uint32_t hit_tag = 0;  // what hit_test answers everywhere, unless `hit` is set
  std::function<sdk::PanelHit(float, float)> hit;
  std::vector<sdk::PanelEvent> events;
  std::vector<sdk::PanelResponse> replies;  // answered in order, then "nothing"
  uint64_t paint_calls = 0;
  float width = 0, height = 0;
  std::optional<std::string> notice;
  std::optional<sdk::HistoryRequest> want_history;  // asked for once
  std::string chart_type;                           // "chart_type" of the settings when set
  std::function<std::optional<std::string>(float, float)> hover;
  std::function<std::optional<sdk::DetailCard>(float, float)> detail;
  std::vector<std::string> history_answers;                // "bars N" or the error's name, in order
  int stream_slots = 0;                                    // fresh stream slots waiting; each take consumes them all
  int streams_taken = 0;                                   // takes of a stream slot
  std::function<void()> on_stream;                         // runs inside each take
  std::function<void()> on_paint;                          // runs inside each paint
  std::optional<sdk::RecentWindowRequest> want_window;     // asked for once
  std::optional<sdk::StudyRequest> want_study;             // asked for once
  std::vector<std::string> window_answers, study_answers;  // "bars N" / "rows N" or the error's name
  std::vector<std::string> actions;                        // the named check actions it was asked to run

  std::string_view kind() const override { return kind_name; }
  void run_action(std::string_view name) override { actions.emplace_back(name); }
  sdk::PanelDataNeed data_source() const override {
    std::vector<sdk::PanelDataNeed> n;
    data_needs(n);
    return n.empty() ? sdk::PanelDataNeed{} : n.front();
  }
  void paint(const engine::ViewSlot*, const core::Instrument&, const scene::ChartStyle&, int64_t,
             scene::PanelScene& s) override {
    fill(s);
  }
  void paint_views(std::span<const engine::ViewSlot* const>, const core::Instrument&, const scene::ChartStyle&, int64_t,
                   scene::PanelScene& s) override {
    fill(s);
  }
  sdk::PanelResponse handle_event(const sdk::PanelEvent& e, engine::EngineApi*) override {
    events.push_back(e);
    if (replies.empty()) return {};
    sdk::PanelResponse r = replies.front();
    replies.erase(replies.begin());
    return r;
  }
  core::JsonValue settings_to_json() const override {
    auto o = core::JsonValue::object();
    core::json_object_insert(o, "instrument", core::JsonValue::integer(instrument));
    core::json_object_insert(o, "color", core::JsonValue::integer(color));
    if (!chart_type.empty()) core::json_object_insert(o, "chart_type", core::JsonValue::string(chart_type));
    return o;
  }
  std::optional<std::string> apply_settings_json(const core::JsonValue& v) override {
    if (!v.is_object()) return "settings must be an object";
    if (const auto* m = core::json_object_get(v, "instrument")) {
      auto n = core::json_as_i64(*m);
      if (!n || *n < 0) return "instrument must be a whole number of at least 0";
      instrument = uint32_t(*n);
    }
    if (const auto* m = core::json_object_get(v, "color"))
      if (auto n = core::json_as_i64(*m)) color = uint32_t(*n);
    return std::nullopt;
  }
  void resize(float w, float h) override {
    width = w;
    height = h;
  }
  bool wants_frame() const override { return frame_wanted; }
  std::optional<std::string> hover_text(float x, float y) const override { return hover ? hover(x, y) : std::nullopt; }
  std::optional<sdk::DetailCard> detail_at(float x, float y) const override {
    return detail ? detail(x, y) : std::nullopt;
  }
  bool wants_raw_pointer() const override { return raw; }
  sdk::PanelHit hit_test(float x, float y) const override { return hit ? hit(x, y) : sdk::PanelHit{hit_tag, 0, 0}; }
  std::optional<std::string> take_notice() override {
    auto n = std::move(notice);
    notice.reset();
    return n;
  }
  std::optional<sdk::HistoryRequest> history_request() override {
    auto r = want_history;
    want_history.reset();
    return r;
  }
  void history_reply(sdk::PanelReply<std::vector<bars::Bar>> r) override {
    history_answers.push_back(r ? "bars " + std::to_string(r->size()) : core::api_error_name(r.error().kind));
  }
  bool stream_slot_fresh() const override { return stream_slots > 0; }
  void take_stream_slot(const scene::ChartStyle&, int64_t, scene::PanelScene&) override {
    stream_slots = 0;
    ++streams_taken;
    if (on_stream) on_stream();
  }
  std::optional<sdk::RecentWindowRequest> recent_window_need() override { return std::exchange(want_window, {}); }
  void take_recent_window(sdk::PanelReply<std::vector<bars::Bar>> r) override {
    window_answers.push_back(r ? "bars " + std::to_string(r->size()) : core::api_error_name(r.error().kind));
  }
  std::optional<sdk::StudyRequest> study_need() override { return std::exchange(want_study, {}); }
  void take_study(sdk::PanelReply<std::vector<engine::SeriesBarRow>> r) override {
    study_answers.push_back(r ? "rows " + std::to_string(r->size()) : core::api_error_name(r.error().kind));
  }
  void data_needs(std::vector<sdk::PanelDataNeed>& out) const override {
    out.resize(instrument ? 1 : 0);
    if (!instrument) return;
    out[0].kind = engine::NeedKind::Chart;
    out[0].instruments.assign(1, instrument);
    out[0].chart.spec = bars::BarType{0, 60, 0};
    out[0].chart.ticks_per_row = 1;
  }

 private:
  void fill(scene::PanelScene& s) {
    ++paint_calls;
    if (on_paint) on_paint();
    if (fail_paints > 0) {
      --fail_paints;
      throw std::runtime_error("scene build failed");
    }
    scene::scene_clear(s, width, height);
    auto [q, end] = scene::scene_alloc_quads(s, 1);
    (void)end;
    scene::scene_set_quad(s, q, scene::Quad{{0, 0, width, height}, color, 0, 0, 0});
  }
};

}  // namespace qx::app::test
