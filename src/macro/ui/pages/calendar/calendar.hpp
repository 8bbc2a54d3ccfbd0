#pragma once
// The Calendar + News page: the calendar worker started once per lake load and taken
// in, the reload row, the coming releases with how each date is known, one folding
// section per event kind with its past release days and how funds moved on them, and
// below them the tagged headlines that match the filter (at most 40 a frame).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "macro/events/calendar.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/shell/news.hpp"

namespace qx::macro_ui {

struct MacroTabState;

inline constexpr Rgba kCalendarWarn = rgba(230, 170, 60);
inline constexpr Rgba kCalendarError = rgba(255, 128, 128);
inline constexpr Rgba kCalendarGreen = rgba(144, 238, 144);
inline constexpr size_t kCalendarNotesShown = 4;
inline constexpr size_t kNewsRowsShown = 40;
inline constexpr std::string_view kCalendarRunning =
    "Reading the lake and the archived calendar pages on the background worker";
inline constexpr std::string_view kCalendarUnavailable = "Calendar unavailable";
inline constexpr std::string_view kNewsHeadingNote =
    "recorded headlines from the app's RSS/Atom feeds, tagged by keyword rules (a tag means the word appears, nothing "
    "more)";
inline constexpr std::string_view kNoNewsSnapshot =
    "No news snapshot handed to the Macro tab (the news fetcher is off, or has not delivered yet).";
inline constexpr std::string_view kNoHeadlineMatches = "No headline matches.";

// "Thu 2026-01-01" for one day, "2026-01-01 to 2026-01-07" for a window.
std::string calendar_date_cell(int64_t first_day, int64_t last_day);
// "Sun" to "Sat" of a day number, also before 1970.
std::string_view calendar_weekday(int64_t day);
// "14:00 ET", "08:30 ET", "10:30 ET", "12:00 ET", "n/a".
std::string_view calendar_event_time(macro::MacroEventKind kind);
// "official page", "fixed rule", "WINDOW (date unknown)", "NOT AVAILABLE".
std::string_view calendar_date_source(macro::ReleaseDateBasis basis);
// "n too small" ... "measured average move"; "n too small" ... "smaller than ordinary days".
std::string_view calendar_signed_reading(macro::ReactionTBand band);
std::string_view calendar_size_reading(macro::ReactionVerdict verdict);
// "{}: {} past events{}" with " (first to last)" when the study has dates.
std::string calendar_study_title(const macro::MacroEventStudy& study);
// A number in exponent form with `decimals` digits and a plain exponent ("3.2e-4").
std::string calendar_sci_text(double v, int decimals);
// The ten cells of an event-study row, "symbol" to "size reading".
std::array<std::string, 10> event_study_cells(const macro::ReactionStats& r);
// The row's hover text: sample, mean, hit rate, size test and the bars.
std::string event_study_explanation(const macro::ReactionStats& r);

// The filter's needle: trimmed, ASCII lower case.
std::string news_needle(std::string_view filter);
// The rows to show, in order: those with a tag that holds the needle (all when it is
// empty), at most 40.
std::vector<size_t> news_rows_shown(const std::vector<MacroNewsRow>& rows, std::string_view filter);
// "{} of {} recorded items carry a macro tag".
std::string news_count_text(const MacroNewsRows& news);

// The calendar part (worker, reload row, notes, table, studies, caveats) and the news
// heading; the filter row (painted here, a text field in the window); the headlines.
float calendar_page_top(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
float news_filter_row_paint(MacroPainter& p, float y, const MacroTabState& s, const MacroPalette& pal);
float calendar_page_news(MacroPainter& p, const MacroTabState& s, float width, const MacroPalette& pal);
// The whole page as shapes.
float calendar_news_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
// "calendar:reload", "fold:...", and "news:open:<row>" (a link the system opens only when
// it is a plain web address).
bool calendar_page_click(MacroTabState& s, std::string_view hit_id);

}  // namespace qx::macro_ui
