/*
 * Runs the world job on a worker thread, takes its result into the page's slot and writes each
 * link test as plain text. world_worker_run builds the bundle and then cuts the chokepoint series
 * from the same panel. On the UI side world_worker_poll makes the reports and a first selection
 * before it moves the result into the slot. While slot.rx holds a receiver no second run starts;
 * the poll clears it once an answer or a closed channel is seen.
 */
#include "macro/ui/workers/world.hpp"

#include <cmath>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"

namespace qx::macro_ui {

std::string world_total_key(std::string_view chokepoint_id) {
  return "CHOKE_" + std::string(chokepoint_id) + "_TOTAL";
}

std::map<std::string, std::vector<WorldPoint>> world_chokepoint_series(const macro::PhysicalBundle& bundle,
                                                                       const macro::PhysicalPanel& panel) {
  std::map<std::string, std::vector<WorldPoint>> out;
  for (const macro::WorldRow& row : bundle.world_rows) {
    const macro::PhysicalSeries* s =
        macro::panel_find_series(panel, kWorldSource, world_total_key(row.code), std::nullopt);
    if (!s) continue;
    // The std::min keeps the unsigned subtraction from wrapping on a short series: with 200 points
    // the copy starts at index 20, with 50 at index 0.
    const size_t n = s->points.size(), from = n - std::min(n, kWorldSeriesPoints);
    std::vector<WorldPoint> points;
    points.reserve(n - from);
    for (size_t i = from; i < n; ++i) points.push_back({s->points[i].day, static_cast<float>(s->points[i].value)});
    out.insert_or_assign(std::string(row.code), std::move(points));
  }
  return out;
}

WorldResult world_worker_run(const WorldSeam& seam, const std::string& lake_root, int64_t now_ns) {
  // One panel serves both reads: the build hands the bundle's panel back for the series.
  std::shared_ptr<const macro::PhysicalPanel> panel;
  WorldResult out;
  // This call fills the local panel through its last argument, and the next statement dereferences
  // it and reads out.panel, so the two cannot change places.
  out.panel = macro::physical_bundle_build(lake_root, now_ns, seam.panel, seam.bundle, &panel);
  out.chokepoint_series = world_chokepoint_series(out.panel, *panel);
  return out;
}

void world_worker_start(WorldWorkerSlot& slot, const ThreadSpawner& spawn, SharedRepaint repaint, const WorldJob& job,
                        const std::string& lake_root) {
  if (slot.rx) return;
  // The slot's error and started flag are set by the shared helper. The job and root are copied
  // into the lambda because the thread can outlive this call.
  macro_slot_take_start(
      slot, macro_worker_start<WorldResult>(
                spawn, std::string(kWorldThread), [job, root = lake_root] { return job(root); }, std::move(repaint)));
}

std::optional<size_t> world_default_chokepoint(const std::vector<macro::WorldRow>& rows) {
  std::optional<size_t> best;
  uint64_t best_key = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const macro::WorldRow& r = rows[i];
    // The negated > rejects a NaN baseline as well as zero and negative ones, so the division
    // below has a positive divisor.
    if (!r.prior_28d_mean || !(*r.prior_28d_mean > 0)) continue;
    // The size of the change counts, not its direction: 80 against a baseline of 100 scores about
    // 20 and beats 115 against 100, about 15. Integer keys are compared so that a NaN score also
    // has a definite place in the order.
    const uint64_t key = macro::total_order_key(std::fabs((r.mean_7d / *r.prior_28d_mean - 1) * 100));
    // The >= is what lets the later row win a tie; a plain > would keep the earlier one.
    if (!best || key >= best_key) best = i, best_key = key;
  }
  return best;
}

void world_worker_poll(WorldWorkerSlot& slot) {
  std::optional<WorldResult> got;
  switch (macro_worker_poll(slot.rx, got)) {
    case PollOutcome::Waiting:
      return;
    case PollOutcome::Disconnected:
      slot.error = std::string(kWorldGone);
      return;
    case PollOutcome::Ready:
      break;
  }
  // The reports are built in a local list and then replace the old ones whole, so their indices
  // match the links of the result stored below.
  std::vector<std::string> reports;
  reports.reserve(got->panel.links.size());
  for (const macro::LinkResult& t : got->panel.links) reports.push_back(link_test_report(t));
  slot.reports = std::move(reports);
  // A selection already made is left alone when a new result arrives. With no usable baseline in
  // any row it stays None.
  if (slot.selection.kind == WorldPick::None)
    if (std::optional<size_t> i = world_default_chokepoint(got->panel.world_rows))
      slot.selection = {WorldPick::Chokepoint, *i};
  // This comes last because the move empties got, which the reports and the default selection
  // still read above.
  slot.result = std::move(*got);
}

