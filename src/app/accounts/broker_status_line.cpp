/*
 * Builds the texts of a Schwab chart's status strip, draws the strip with ImGui and returns what
 * was clicked as command ids. schwab_status_line drives the rest: it shows the feed's state, then
 * tries to read the symbol as an OCC option, and a symbol that is not one gets just a chain
 * button. For an option, the contracts published for its root fill the expiry and strike pickers,
 * and a choice goes through open_contract_command and occ_symbol_text to become an id. The
 * functions keep no state of their own between frames, so the caller passes status, colours and
 * clock each time.
 */
#include "app/accounts/broker_status_line.hpp"

#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <compare>
#include <cstdio>
#include <limits>

#include "app/accounts/detail/ui_text.hpp"
#include "app/options/contracts.hpp"
#include "app/windows/window_frame.hpp"

namespace qx::app {

// Both divisions cut off: 89'999 ms reads "89 s ago", 90'000 ms "1 min ago" and 150'000 ms "2 min
// ago".
std::string schwab_age_text(int64_t age_ms) {
  return age_ms < 90'000 ? std::to_string(age_ms / 1000) + " s ago" : std::to_string(age_ms / 60'000) + " min ago";
}

SchwabStatusText schwab_status_text(const feed_schwab::SchwabStatus& s, int64_t now_ms, bool signed_in) {
  static constexpr const char* kStates[] = {"not connected", "polling 5 s", "streaming"};
  static constexpr uint8_t kColors[] = {14, 13, 12};
  static constexpr const char* kTypes[] = {"real-time", "DELAYED", "data type n/a"};
  // Clamped so that a value beyond the table takes its last entry instead of reading past the end;
  // the data type is treated the same way.
  const auto state = std::min<size_t>(size_t(s.connection), 2);
  const char* type = kTypes[std::min<size_t>(s.delayed, 2)];
  now_ms = std::max<int64_t>(now_ms, 0);
  // A message stamped ahead of this computer's clock counts as age 0, not as a negative age.
  const int64_t age = std::max<int64_t>(now_ms - s.last_data_ms, 0);
  const std::string age_text = schwab_age_text(age);
  SchwabStatusText out;
  // Stale means strictly more than 90 s, so a message exactly 90'000 ms old is not stale yet. A
  // last_data_ms of 0 stands for no message so far and is never stale; the hover text then says
  // "none yet".
  out.stale = s.last_data_ms > 0 && now_ms - s.last_data_ms >= 90'001;
  out.text = std::string("Schwab \xC2\xB7 ") + kStates[state] + " \xC2\xB7 " + type;
  // A latency of 0 or NaN is left out of the text. The sign is dropped: when the clocks differ,
  // -12.4 is shown as 12 ms.
  if (s.latency_ms != 0 && !std::isnan(s.latency_ms)) {
    char buf[48];
    std::snprintf(buf, sizeof buf, " \xC2\xB7 %.0f ms", std::fabs(s.latency_ms));
    out.text += buf;
  }
  if (out.stale) out.text += " \xC2\xB7 STALE (" + age_text + ")";
  // Staleness overrides the connection's colour, so a stream that has gone quiet does not keep the
  // up colour.
  out.color = out.stale ? 14 : kColors[state];
  out.hover = std::string("Schwab market data (prices only). Connection: ") + kStates[state] +
              ". Data type as Schwab flagged it: " + type +
              ". Delay = this computer's clock minus Schwab's time stamp (includes any clock difference). Last "
              "message: " +
              (s.last_data_ms > 0 ? age_text : std::string("none yet")) + "." +
              (s.error ? " Last problem: " + *s.error : std::string());
  if (!signed_in) out.hover += " You are not signed in to Schwab: open Accounts and connections, Schwab, Sign in.";
  return out;
}

