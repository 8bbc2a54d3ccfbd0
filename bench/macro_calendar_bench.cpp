// The Calendar + News page through the window layer, headless, with the toolkit's
// tessellation: fourteen coming releases, five event studies of twelve funds (the FOMC
// one open), six notes and 400 tagged headlines of which 40 are drawn. One frame is a
// sample; prints "self NAME: X.XX", the budget (p50 1.5 ms, p99 4 ms) over the measured
// thread CPU time (above 1 is within it).
#include <cstdio>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro_page_bench.hpp"

namespace {

using namespace qx::macro_ui;

qx::macro::MacroEventCalendar bench_calendar() {
  qx::macro::MacroEventCalendar c;
  c.elapsed_ms = 48;
  for (int i = 0; i < 6; ++i) c.notes.push_back(macro_format("note {}: an archived page was not found", i));
  c.method_notes = {"Reactions: close-to-close log returns of the adjusted close."};
  for (int i = 0; i < 14; ++i)
    c.upcoming.push_back({qx::macro::ReleaseDateBasis(i % 4), "how the date is known", 20454 + i,
                          20454 + i + (i % 4 == 2 ? 5 : 0), qx::macro::MacroEventKind(i % 6)});
  const char* funds[] = {"SPY", "XLB", "XLC", "XLE", "XLF", "XLI", "XLK", "XLP", "XLRE", "XLU", "XLV", "XLY"};
  for (int k = 0; k < 5; ++k) {
    qx::macro::MacroEventStudy st;
    st.kind = qx::macro::MacroEventKind(k);
    st.source = "archived pages and documented rules";
    st.caveat = "cells of one event type share their days";
    st.event_count = 96;
    st.span = std::pair<int64_t, int64_t>{16000, 20400};
    for (const char* f : funds) {
      qx::macro::ReactionStats r;
      r.label = f;
      r.events = 96;
      r.mean = 0.12;
      r.std_error = 0.05;
      r.t_stat = 2.4;
      r.hit_rate = 0.56;
      r.mean_abs = 1.1;
      r.baseline_mean_abs = 0.9;
      r.first_day = 16000;
      r.last_day = 20400;
      r.p_value = 0.004;
      r.p_adjusted = 0.21;
      r.baseline_days = 3000;
      st.rows.push_back(r);
    }
    c.studies.push_back(std::move(st));
  }
  return c;
}

void calendar_frame(benchmark::State& st) {
  MacroTabState s;
  s.open = true;
  s.lake_started = true;
  s.page_restored = true;
  s.page = MacroPage::CalendarNews;
  s.snapshot = LakeSnapshot{};
  s.calendar.started = true;
  s.calendar.calendar = bench_calendar();
  s.news.list = std::make_shared<const qx::news::NewsSnapshot>();
  s.news.items = 1500;
  for (int i = 0; i < 400; ++i) {
    MacroNewsRow r;
    r.source = "Wire";
    r.title = macro_format("Headline {} about crude, banks and the Bank of Japan", i);
    r.link = macro_format("https://example.invalid/{}", i);
    r.countries = {"Japan"};
    r.sectors = {"Financials"};
    r.commodities = {"Crude Oil"};
    s.news.rows.push_back(std::move(r));
  }
  s.link_openable = [](std::string_view l) { return l.starts_with("https://"); };
  qx::bench::macro_no_threads(s);
  qx::bench::macro_page_frames(
      st, s, "calendar", [&] { return qx::bench::macro_frame_drew(); }, "the page drew nothing");
}

}  // namespace

BENCHMARK(calendar_frame)->Iterations(201)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  return qx::bench::print_macro_page_self("calendar", "macro_calendar_frame") ? 0 : 1;
}
