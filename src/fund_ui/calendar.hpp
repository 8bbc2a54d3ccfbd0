#pragma once
// What's coming: the next days' releases, decisions, auctions and holidays grouped by
// local day, with a countdown to the next big event. Its own state and painter; the
// same registration, input roles and query exchange as the other fundamentals kinds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fund.hpp"
#include "core/instrument.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/panels/cards/event_card.hpp"

namespace qx::fund_ui {

enum class CalendarRange : uint8_t { Today = 0, TodayTomorrow = 1, Week = 2, TwoWeeks = 3 };
enum class CalendarImportance : uint8_t { All = 1, Medium = 2, Big = 3 };

struct CalendarRow {
  core::FundEvent event;
  std::string title;   // the first line of the first text
  std::string second;  // the second text, whole
  std::string before, forecast, actual;
};

struct CalendarNextBig {
  std::string title;
  int64_t time = 0;
  uint64_t id = 0;
};

// One entry of the display list: a day header (label) or a row (index).
struct CalendarItem {
  bool header = false;
  std::string label;
  size_t row = 0;
};

// Local day number of an instant in a zone (floor of local time / 1 day).
int64_t local_day_index(int64_t t, core::ZoneKind zone, int16_t offset);
// UTC instant of a local day's midnight.
int64_t local_midnight_utc(int64_t day, core::ZoneKind zone, int16_t offset);
// The day an event is listed under: a date-only event's UTC date (its date as
// published), a timed one's local date.
int64_t calendar_event_day(const core::FundEvent& e, core::ZoneKind zone, int16_t offset);
std::vector<CalendarItem> calendar_build_items(const std::vector<CalendarRow>& rows, int64_t now, sdk::CardZone zone);
std::string calendar_day_label(int64_t diff, std::string_view date_text);
std::string calendar_time_text(const core::FundEvent& e, sdk::CardZone zone);
std::string calendar_country_text(const core::FundEvent& e);
// 0 text, 1 muted, 2 positive, 3 negative.
uint8_t calendar_actual_tone(const core::FundEvent& e);
std::optional<size_t> calendar_next_row(const std::vector<CalendarRow>& rows, int64_t now);
std::string calendar_sources_footer(const std::vector<CalendarRow>& rows, const std::optional<std::string>& status);
// The rows of an answer, in its order.
std::vector<CalendarRow> calendar_rows(const core::FundQueryResult& answer);

class CalendarPanel : public sdk::Panel {
 public:
  std::string_view kind() const override { return "calendar"; }
  sdk::PanelDataNeed data_source() const override;
  void paint(const engine::ViewSlot* view, const core::Instrument& instrument, const scene::ChartStyle& style,
             int64_t now_ns, scene::PanelScene& scene) override;
  sdk::PanelResponse handle_event(const sdk::PanelEvent& event, engine::EngineApi* engine) override;
  core::JsonValue settings_to_json() const override;
  std::optional<std::string> apply_settings_json(const core::JsonValue& settings) override;
  void resize(float w, float h) override {
    width = w;
    height = h;
    repaint = true;
  }
  bool wants_frame() const override { return !answered || next_big.has_value(); }
  sdk::PanelHit hit_test(float x, float y) const override;
  void data_needs(std::vector<sdk::PanelDataNeed>& out) const override;
  std::shared_ptr<const core::FundQuery> fund_query() override;
  void apply_fund_snapshot(const sdk::FundSnapshot& snapshot, const core::Instrument& instrument,
                           const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) override;
  std::optional<sdk::DetailCard> detail_at(float x, float y) const override;
  std::optional<std::string> hover_text(float x, float y) const override;

  // The query at `now` for the stored context; none while it is unknown.
  std::optional<core::FundQuery> query_at(int64_t now_ns) const;
  void take_answer(const core::FundQueryResult& answer, const core::Instrument& instrument, int64_t now_ns);
  void draw(const scene::ChartStyle& style, scene::PanelScene& scene);

  struct Band {
    float top = 0, bottom = 0;
    uint64_t id = 0;
  };
  std::vector<CalendarRow> rows;
  std::vector<Band> row_bands;
  std::optional<std::string> status_text;
  std::optional<CalendarNextBig> next_big;
  core::Instrument context;
  float width = 420, height = 520;
  int64_t now = 0;
  int64_t last_second = INT64_MIN;
  uint64_t generation = 0;
  uint64_t drawn_generation = UINT64_MAX;
  uint32_t instrument = 1;
  float scroll = 0;
  bool repaint = true, answered = false;
  CalendarRange range = CalendarRange::TodayTomorrow;
  CalendarImportance importance = CalendarImportance::Big;

  CalendarPanel();
};

std::string_view calendar_range_text(CalendarRange r);

}  // namespace qx::fund_ui