// Root SPY, 23 December 2026, call, strike 450.5 gives "SPY   261223C00450500": three blanks of
// padding, then 450'500 thousandths in eight digits. A root longer than six characters is cut.
std::string occ_symbol_text(std::string_view root, int32_t year, uint32_t month, uint32_t day, bool put,
                            double strike) {
  std::string r(root.substr(0, 6));
  r.resize(6, ' ');
  int32_t yy = year % 100;
  // The remainder takes the sign of the year, so -1 gives -1 and becomes 99; the two-digit field
  // never gets a minus sign.
  if (yy < 0) yy += 100;
  int64_t thousandths = 0;
  if (!std::isnan(strike)) {
    const double t = std::round(strike * 1000.0);  // half away from zero
    // Converting a double outside the int64_t range is undefined, so both limits (2^63 either way)
    // are tested before the cast.
    if (t >= 9.2233720368547758e18)
      thousandths = std::numeric_limits<int64_t>::max();
    else if (t <= -9.2233720368547758e18)
      thousandths = std::numeric_limits<int64_t>::min();
    else
      thousandths = int64_t(t);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d%02u%02u%c%08" PRId64, yy, month, day, put ? 'P' : 'C', thousandths);
  return r + buf;
}

std::optional<std::string> open_contract_command(std::string_view root, std::string_view expiry, double strike,
                                                 bool put) {
  int32_t parts[3];
  size_t n = 0;
  // Pieces that are empty or not whole 32-bit numbers are skipped rather than ending the search:
  // "2026-xx-12-23" still gives 2026, 12 and 23. As "-" is the separator, no piece can be
  // negative, which keeps the later casts to unsigned harmless. Text after the third number is
  // ignored.
  while (n < 3 && !expiry.empty()) {
    const size_t dash = expiry.find('-');
    const std::string piece(expiry.substr(0, dash));
    expiry = dash == std::string_view::npos ? std::string_view() : expiry.substr(dash + 1);
    if (piece.empty()) continue;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // make a good number look bad.
    errno = 0;
    const long long v = std::strtoll(piece.c_str(), &end, 10);
    if (*end || errno || v < INT32_MIN || v > INT32_MAX) continue;
    parts[n++] = int32_t(v);
  }
  if (n < 3) return std::nullopt;
  return "schwab.open." + occ_symbol_text(root, parts[0], uint32_t(parts[1]), uint32_t(parts[2]), put, strike);
}

namespace {

std::string decimals(std::optional<double> v, int places) {
  if (!v || std::isnan(*v)) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, *v);
  return buf;
}

}  // namespace