std::string_view link_verdict_label(macro::LinkVerdict v) {
  switch (v) {
    case macro::LinkVerdict::EstimatedLink:
      return "ESTIMATED LINK";
    case macro::LinkVerdict::NotConfirmedOutOfSample:
      return "NOT CONFIRMED OUT OF SAMPLE";
    case macro::LinkVerdict::NoLinkFound:
      return "NO LINK FOUND";
    case macro::LinkVerdict::InsufficientSample:
      return "INSUFFICIENT SAMPLE";
    case macro::LinkVerdict::NoData:
      return "NO DATA";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new verdict is not handled.
  return "NO DATA";
}

namespace {

std::string signed_int(int64_t v) {
  // Zero takes the plus sign too, so a lag of 0 reads "+0".
  return (v >= 0 ? "+" : "") + std::to_string(v);
}

// "+4.210e-2": three decimals of mantissa, the sign always written (not for NaN).
std::string signed_sci(double v) {
  const std::string s = macro::format_sci3(v);
  return std::isnan(v) || s.starts_with('-') ? s : "+" + s;
}

// Pads 7 to "07". Negative values and those of two or more digits are written unpadded.
std::string two_digits(int64_t v) {
  return v < 10 && v >= 0 ? "0" + std::to_string(v) : std::to_string(v);
}

// The full, train, test and price-led lines of the report all use this layout, so a change here
// alters all four.
std::string lag_line(const macro::LinkPairStats& s) {
  return "lag " + signed_int(s.lag) + " n " + std::to_string(s.n) + " (about " + macro::format_fixed(s.n_eff, 0) +
         " independent) r " + macro::format_fixed(s.r, 3, true) + " t_eff " + macro::format_fixed(s.t_eff, 2, true) +
         " (naive t " + macro::format_fixed(s.t, 2, true) + ") rho " + macro::format_fixed(s.spearman, 3, true) +
         " slope " + signed_sci(s.slope);
}

}  // namespace

// Builds the text in a fixed order: identity, hypothesis, inputs, window, verdict, statistics,
// then caveat and information set. Optional parts are left out when absent, while the verdict and
// the closing notes are written for every test.
std::string link_test_report(const macro::LinkResult& t) {
  std::string out;
  out += "[" + std::string(t.id) + "] " + std::string(t.label) + "\n";
  out += "  hypothesis: " + std::string(t.rationale) + " (expected sign " + signed_int(t.expected_sign) + ")\n";
  out += "  inputs: " + t.header + "\n";
  // Minutes of the day: a negative count would be no clock time, so it is written as is.
  const int64_t hh = t.release_minute / 60, mm = t.release_minute % 60;
  out += "  window " + std::to_string(t.window_days) + " d, assumed public " + signed_int(t.publication_lag_days) +
         " d after the window end at " + two_digits(hh) + ":" + two_digits(mm) +
         " UTC (after the close = next session), " + core::count_text(t.signal_windows, "window") + " (" +
         std::to_string(t.nonzero_train) + " non-zero in train)";
  // The span continues the window line, so the newline is added after this block and ends the line
  // with or without a span. A span without a split day shows "?" for the start of the
  // out-of-sample part.
  if (t.signal_span)
    out += ", " + macro::format_day_iso(t.signal_span->first) + " to " + macro::format_day_iso(t.signal_span->second) +
           ", out-of-sample from " + (t.split_day ? macro::format_day_iso(*t.split_day) : std::string("?"));
  out += "\n";
  out += "  VERDICT " + t.verdict_text + "\n";
  // A test without data prints its verdict but no statistics, even if some fields are filled.
  // Otherwise each of the three single results appears only when it is present.
  if (t.verdict != macro::LinkVerdict::NoData) {
    for (const macro::LinkPairStats& s : t.lags_all) out += "    full  " + lag_line(s) + "\n";
    if (t.best_train) out += "    train best  " + lag_line(*t.best_train) + "\n";
    if (t.best_test) out += "    test  at it " + lag_line(*t.best_test) + "\n";
    if (t.best_price_led) out += "    price-led diagnostic (not tradable) " + lag_line(*t.best_price_led) + "\n";
  }
  out += "  caveat: " + std::string(t.caveat) + "\n";
  out += "  information set: " + std::string(t.vintage_note) + "\n";
  return out;
}

}  // namespace qx::macro_ui
