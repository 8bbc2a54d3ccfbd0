/*
 * Turns one snapshot of the program's memory, frame times and engine figures into text. The frame
 * figures are put into the snapshot first, from a list of frame times; the other functions only
 * read it. The same numbers then appear as a report of whole lines, as rows of label and value,
 * and in a window that shows those rows with a line for each engine and scene. Sizes stay in bytes
 * and times in microseconds or nanoseconds until they are printed.
 */
#include "app/cloud/diagnostics.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "app/chrome/ui_style.hpp"
#include "app/windows/window_frame.hpp"
#include "core/helpers.hpp"
#include "gui/faces.hpp"

namespace qx::app {
namespace {

// Binary megabytes: 1048576 bytes print as 1.0.
double mb(uint64_t bytes) {
  return double(bytes) * (1.0 / 1048576.0);
}
double ms(uint32_t us) {
  return double(us) / 1000.0;
}

// Appends printf-style text. One call adds at most 511 characters and cuts the rest, which is why
// names of unknown length are added to the string directly. The compiler is not told that this is
// a printf format, so each argument has to be matched to its specifier by hand.
void line(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  out += buf;
}

using ull = unsigned long long;

// " 500 bars / 20 cells / 1.0 MB" of one bar series.
void series_figures(std::string& out, const DiagSeries& x) {
  // Starts with a space because callers have just appended the bar type.
  out += " " + core::count_text(x.bars, "bar") + " / " + core::count_text(x.cells, "cell");
  line(out, " / %.1f MB", mb(x.bytes));
}

}  // namespace

// Has no prefix and no line break: the report adds both, while the window shows the line as it is.
std::string diagnostics_scene_line(const DiagScene& c) {
  return c.label + ": " + core::count_text(c.quads, "quad") + ", " + core::count_text(c.lines, "line") + ", " +
         core::count_text(c.texts, "text") + ", " + core::count_text(c.text_bytes, "text byte");
}

// Scenes and engines get one line each, so the length of the report follows the snapshot.
std::string diagnostics_report(const DiagSnapshot& s) {
  std::string out;
  line(out, "Process: private %.0f MB, working set %.0f MB (peak %.0f MB), %s\n", mb(s.private_bytes),
       mb(s.working_set), mb(s.peak_working_set), core::count_text(s.threads, "thread").c_str());
  // The 64-bit counts are cast because %llu needs unsigned long long, and uint64_t is a different
  // type on some platforms.
  line(out,
       "Frames: %u measured, p50 %.1f ms, p99 %.1f ms, p99.9 %.1f ms, max %.1f ms; %llu over 33 ms of %llu drawn\n",
       s.frames_measured, ms(s.p50_us), ms(s.p99_us), ms(s.p999_us), ms(s.max_us), ull(s.frames_over_33ms),
       ull(s.frames_drawn));
  line(out, "Caches: bar mirror %.1f MB, footprint mirror %.1f MB, heat archive %.1f MB, candle window %s\n",
       mb(s.bar_mirror), mb(s.footprint_mirror), mb(s.heat_archive), core::count_text(s.candle_window, "bar").c_str());
  line(out, "GPU: buffers %.1f MB, panel images %.1f MB, glyph atlas %.1f MB\n", mb(s.gpu_buffers), mb(s.panel_images),
       mb(s.glyph_atlas));
  for (const DiagScene& c : s.scenes) out += "Scene " + diagnostics_scene_line(c) + "\n";
  for (const DiagEngine& e : s.engines) {
    std::string series;
    for (const DiagSeries& x : e.series) {
      // The separator goes before each entry except the first, so the list never ends in "; ".
      if (!series.empty()) series += "; ";
      series += x.bar_type;
      series_figures(series, x);
      // How often a series is used appears only here; the window's store line leaves it out.
      line(series, " (x%u)", x.uses);
    }
    out += "Engine " + e.name;
    line(out, ": tape %llu + %llu rows, bubble marks %llu, %s; series: ", ull(e.tape_rows_a), ull(e.tape_rows_b),
         ull(e.bubble_marks), core::count_text(e.views, "view").c_str());
    out += (series.empty() ? std::string("none") : series) + "\n";
  }
  // Without totals the whole line is left out, so a reader of the report cannot count on it being
  // there.
  if (s.totals) {
    uint64_t wait = 0;
    // Sums the waits of all feeds, so the total can exceed the time that has passed. It is in
    // nanoseconds: 2500000 prints as 2.5 ms.
    for (uint64_t w : s.totals->feed_wait_ns) wait += w;
    line(out, "Engine: %.0f events/s, deepest feed queue %u, feed back-pressure %.1f ms in total, %s, %s, %s\n",
         s.totals->events_per_s, s.totals->deepest_queue, double(wait) / 1e6,
         core::count_text(s.totals->views, "view").c_str(), core::count_text(s.totals->gaps, "gap").c_str(),
         core::count_text(s.totals->resyncs, "resync").c_str());
  }
  line(out, "Control lanes: %llu subscribe/update, %llu history, %llu superseded, %llu abandoned\n",
       ull(s.lane_subscribe), ull(s.lane_history), ull(s.lane_superseded), ull(s.lane_abandoned));
  return out;
}

// Fills only the frame fields and leaves the rest of the snapshot alone.
void diagnostics_frames(DiagSnapshot& s, const std::vector<uint32_t>& frame_us, uint64_t slow, uint64_t drawn) {
  s.frames_drawn = drawn;
  s.frames_measured = uint32_t(frame_us.size());
  s.frames_over_33ms = slow;
  // With no samples the counts above are already updated, but the percentiles and the maximum keep
  // the values they had.
  if (frame_us.empty()) return;
  // Sorting needs a copy, since the caller's list is const and keeps its own order.
  std::vector<uint32_t> v = frame_us;
  std::sort(v.begin(), v.end());
  // Picks the sample nearest to the wanted rank, without interpolating. Of 100 samples p50 takes
  // index 50 (49.5 + 0.5), p99 index 98 (98.51 cut) and p99.9 index 99. The minimum keeps the
  // index inside the list, which must not be empty.
  auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
  s.p50_us = at(0.5);
  s.p99_us = at(0.99);
  s.p999_us = at(0.999);
  s.max_us = v.back();
}

// Gives eight rows, or nine with the engine totals, so rows are better found by label than by
// position.
std::vector<std::pair<std::string, std::string>> diagnostics_grid(const DiagSnapshot& s) {
  std::vector<std::pair<std::string, std::string>> rows;
  // The arguments go straight to snprintf, so strings must be passed with c_str(). Such a
  // temporary lives until the call ends, and by then its text is in the row. A value is cut at 255
  // characters.
  auto row = [&](const char* label, const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    rows.emplace_back(label, buf);
  };
  row("Memory (private / working set)", "%.0f MB / %.0f MB", mb(s.private_bytes), mb(s.working_set));
  row("Threads", "%u", s.threads);
  row("Frame time", "p50 %.1f ms  p99 %.1f ms  p99.9 %.1f ms  max %.1f ms  (%s)", ms(s.p50_us), ms(s.p99_us),
      ms(s.p999_us), ms(s.max_us), core::count_text(s.frames_measured, "frame").c_str());
  row("Frames over 33 ms", "%llu of %llu", ull(s.frames_over_33ms), ull(s.frames_drawn));
  row("Bar / footprint / heat caches", "%.1f / %.1f / %.1f MB", mb(s.bar_mirror), mb(s.footprint_mirror),
      mb(s.heat_archive));
  row("Candle window", "%s", core::count_text(s.candle_window, "bar").c_str());
  row("GPU buffers / images / atlas", "%.1f / %.1f / %.1f MB", mb(s.gpu_buffers), mb(s.panel_images),
      mb(s.glyph_atlas));
  if (s.totals) {
    uint64_t wait = 0;
    for (uint64_t w : s.totals->feed_wait_ns) wait += w;
    row("Engine", "%.0f events/s, queue %u, back-pressure %.1f ms", s.totals->events_per_s, s.totals->deepest_queue,
        double(wait) / 1e6);
  }
  row("Control lanes", "%llu sub/update, %llu history, %llu superseded", ull(s.lane_subscribe), ull(s.lane_history),
      ull(s.lane_superseded));
  return rows;
}

// Unlike the report's engine line this gives the store's size in memory, and it leaves out the
// views.
std::string diagnostics_store_line(const DiagEngine& e) {
  std::string series;
  for (const DiagSeries& x : e.series) {
    if (!series.empty()) series += "; ";
    series += x.bar_type;
    series_figures(series, x);
  }
  std::string out = e.name;
  line(out, ": tape %llu + %llu rows (%.1f MB), bubble marks %llu; ", ull(e.tape_rows_a), ull(e.tape_rows_b),
       mb(e.bytes), ull(e.bubble_marks));
  return out + (series.empty() ? std::string("no bar series") : series);
}

// Returns true on the frame the copy button is pressed; the text itself is not copied here.
bool diagnostics_window(bool& open, const DiagSnapshot& s, const std::string& perf_log_path) {
  bool copy = false;
  if (feature_window_begin({"Performance diagnostics", 720, 0, 200, 80}, open)) {
    ImGui::TextWrapped(
        "What the app holds and how long its frames take. Refreshes while this window is open; a line goes to "
        "perf.log in the data folder once a minute.");
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::BeginTable("##diag", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
      // The rows are built anew on each frame from the snapshot passed in, so the window keeps no
      // figures of its own.
      for (const auto& [label, value] : diagnostics_grid(s)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(label.c_str());
        ImGui::TableNextColumn();
        // Figures in the monospace face, so that their digits stand in columns as they change.
        ImGui::PushFont(ui_mono_font());
        ImGui::TextUnformatted(value.c_str());
        ImGui::PopFont();
      }
      ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 6));
    gui::strong_label("Engine stores");
    // The line holds engine and bar type names, so it is passed as an argument and a percent sign
    // in it stays plain text.
    for (const DiagEngine& e : s.engines) ImGui::TextWrapped("%s", diagnostics_store_line(e).c_str());
    ImGui::Dummy(ImVec2(0, 6));
    gui::strong_label("Panels (scene size)");
    for (const DiagScene& c : s.scenes) ImGui::TextUnformatted(diagnostics_scene_line(c).c_str());
    ImGui::Dummy(ImVec2(0, 6));
    copy = ImGui::Button("Copy this report");
    ImGui::SameLine();
    ImGui::TextWrapped("perf.log: %s", perf_log_path.c_str());
  }
  feature_window_end();
  return copy;
}

}  // namespace qx::app
