// The "Data feeds" window: one row per feed of the running engine, with a button that
// stops or restarts it.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/accounts/feeds_app.hpp"
#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/command_state.hpp"
#include "app/commands/commands.hpp"
#include "app/start/clock.hpp"
#include "core/helpers.hpp"
#include "engine/api/engine_api.hpp"
#include "shell/file_write.hpp"

namespace qx::app {

namespace {

// Any index other than 1, 12, 13 or 14 falls back to the ordinary text colour, so a state whose
// index is not listed here still draws legibly.
uint32_t palette_entry(const ThemePalette& p, uint8_t i) {
  return i == 1 ? p.text_muted : i == 12 ? p.status_ok : i == 13 ? p.status_pending : i == 14 ? p.status_bad : p.text;
}

#ifdef QX_TEST_HOOKS
// QX_TEST_FEED_ROWS="venue:state:age_ms:messages_per_s,...": the window shows these feeds
// instead of the engine's, so a window test sees every state on a fixed clock.
std::optional<engine::EngineStats> scripted_status(int64_t now, int64_t since) {
  const char* text = std::getenv("QX_TEST_FEED_ROWS");
  // An unset variable gives no status at all, and refresh_status then reads the engine. A variable
  // that is set but empty gives a status with no feeds.
  if (!text) return std::nullopt;
  engine::EngineStats st;
  st.latency_p50 = 420'000;
  st.latency_p99 = 2'350'000;
  st.latency_samples = 1'000;
  // QX_TEST_NOT_RECORDED: the recorder's count of events it did not save.
  if (const char* n = std::getenv("QX_TEST_NOT_RECORDED")) st.not_recorded_events = std::strtoull(n, nullptr, 10);
  std::string_view s(text);
  while (!s.empty()) {
    const size_t comma = s.find(',');
    const std::string item(s.substr(0, comma));
    unsigned venue = 0, state = 0;
    long long age = 0, rate = 0;
    // An item counts only when all four numbers parse. A malformed one is skipped, and the feeds
    // after it move up one index.
    if (std::sscanf(item.c_str(), "%u:%u:%lld:%lld", &venue, &state, &age, &rate) == 4) {
      engine::FeedStatsRow row;
      row.venue = uint8_t(venue);
      row.state = uint8_t(state);
      row.book_mode = state == 3 ? 1 : 0;
      // The running total a feed would have reached since the first read, not a rate: 20 per
      // second over 2.5 s gives 50. The rate column is then worked out from growing totals, as
      // with real feeds.
      row.words[0] = uint64_t(rate * (now - since) / 1'000'000'000);
      // Turns an age in milliseconds into a time stamp. An age of zero or less stores 0, which
      // feed_rows_of takes as no message yet.
      row.words[3] = age > 0 ? uint64_t(now - age * 1'000'000) : 0;
      row.words[4] = state == 4 ? 2 : 0;
      row.words[5] = state == 4 ? 1 : 0;
      row.words[6] = state == 7 ? 5 : 0;
      st.feeds.push_back(row);
    }
    // The npos test ends the loop: npos + 1 wraps to 0, so substr would return the same last item
    // for ever.
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
  }
  return st;
}
#endif

// The status at most every 250 ms, and the rates from it.
void refresh_status(App& app, FeedsState& fs, int64_t now) {
  FeedsWindowState& w = fs.window;
  const ConnectedEngine* live = app.connection ? app.connection->live.get() : nullptr;
  const uint64_t generation = app.connection ? app.connection->generation : 0;
  // Pause marks, samples and rates belong to feeds by position, so they must not outlive the
  // engine they came from. No connection counts as generation 0. Dropping the status also lets the
  // next read skip the 250 ms wait.
  if (generation != w.status_generation) {
    w.status_generation = generation;
    fs.pauses.paused_by_app.clear();
    fs.window_status.reset();
    w.samples.clear();
    w.rates.clear();
  }
  if (!live || !live->api) return;
  // In nanoseconds, so a status is reused up to 249,999,999 and read again from 250,000,000. With
  // no cached status the read happens at once, which is how a click on a feed button shows up
  // without delay.
  if (fs.window_status && now - w.status_time <= 249'999'999) return;
#ifdef QX_TEST_HOOKS
  // Set once per process, on the first call that gets this far, so scripted totals keep growing
  // even when the connection changes.
  static const int64_t since = now;
  std::optional<engine::EngineStats> scripted = scripted_status(now, since);
  engine::EngineStats stats = scripted ? std::move(*scripted) : live->api->read_engine_stats();
#else
  engine::EngineStats stats = live->api->read_engine_stats();
#endif
  std::vector<uint64_t> messages;
  // Kept in feed order, so that rate i belongs to feed i in feed_rows_of. The totals are copied
  // out before stats is moved into the cache.
  for (const auto& f : stats.feeds) messages.push_back(f.words[0]);
  feed_rates_update(w, messages, now);
  fs.window_status = std::move(stats);
  w.status_time = now;
}

// Rows are rebuilt on each draw from the cached status and the current time, so ages keep
// advancing between two status reads while the counts stand still.
std::vector<FeedRow> feed_rows_of(const App& app, const FeedsState& fs, int64_t now) {
  std::vector<FeedRow> rows;
  if (!fs.window_status) return rows;
  const auto& feeds = fs.window_status->feeds;
  for (size_t i = 0; i < feeds.size(); ++i) {
    const auto& f = feeds[i];
    FeedRow r;
    if (i < fs.window.rates.size()) std::tie(r.has_rate, r.rate) = fs.window.rates[i];
    const auto last = int64_t(f.words[3]);  // the last message's time on the engine's clock
    r.has_last = last > 0;
    // The offset brings the engine's time onto this window's clock before subtracting: last 5.0 s,
    // offset 1.0 s and now 6.25 s give 250 ms. The floor of 0 covers a message that arrived after
    // now was taken, since the status is read later than the clock. Without a last message the
    // number means nothing, and has_last says so.
    r.age_ms = std::max<int64_t>((now - (last + fs.window_status->clock_offset_ns)) / 1'000'000, 0);
    r.label = std::string(feed_label(f.venue));
    if (app.connection && app.connection->live)
      for (const auto& x : app.connection->live->instruments)
        if (uint8_t(x.venue) == f.venue) r.symbols.emplace_back(x.symbol.view());
    r.index = i;
    r.reconnects = f.words[6];
    r.gaps = f.words[4];
    r.reloads = f.words[5];
    r.state = f.state;
    // Both conditions are needed: the mark says the user stopped the feed here, and state 6 says
    // the engine still reports it so. The list may be shorter than the feeds, because it only
    // grows as far as the highest index clicked.
    r.paused = i < fs.pauses.paused_by_app.size() && fs.pauses.paused_by_app[i] == 1 && f.state == 6;
    r.book_kind = f.book_mode;
    r.venue = f.venue;
    rows.push_back(std::move(r));
  }
  return rows;
}

// The grid; the clicked button's request (index, value), if any.
std::optional<std::pair<uint64_t, uint8_t>> feed_health_table(const std::vector<FeedRow>& rows) {
  std::optional<std::pair<uint64_t, uint8_t>> request;
  const ThemePalette pal = current_theme_palette();
  // EndTable may only be called when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("qx-feeds", 8,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit))
    return request;
  // The feed column wraps its symbols, so the button column always fits the window.
  ImGui::TableSetupColumn("Feed", ImGuiTableColumnFlags_WidthFixed, 190);
  for (const char* h : {"State", "Messages", "Last message", "Reconnects", "Gaps", "DOM", ""})
    ImGui::TableSetupColumn(h);
  ImGui::TableHeadersRow();
  for (const FeedRow& r : rows) {
    // Buttons in different rows can carry the same label, so the feed index keeps their ImGui ids
    // apart.
    ImGui::PushID(int(r.index));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    std::string joined;
    for (const auto& s : r.symbols) joined += (joined.empty() ? "" : ", ") + s;
    ImGui::TextUnformatted(r.label.c_str());
    if (!joined.empty()) {
      // In the ordinary text colour, as the label: the symbols are what the row carries.
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 186);
      ImGui::TextUnformatted(joined.c_str());
      ImGui::PopTextWrapPos();
    }
    ImGui::TableNextColumn();
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(palette_entry(pal, feed_state_palette(r.state))), "\xE2\x80\xA2");
    ImGui::SameLine();
    ImGui::TextUnformatted(std::string(feed_state_text(r.state, r.paused)).c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(feed_rate_text(r.has_rate, r.rate).c_str());
    ImGui::TableNextColumn();
    const std::string age = feed_age_text(r.has_last, r.age_ms);
    if (feed_age_late(r))
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(pal.status_pending), "%s", age.c_str());
    else
      ImGui::TextUnformatted(age.c_str());
    ImGui::TableNextColumn();
    ImGui::Text("%llu", static_cast<unsigned long long>(r.reconnects));
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(feed_gaps_text(r.gaps, r.reloads).c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(std::string(book_kind_text(r.book_kind)).c_str());
    // IsItemHovered asks about the item drawn last, so this has to follow the book text directly.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(book_kind_help(r.book_kind)).c_str());
    ImGui::TableNextColumn();
    const FeedButton b = feed_button(r);
    // The click is only noted here. For example, {2, 0} asks to pause feed 2, and
    // data_feeds_window_draw sends it to the engine once the window is finished.
    if (ImGui::SmallButton(std::string(b.label).c_str())) request = {{r.index, b.value}};
    if (!b.help.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(b.help).c_str());
    ImGui::PopID();
  }
  ImGui::EndTable();
  return request;
}

}  // namespace

void data_feeds_window_draw(App& app) {
  CommandWindows& cw = command_state(app).windows;
  if (!cw.feeds) return;
  FeedsState& fs = feeds_state(app);
  const int64_t now = clock_now_ns();
  refresh_status(app, fs, now);
  const std::vector<FeedRow> rows = feed_rows_of(app, fs, now);
  const ThemePalette pal = current_theme_palette();
  const ImVec4 pending = ImGui::ColorConvertU32ToFloat4(pal.status_pending);
  bool open = true, replay = false;
  std::optional<std::pair<uint64_t, uint8_t>> request;
  ImGui::SetNextWindowSize(ImVec2(900, 300), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Data feeds", &open, ImGuiWindowFlags_NoSavedSettings)) {
    replay = ImGui::Button("Replay and import data...");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Play an imported market-data file (or a Databento extract) as if it were streaming live: chart, volume, "
          "delta, DOM and tape.");
    // A missing connection counts as practice, but a connection whose engine is not there yet does
    // not.
    const bool practice =
        !app.connection || (app.connection->live && app.connection->live->source == SourceKind::Practice);
    if (practice)
      ImGui::TextColored(
          pending, "Practice data is showing: the symbols below run on made-up prices until the exchanges answer.");
    if (fs.window_status)
      if (const std::string behind = recording_behind_text(fs.window_status->not_recorded_events); !behind.empty())
        ImGui::TextColored(pending, "%s", behind.c_str());
    if (const uint64_t slow = shell::file_writer_slow())
      ImGui::TextUnformatted(shell::file_writer_slow_notice(slow).c_str());
    ImGui::TextUnformatted("Schwab: coming soon. Waiting for the exchange's permission.");
    if (!rows.empty()) {
      request = feed_health_table(rows);
      ImGui::Dummy(ImVec2(0, 6));
      if (fs.window_status)
        ImGui::TextWrapped("%s", message_path_text(fs.window_status->latency_samples, fs.window_status->latency_p50,
                                                   fs.window_status->latency_p99)
                                     .c_str());
      ImGui::TextWrapped(
          "Gaps = stretches of missing messages the program noticed (and repaired by reloading the book). Disconnect "
          "stops that exchange's data and its reconnect attempts; Connect starts it again from a fresh book.");
    } else {
      ImGui::TextUnformatted("No data connection yet.");
    }
  }
  // Unlike EndTable, End must be called even when Begin returned false, as it does for a collapsed
  // window.
  ImGui::End();
  if (replay) run_command(app, "replay.open");
  const ConnectedEngine* live = app.connection ? app.connection->live.get() : nullptr;
  if (request && live && live->api) {
    const auto [index, value] = *request;
    const auto done =
        live->api->control_feed(index, value == 1 ? engine::FeedCommand::Resume : engine::FeedCommand::Pause);
    if (done) {
      auto& paused = fs.pauses.paused_by_app;
      // Grows the list just far enough, with 0 for feeds not touched: a first click on feed 2
      // makes it three long.
      if (paused.size() < index + 1) paused.resize(index + 1, 0);
      // The mark is the opposite of the request: value 0 (pause) stores 1, value 1 (resume) stores
      // 0. It changes only after the engine accepted the command, so a refused one leaves the row
      // as it was.
      paused[index] = uint8_t(1 - value);
      fs.window_status.reset();
    } else {
      push_toast(app.toasts, "Could not change that feed: " + core::api_error_debug(done.error()), now);
    }
  }
  if (!open) cw.feeds = false;
  // Asks for another frame in 250 ms, the same interval as the status read, so ages and rates move
  // on without any input. A closed window returns earlier and asks for nothing.
  app.toolkit.request_repaint_after(250'000'000);
}