std::vector<std::string> option_expiry_choices(const std::vector<ContractRef>& refs) {
  std::vector<std::string> out;
  for (const ContractRef& r : refs) out.push_back(r.expiry);
  // Sorting has to come first, since unique removes only neighbouring duplicates. For dates
  // written YYYY-MM-DD byte order is also date order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<double> option_strike_choices(const std::vector<ContractRef>& refs, std::string_view expiry) {
  std::vector<double> out;
  for (const ContractRef& r : refs)
    if (r.expiry == expiry) out.push_back(r.strike);
  // A plain "<" is not a valid sort order once a NaN is among the strikes; strong_order ranks
  // every double.
  std::sort(out.begin(), out.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<double> option_expiry_pick(const std::vector<ContractRef>& refs, std::string_view expiry, bool put,
                                         double strike) {
  std::optional<double> best;
  for (const ContractRef& r : refs) {
    // r.call == put is true exactly for contracts of the other side, which are skipped with those
    // of other expiries. If nothing is left the result is none and the picker issues no command.
    if (r.expiry != expiry || r.call == put) continue;
    if (!best || std::fabs(r.strike - strike) < std::fabs(*best - strike)) best = r.strike;
  }
  return best;
}

namespace {

// The strip runs inside a wrapping row: an item that would pass the region's right edge
// starts a new line (never the first item of a line).
void wrap_next(float width) {
  // Has to be called right before an item, with that item's width. The items end with SameLine, so
  // the cursor stands where the next one would begin, and NewLine takes that back when it would
  // not fit.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const float x = ImGui::GetCursorScreenPos().x;
  const float line_start = ImGui::GetWindowPos().x + ImGui::GetCursorStartPos().x;
  // Within 8 pixels of the line's start the item counts as the first one and stays, even if it is
  // too wide; otherwise it would only leave an empty line behind.
  if (x + width > right && x > line_start + 8) ImGui::NewLine();
}
float text_width(const char* t) {
  return ImGui::CalcTextSize(t).x;
}
float button_width(const char* t) {
  return ImGui::CalcTextSize(t).x + 2 * ImGui::GetStyle().FramePadding.x;
}

std::string plain_number(double v) {
  char b[64];
  // Fifteen significant digits bring a decimal strike back as it was written: 450 without a point,
  // 432.1 without a rounding tail.
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}

}  // namespace

std::string schwab_side_text(std::string_view chart_type, uint8_t bar_kind) {
  return chart_type == "candle" && bar_kind != 3 ? "side: estimated"
                                                 : "side: ESTIMATED from L1/L2, not exchange-tagged";
}

std::string option_greeks_text(const feed_schwab::OptionQuote& q) {
  return "IV " + decimals(q.field(10), 1) + "%  \xCE\x94 " + decimals(q.field(28), 3) + "  \xCE\x93 " +
         decimals(q.field(29), 4) + "  \xCE\x98 " + decimals(q.field(30), 3) + "  vega " + decimals(q.field(31), 3);
}

std::vector<std::string> schwab_status_line(std::string_view symbol, uint8_t bar_kind, std::string_view chart_type,
                                            const feed_schwab::SchwabStatus& status, bool signed_in,
                                            std::string_view time_zone, const SchwabStripColors& colors, int64_t now_ms,
                                            uint64_t panel_id) {
  std::vector<std::string> commands;
  const auto color_of = [&](uint8_t entry) {
    return entry == 12 ? colors.up : entry == 13 ? colors.highlight : colors.down;
  };
  // Leaves the cursor on the same line after the text, as the drawing steps below expect. The "%s"
  // format keeps a percent sign in the hover text from being read as a format.
  const auto label = [](uint32_t color, const std::string& text, const std::string& hover) {
    wrap_next(text_width(text.c_str()));
    push_text_color(color);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    if (!hover.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover.c_str());
    ImGui::SameLine();
  };
  // Strips of several charts use the same widget labels, and ImGui tells them apart by this id.
  // Each return below has to be preceded by PopID.
  ImGui::PushID(int(panel_id));
  const SchwabStatusText line = schwab_status_text(status, now_ms, signed_in);
  label(color_of(line.color), line.text, line.hover);
  if (bar_kind == 1)
    label(colors.highlight, "ticks: L1 updates",
          "built from Schwab level-1 last-trade updates (conflated, not the full tape)");
  label(colors.highlight, schwab_side_text(chart_type, bar_kind),
        "ESTIMATED from L1/L2, not exchange-tagged Delta, cumulative delta, footprint and volume at bid/ask on Schwab "
        "data use this estimate: quote rule against the bid/ask before each update, then the tick rule. History "
        "candles carry no delta.");
  if (!time_zone.empty()) {
    wrap_next(text_width("times: ") + text_width(std::string(time_zone).c_str()));
    ImGui::TextDisabled("times: %.*s", int(time_zone.size()), time_zone.data());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Chart times follow Settings > Time zone: one zone for every chart");
    ImGui::SameLine();
  }
  const auto occ = feed_schwab::parse_occ_option_symbol(symbol);
  if (!occ) {
    wrap_next(button_width("Options chain"));
    if (ImGui::SmallButton("Options chain")) commands.emplace_back("schwab.chain");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open the Schwab options chain for this symbol");
    ImGui::PopID();
    return commands;
  }
  char expiry[32];
  // Written in the form of the contracts' own expiry text, because it is compared with that text
  // to mark the current expiry and to select its strikes.
  std::snprintf(expiry, sizeof expiry, "%04d-%02u-%02u", occ->year, occ->month, occ->day);
  if (const ContractRefs refs = option_contracts_of_root(occ->root)) {
    const std::vector<std::string> expiries = option_expiry_choices(*refs);
    wrap_next(100);
    ImGui::SetNextItemWidth(100);
    if (ImGui::BeginCombo("##opt-exp", expiry)) {
      // The current strike may not exist for the new expiry, so the nearest one on the same side
      // is opened instead.
      for (const std::string& e : expiries)
        if (ImGui::Selectable(e.c_str(), e == expiry))
          if (auto k = option_expiry_pick(*refs, e, occ->put, occ->strike))
            if (auto c = open_contract_command(occ->root, e, *k, occ->put)) commands.push_back(*c);
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    wrap_next(70);
    ImGui::SetNextItemWidth(70);
    if (ImGui::BeginCombo("##opt-k", plain_number(occ->strike).c_str())) {
      // The list holds the strikes of calls and puts together. The small tolerance marks the
      // current strike even when the two doubles differ in their last bits.
      for (double k : option_strike_choices(*refs, expiry))
        if (ImGui::Selectable(plain_number(k).c_str(), std::fabs(k - occ->strike) < 1e-9))
          if (auto c = open_contract_command(occ->root, expiry, k, occ->put)) commands.push_back(*c);
      ImGui::EndCombo();
    }
  } else {
    const std::string title = contract_title(symbol);
    wrap_next(text_width(title.c_str()));
    ImGui::TextUnformatted(title.c_str());
  }
  ImGui::SameLine();
  // The side already shown is drawn as selected, and clicking it gives no command. The explicit
  // size matters: a Selectable without one would take the rest of the row's width.
  for (const bool put : {false, true}) {
    wrap_next(text_width(put ? "Put" : "Call"));
    if (ImGui::Selectable(put ? "Put" : "Call", occ->put == put, 0, ImGui::CalcTextSize(put ? "Put" : "Call")) &&
        occ->put != put)
      if (auto c = open_contract_command(occ->root, expiry, occ->strike, put)) commands.push_back(*c);
    ImGui::SameLine();
  }
  wrap_next(button_width("Chain"));
  if (ImGui::SmallButton("Chain")) commands.emplace_back("schwab.chain");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open this underlying's options chain");
  ImGui::SameLine();
  wrap_next(button_width(occ->put ? "+ call" : "+ put"));
  if (ImGui::SmallButton(occ->put ? "+ call" : "+ put"))
    commands.push_back("schwab.overlay:" +
                       occ_symbol_text(occ->root, occ->year, occ->month, occ->day, !occ->put, occ->strike));
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Show the other side of this strike on this chart (own price scale at the left)");
  ImGui::SameLine();
  wrap_next(button_width("+ underlying"));
  if (ImGui::SmallButton("+ underlying")) commands.push_back("schwab.overlay:" + occ->root);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show the underlying on this chart: one crosshair for both");
  ImGui::SameLine();
  // Quotes are looked up under the full symbol. Until the first one arrives the strip ends here,
  // so no IV trace is drawn either, even if history exists.
  const auto quote = status.option_quotes.find(std::string(symbol));
  if (quote == status.option_quotes.end()) {
    wrap_next(text_width("IV/Greeks: waiting for live data"));
    ImGui::TextDisabled("IV/Greeks: waiting for live data");
    ImGui::PopID();
    return commands;
  }
  const std::string greeks = option_greeks_text(quote->second);
  wrap_next(text_width(greeks.c_str()));
  ImGui::TextUnformatted(greeks.c_str());
  if (ImGui::IsItemHovered()) {
    const int64_t t = quote->second.field38;
    ImGui::SetTooltip("Schwab streamed values, quote time %s",
                      t > 0 ? schwab_age_text(std::max<int64_t>(now_ms - t, 0)).c_str() : "n/a");
  }
  if (auto h = status.option_history.find(std::string(symbol)); h != status.option_history.end()) {
    ImGui::SameLine();
    wrap_next(70);
    // Taken before Dummy, which reserves the 70 by 16 area and moves the cursor on; the trace is
    // then drawn into that area from this corner.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(70, 16));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("IV trace since the chart opened");
    const auto& pts = h->second;
    // One point makes no line, and the x step below divides by the number of points less one.
    if (pts.size() >= 2) {
      double lo = INFINITY, hi = -INFINITY;
      for (const auto& p : pts)
        if (!std::isnan(p.field10)) lo = std::min(lo, p.field10), hi = std::max(hi, p.field10);
      // A flat trace has hi equal to lo; the lower bound avoids dividing by zero and puts the line
      // at the bottom edge.
      const double span = std::max(hi - lo, 1e-9);
      std::vector<ImVec2> line;
      // The points are spread evenly over 70 pixels by index, not by time, and y grows downwards.
      // With lo 20 and hi 30, a value of 25 lands 8 pixels below the top.
      for (size_t i = 0; i < pts.size(); ++i)
        line.emplace_back(at.x + float(i) * 70.0f / float(pts.size() - 1),
                          at.y + 16 - float((pts[i].field10 - lo) / span * 16));
      // The bytes are taken apart and packed again with IM_COL32, which follows ImGui's own byte
      // order, while the strip's colours have red lowest.
      const uint32_t c = colors.blue;
      ImGui::GetWindowDrawList()->AddPolyline(line.data(), int(line.size()),
                                              IM_COL32(c & 255, (c >> 8) & 255, (c >> 16) & 255, (c >> 24) & 255), 0,
                                              c == 0 ? 0.0f : 1.2f);
    }
  }
  ImGui::PopID();
  return commands;
}

}  // namespace qx::app