void feed_add_dialog_draw(App& app) {
  FeedsState& fs = feeds_state(app);
  if (!fs.add_dialog) return;
  // The dialog edits a copy. It is stored back at the end, unless Cancel or a successful Add
  // closes the dialog first.
  FeedAddDialog d = *fs.add_dialog;
  std::string main_symbol;
  // Panel instruments count from 1, so 1 means instruments[0]. With none, 0 or a number past the
  // end, the main symbol stays empty.
  if (auto k = shell::layout_panel_instrument(app.layout, d.panel); k && *k >= 1 && *k <= app.layout.instruments.size())
    main_symbol = std::string(app.layout.instruments[*k - 1].symbol.view());
  // ImGui takes the window's id from the part after ###, so ticking a box can change the visible
  // title without opening a different window.
  const char* title = d.show_dom || d.show_tape ? "Combine venues for this symbol###qx-feed-add"
                                                : "Compare or overlay a symbol###qx-feed-add";
  bool add = false, cancel = false;
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_FirstUseEver);
  if (ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text("Main symbol: %s", main_symbol.c_str());
    ImGui::TextUnformatted("Exchange");
    for (const auto& [id, label] : feed_venue_choices()) {
      ImGui::SameLine();
      // The explicit size keeps each choice as wide as its text. By default a Selectable fills the
      // rest of the line and would leave no room for the next one.
      if (ImGui::Selectable(std::string(label).c_str(), d.exchange == id, 0,
                            ImGui::CalcTextSize(std::string(label).c_str())))
        feed_add_pick_exchange(d, id, main_symbol);
    }
    ImGui::TextUnformatted("Symbol");
    ImGui::SameLine();
    input_string("##qx-feed-symbol", "", d.symbol);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "As the exchange writes it: BTC-USD (Coinbase), BTCUSDT (Binance.US), BTC/USD (Kraken). Another asset "
          "(ETH...) can only go on the chart.");
    ImGui::TextUnformatted("Show it in:");
    ImGui::Checkbox("the DOM (sizes of all exchanges added together)", &d.show_dom);
    ImGui::Checkbox("the tape (every trade tagged with its exchange)", &d.show_tape);
    ImGui::Checkbox("the chart as a line", &d.show_chart);
    if (d.show_chart) {
      ImGui::TextUnformatted("Line scale");
      ImGui::SameLine();
      if (ImGui::RadioButton("percent change from the left edge", d.line_scale == 0)) d.line_scale = 0;
      ImGui::SameLine();
      if (ImGui::RadioButton("own price scale", d.line_scale == 1)) d.line_scale = 1;
      // The side matters only for an own price scale. Hiding these choices does not reset them, so
      // they return as they were.
      if (d.line_scale == 1) {
        ImGui::TextUnformatted("Scale at the");
        ImGui::SameLine();
        if (ImGui::RadioButton("left", d.scale_side == 0)) d.scale_side = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton("right", d.scale_side == 1)) d.scale_side = 1;
      }
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 500);
    ImGui::TextUnformatted(
        "USD and USDT are different currencies. They are never added together unless you choose to count USDT as "
        "USD in the DOM's Feeds menu.");
    if (!d.message.empty())
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(current_theme_palette().status_bad), "%s", d.message.c_str());
    ImGui::PopTextWrapPos();
    add = ImGui::Button("Add");
    ImGui::SameLine();
    cancel = ImGui::Button("Cancel");
  }
  ImGui::End();
  if (cancel) {
    fs.add_dialog.reset();
    return;
  }
  if (add) {
    const FeedChange c = apply_panel_feed_change(app, d);
    if (c.done) {
      feeds_state(app).add_dialog.reset();
      push_toast(app.toasts, c.text, clock_now_ns());
      return;
    }
    // A refused Add keeps the dialog open with everything entered. The reason appears on the next
    // frame, because the message line has already been drawn in this one.
    d.message = c.text;
  }
  feeds_state(app).add_dialog = std::move(d);
}

}  // namespace qx::app
