/*
 * Draws the opt-in question, the usage-data window and the viewer for stored data, driven once per
 * frame by usage_data_window. A frame first takes the answers of finished jobs from two reply
 * slots, then runs the upkeep, then draws the windows that are due or open. Reading, deleting and
 * uploading run on threads begun through start_job, and their texts come back through the slots
 * into UsageWindow for display. Clicks that change the store or start a job are noted while
 * drawing and applied after ImGui::End, so the main window is drawn from one snapshot.
 */
#include "app/usage/usage_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "analytics/store.hpp"
#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/frame/frame.hpp"
#include "app/settings/card_frame.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/start/clock.hpp"
#include "app/windows/window_frame.hpp"
#include "core/helpers.hpp"
#include "core/json.hpp"
#include "gui/faces.hpp"
#include "gui/headers.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace {

using Card = CardFrame;

// The header: the title at 16 points, the subtitle a 13-point line coloured like a settings
// help line, then 2 points; the first row under it draws no separator above it, as in the
// settings window.
Card usage_card_begin(const char* title, const char* subtitle) {
  // The card has to be open before its content width is measured, since that width wraps both the
  // title and the subtitle. The first-row flag is set just before the rows begin, so the first row
  // finds it. A null subtitle leaves out its line.
  Card c = card_open();
  const float wrap = card_content_width(c);
  sized_label(title, 16, ImGui::GetColorU32(ImGuiCol_Text), wrap);
  if (subtitle) sized_label(subtitle, 13, current_row_colors().help, wrap);
  ImGui::Dummy(ImVec2(0, 2));
  ui_set_first_row_flag();
  settings_rows_begin();
  return c;
}

// Closes what usage_card_begin opened, in reverse order: the rows first, then the card. Each card
// in main_window needs this call before the next one begins.
void usage_card_end(const Card& c) {
  settings_rows_end();
  const ThemePalette pal = current_theme_palette();
  card_end(c, pal.panel_fill, pal.text, pal.border);
}

// An example of a batch header: its values show the fields' forms, not this computer's
// (the version and the computer type of a real batch are the store's own).
constexpr const char* kHeaderExample = R"({"schema":1,"app_version":"0.1.0","os":"windows","arch":"x86_64", ...})";

// One sort of record as the window explains it. The name does double duty: it is part of the
// visible heading and also the ID of the heading and of its table, so it must differ from one
// entry to the next.
struct Kind {
  const char* name;
  const char* description;
  std::vector<std::pair<const char*, const char*>> fields;
  const char* example;
};

// Built on the first call and kept for the life of the program, so drawing the list each frame
// allocates no new table. The entries hold pointers to string literals, which stay valid just as
// long.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"batch header",
       "Which build and computer type the numbers come from.",
       {{"schema", "format version of this file (a number)"},
        {"batch_id", "random label of this batch"},
        {"install_id",
         "random label of this installation; made when you turn this on, deleted by Delete my data; not linked to "
         "your name, e-mail or accounts"},
        {"app_version", "Ostrevo version, e.g. 0.1.0"},
        {"os", "windows, macos or linux"},
        {"arch", "x86_64 or aarch64"},
        {"created_hour", "the hour this batch was closed, as hours since 1970 (no minutes, no seconds)"}},
       kHeaderExample},
      {"session",
       "How many times the app was started.",
       {{"count", "number of starts in this batch"}},
       R"({"kind":"session","count":1})"},
      {"feature",
       "How often each feature or panel was used (the command's name, never what you typed or chose).",
       {{"id", "the built-in command name, e.g. chart.zoom_in or panel.add_dom"}, {"count", "times used"}},
       R"({"kind":"feature","id":"chart.zoom_in","count":12})"},
      {"view",
       "Which symbols and exchanges were on screen, in half-minute units.",
       {{"venue", "exchange name from a fixed list, e.g. coinbase"},
        {"symbol", "the exchange's public symbol name, e.g. BTC-USD"},
        {"units", "half-minutes it was open in your layout"}},
       R"({"kind":"view","venue":"coinbase","symbol":"BTC-USD","units":40})"},
      {"perf",
       "How smooth and how fast the app was: frame times and how late prices arrived on screen.",
       {{"frames", "frames drawn in the period"},
        {"frame_ms_p50", "typical frame work, milliseconds"},
        {"frame_ms_p99", "slowest 1% of frames, milliseconds"},
        {"frame_ms_max", "slowest frame, milliseconds"},
        {"lag_samples", "price updates measured"},
        {"feed_lag_ms_p50",
         "typical delay from the exchange message to the screen, milliseconds (0 when none measured)"},
        {"feed_lag_ms_p99", "slowest 1% of delays, milliseconds"},
        {"gpu_backend", "graphics system in use: dx12, vulkan or metal"},
        {"refresh_hz", "screen refresh rate, rounded"}},
       R"({"kind":"perf","frames":9000,"frame_ms_p50":0.4, ...})"},
      {"crash",
       "How many times the app crashed (a count only: no message, no file name, no memory).",
       {{"type", "panic or gpu_lost"}, {"count", "number of crashes of that type"}},
       R"({"kind":"crash","type":"panic","count":1})"},
  };
  return k;
}

constexpr const char* kNever[] = {
    "Passwords, API keys, tokens, or anything from the key store",
    "Your name, e-mail address, account names or account numbers, broker or exchange accounts",
    "Orders, fills, positions, balances or profit and loss",
    "Prices, quantities, order books, trades or any other market data",
    "Your layouts, drawings, scripts, alerts, watchlist names or file names and folders",
    "Your IP address (the app does not send it as data; see the privacy notice for what a server sees)",
};

// Starts a job into its slot; the older job's answer is then dropped.
bool start_job(App& app, UsageReplyPtr& slot, UsageJob job) {
  // When no thread could start, the slot is left as it was, so a job already running can still
  // deliver its answer there. Replacing the slot does not stop the older job: its thread holds its
  // own reference to the old reply and writes into that.
  auto reply = usage_start_job(app.usage_store, job);
  if (!reply) return false;
  slot = std::move(*reply);
  return true;
}

// The placeholder appears only while there is no report yet. On a refresh the old report stays
// readable until the new one replaces it.
void start_view(App& app, UsageWindow& w) {
  if (start_job(app, w.report_channel, UsageJob::view) && w.report_text.empty()) w.report_text = "Reading...";
}

// Draws the main window in one pass and then acts on what was clicked. The actions take the
// store's locks and change its record, so they come after the drawing, and their effect on the
// snapshot shows from the next frame on.
void main_window(App& app, UsageWindow& w) {
  analytics::UsageStore& store = *app.usage_store;
  const UsageWindowSnapshot snap = usage_window_snapshot(store);
  // The saved address is copied into the edit field once, not each frame, or it would overwrite
  // what the user is typing. Clearing edit_loaded, as the notice's link does, makes the next draw
  // load it again.
  if (!w.edit_loaded) {
    w.edit_loaded = true;
    std::lock_guard g(store.lock);
    w.address_edit = store.consent.endpoint;
  }
  // Three states are needed here: no value means the switch was not touched, while false is a real
  // choice to turn counting off.
  std::optional<bool> toggle;
  bool save = false, view = false, remove = false, send = false;
  ImGui::SetNextWindowSize(ImVec2(560, 680), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Usage data (optional)", &w.open)) {
    // The settings window's dense spacing, as the rows drawn here expect.
    std::optional<CompactUiStyle> compact(std::in_place);
    for (const char* p :
         {"Ostrevo can send anonymous usage numbers to its makers so we can make it faster and better. This is OFF "
          "unless you say yes, and you can change your mind at any time.",
          "If you say yes, we count: which features and panels you use, which symbols and exchanges are on screen, how "
          "smoothly the app runs (frame times and delay), the app version and your operating system, and how many "
          "times it crashed.",
          "We never collect: passwords or API keys, account names or numbers, your trading activity (orders or "
          "positions, balances, profit and loss), prices or any other market data, your files, or your name.",
          "You can look at everything that is stored, delete it, and turn this off at any time: Usage data, in the "
          "Ostrevo menu (File, Usage data in the classic menu bar)."}) {
      // A wrap position of 0 wraps at the right edge of the window's content, so the paragraphs
      // follow the window when it is resized.
      ImGui::PushTextWrapPos(0);
      readable_label(p);
      ImGui::PopTextWrapPos();
    }
    ImGui::Dummy(ImVec2(0, 6));

    Card c = usage_card_begin("Share anonymous usage data", nullptr);
    if (const auto on =
            settings_toggle_row("Share anonymous usage data",
                                "Off by default. Turning it off stops counting and sending at once.", snap.counting))
      toggle = *on;
    settings_help_text(snap.consent == analytics::Consent::On    ? "You said yes. Counting is on."
                       : snap.consent == analytics::Consent::Off ? "You said no. Nothing is counted."
                                                                 : "You have not answered yet: it is off.");
    usage_card_end(c);
    ImGui::Dummy(ImVec2(0, 8));

    c = usage_card_begin(
        "What is collected, exactly",
        "Only the fields below can ever be stored or sent. Anything else is refused by the app before it is "
        "written.");
    // Each record kind is a collapsible heading. The visible title joins name and description, for
    // example "session - How many times the app was started.", while the name alone serves as the
    // ID.
    for (const Kind& k : kinds()) {
      // The title wraps inside the card: at the window's default width the longer ones
      // would run past its edge and be cut mid-word.
      const float width = std::min(ImGui::GetContentRegionAvail().x, card_content_width(c));
      if (gui::wrapped_collapsing_header(std::string(k.name) + " - " + k.description, k.name, width)) {
        // EndTable may be called only when BeginTable returned true, which is why it sits inside
        // this branch. The prefix gives the table an ID of its own, such as "usage-session", apart
        // from the heading's.
        if (ImGui::BeginTable((std::string("usage-") + k.name).c_str(), 2, ImGuiTableFlags_RowBg)) {
          for (const auto& [name, meaning] : k.fields) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::PushFont(ui_mono_font());
            ImGui::TextUnformatted(name);
            ImGui::PopFont();
            ImGui::TableNextColumn();
            ImGui::TextWrapped("%s", meaning);
          }
          ImGui::EndTable();
        }
        // Passed as an argument to "%s" and not as the format itself, so a percent sign in an
        // example would be shown as it is.
        ImGui::TextWrapped("Example: %s", k.example);
      }
    }
    ImGui::Dummy(ImVec2(0, 4));
    gui::strong_label("What is never collected");
    for (const char* item : kNever) ImGui::TextWrapped("  - %s", item);
    usage_card_end(c);
    ImGui::Dummy(ImVec2(0, 8));

    c = usage_card_begin(
        "Where the numbers go",
        "Stored on this computer in small batch files. They are sent only if you set a server address here; "
        "it is empty by default, so right now nothing leaves this computer.");
    // A settings-style row for the label, as the settings window draws one.
    row_frame_end(row_frame_begin("Server address", "", -1));
    // The "##" keeps the label from being drawn and leaves only an ID. Typing changes address_edit
    // alone; the store sees the text when Save address is pressed.
    input_text_hint("##endpoint", w.address_edit, "empty = nothing is sent", 300);
    ImGui::SameLine();
    save = ui_button("Save address");
    ImGui::Dummy(ImVec2(0, 6));
    // Judged by the saved address in the snapshot, not by the text in the field, so an address
    // typed but not yet saved still counts as none.
    if (snap.endpoint.empty()) settings_help_text("No server address: nothing is sent.");
    settings_help_text(usage_waiting_line(snap.pending, snap.sent, snap.last_send));
    if (!snap.install_id.empty()) ImGui::TextWrapped("Install label (random, not you): %s", snap.install_id.c_str());
    usage_card_end(c);
    ImGui::Dummy(ImVec2(0, 8));

    c = usage_card_begin(
        "Your data",
        "Delete my data removes every stored batch and the counts so far, and asks the server (if one is "
        "set) to erase its copy. It does not change your yes or no.");
    view = ui_button("View my data");
    ImGui::SameLine();
    // Deleting takes two clicks. The first sets delete_armed, and from the next frame the button
    // is replaced by a confirmation and Cancel. The flag stays set until one of those two is
    // pressed.
    if (!w.delete_armed) {
      if (ui_button("Delete my data")) w.delete_armed = true;
    } else {
      // The warning colour must be popped right after the confirmation button, or Cancel and
      // everything after it would be drawn in it too.
      push_text_color(current_theme_palette().negative);
      remove = ui_button("Yes, delete everything");
      ImGui::PopStyleColor();
      ImGui::SameLine();
      if (ui_button("Cancel")) w.delete_armed = false;
    }
    ImGui::SameLine();
    // Sending by hand needs counting on, a saved address and an empty status slot. The slot is
    // shared by uploads and deletes, so while either is unanswered the button is grey and a new
    // upload cannot push its answer out.
    ImGui::BeginDisabled(!(snap.counting && !snap.endpoint.empty() && !w.status_channel));
    send = ui_button("Send now");
    ImGui::EndDisabled();
    if (!w.status_text.empty()) ImGui::TextWrapped("%s", w.status_text.c_str());
    usage_card_end(c);
    ImGui::Dummy(ImVec2(0, 8));
    // Ends the dense spacing while this window is still the current one, before ImGui::End.
    compact.reset();
  }
  // End has to be called whether or not Begin returned true, so it stands outside the branch; a
  // collapsed window would otherwise leave ImGui's window stack unbalanced.
  ImGui::End();

  // On failure the status line shows the store's error and notice_answered is left alone. On
  // success the choice also counts as the answer to the opt-in question, so the notice does not
  // ask again in this run.
  if (toggle) {
    if (auto r = usage_set_consent(store, *toggle); !r) {
      w.status_text = "Could not save: " + r.error().text;
    } else {
      w.status_text = *toggle ? "Usage data is on." : "Usage data is off. Nothing more is counted or sent.";
      w.notice_answered = true;
    }
  }
  // Runs on the drawing thread, unlike the jobs below, and its returned text covers success, a
  // refused address and a failed save alike.
  if (save) w.status_text = usage_save_endpoint(store, w.address_edit);
  if (view) {
    start_view(app, w);
    w.viewer_open = true;
  }
  // The old report is cleared so the viewer does not go on showing data that is being erased; an
  // empty report also lets the next start_view show its placeholder. "Deleting..." stays until the
  // job's answer is taken from status_channel, or is replaced at once if no thread could start.
  if (remove) {
    w.delete_armed = false;
    w.report_text.clear();
    w.status_text = "Deleting...";
    if (!start_job(app, w.status_channel, UsageJob::remove)) w.status_text = "Could not start the delete.";
  }
  // The status changes only if the job really started; otherwise the earlier text stays.
  if (send && start_job(app, w.status_channel, UsageJob::upload)) w.status_text = "Sending...";
}

// Shows the last report text that arrived. Copy takes that same text, so the clipboard matches
// what is on screen even while a refresh is under way.
void viewer(App& app, UsageWindow& w) {
  bool refresh = false;
  ImGui::SetNextWindowSize(ImVec2(620, 420), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("My usage data", &w.viewer_open)) {
    refresh = ui_button("Refresh");
    ImGui::SameLine();
    if (ui_button("Copy")) ImGui::SetClipboardText(w.report_text.c_str());
    // The report is drawn unwrapped with a horizontal scrollbar, which keeps long lines whole.
    // EndChild below is called whatever BeginChild returned, as ImGui requires.
    if (ImGui::BeginChild("##report", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
      ImGui::PushFont(ui_mono_font());
      ImGui::TextUnformatted(w.report_text.c_str());
      ImGui::PopFont();
    }
    ImGui::EndChild();
  }
  ImGui::End();
  if (refresh) start_view(app, w);
}

// Asks the opt-in question when usage_notice_due allows it. It can be drawn together with the main
// window, which its link opens without answering the question.
void notice(App& app, UsageWindow& w, const StartNotices& notices) {
  UsageNoticeGate gate;
  gate.option = app.options.usage_notice;
  // Test pictures show the question only when asked for, or on a first start shown as a user's.
  gate.start_gate = start_notices_as_first_start() && start_notice_gate_open(app);
  gate.answered = w.notice_answered;
  // Holds the question back until the first-run notices are dealt with, either accepted in this
  // run or already recorded as seen.
  gate.first_run_cleared = notices.accepted_this_run || notices.seen != 0;
  if (!usage_notice_due(*app.usage_store, gate)) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of 0.5, 0.5 puts the window's own centre on the viewport's centre. Set on each
  // frame, it keeps the notice centred when its automatic size or the main window changes.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // The content is at least 440 wide and the window, its margins included, at most 460.
  const float margin = ImGui::GetStyle().WindowPadding.x;
  // With a side margin of 8 the least width is 440 + 16 = 456; from a margin of 10 upward the
  // limit of 460 takes over, so the minimum can never exceed the maximum.
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(440 + 2 * margin, 460.0f), 0), ImVec2(460, FLT_MAX));
  std::optional<bool> answer;
  bool link = false;
  // With a null open flag there is no close button, so the notice stays until one of the two
  // answers is given.
  if (ImGui::Begin("Help improve Ostrevo?", nullptr,
                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    // Wrapped at the content's right edge (the wrap position counts from the window's left edge).
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440);
    ImGui::TextWrapped("Would you like to opt in to share anonymous usage statistics to help us improve the platform?");
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("Optional. Nothing is shared unless you say yes, and you can change your mind at any time.");
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    // The bold face lives as long as this if statement, so it covers "No thanks" and is gone
    // before the next button is drawn.
    if (const gui::StrongFace bold; ui_button("No thanks")) answer = false;
    ImGui::SameLine();
    if (ui_button("Yes, opt in")) answer = true;
    ImGui::SameLine();
    link = text_link("What is shared", current_theme_palette().accent);
  }
  ImGui::End();
  // Clearing edit_loaded makes the window fetch the saved address afresh, in place of text left
  // over from an earlier opening.
  if (link) {
    w.open = true;
    w.edit_loaded = false;
  }
  // The question is marked as answered even when the save failed; otherwise it would return on the
  // next frame. The toast tells the user which of the two happened.
  if (answer) {
    const auto saved = usage_set_consent(*app.usage_store, *answer);
    w.notice_answered = true;
    push_toast(app.toasts, usage_notice_toast(*answer, saved), clock_now_ns());
  }
}

uint64_t now_ms() {
  return analytics::usage_now_ms();
}

}  // namespace

// Builds the status sentence from the counts. The last upload's text is placed in mid-sentence and
// gets its full stop here, so usage_upload_job stores it in lower case and without one.
std::string usage_waiting_line(uint64_t pending, uint64_t sent, const std::optional<std::string>& last_send) {
  // The line keeps its "batch(es)"; only a count of one reads in the singular.
  std::string line = "Waiting to send: " + core::count_text(pending, "batch", "batch(es)") +
                     ". Already sent: " + std::to_string(sent) + ".";
  if (last_send) line += " Last upload: " + *last_send + ".";
  return line;
}

// The view points at a string literal, so a caller may keep it for as long as the program runs.
std::string_view usage_header_example() {
  return kHeaderExample;
}

// The per-frame entry point. The upkeep runs even when both windows are closed, because it does
// the counting and the automatic sending. Without a store nothing is drawn or counted, which lets
// the functions called from here use the store pointer unchecked.
void usage_data_window(App& app, UsageWindow& w, const StartNotices& notices) {
  if (!app.usage_store) return;
  // Answers are taken before anything is drawn, so a finished job's text shows in this same frame.
  // An empty slot or a job still running gives no value and leaves the old text in place.
  if (auto t = usage_reply_take(w.status_channel)) {
    w.status_text = std::move(*t);
    app.toolkit.request_repaint();
  }
  if (auto t = usage_reply_take(w.report_channel)) {
    w.report_text = std::move(*t);
    app.toolkit.request_repaint();
  }
  UsageUpkeepInput in;
  in.now_ms = now_ms();
  // The instrument list is gathered only when the one-second step may be due, which spares the
  // string copies on other frames. usage_frame_upkeep repeats the test with the same now_ms and
  // returns before reading the list when it is not due.
  if (app.usage_store->counting.load() && in.now_ms - w.upkeep.last_second_tick >= 1000) {
    for (const shell::InstrumentRef& r : app.layout.instruments)
      in.instruments.push_back({uint8_t(r.venue), std::string(r.symbol.view())});
    in.renderer = usage_renderer_name(app.paint.renderer != nullptr);
    in.refresh_hz = app.refresh_hz;
  }
  // A delete fills this slot as well as an upload, so an automatic upload does not begin while
  // either is unanswered.
  in.job_running = w.status_channel != nullptr;
  if (usage_frame_upkeep(app.usage_store, w.upkeep, in)) start_job(app, w.status_channel, UsageJob::upload);
  // While an answer is awaited another frame is asked for later; without it an idle window might
  // not redraw, and the finished text would sit unread in its slot.
  if (w.status_channel || w.report_channel) app.toolkit.request_repaint_after(100'000'000);
  // Drawn before the two windows, so a click on its link opens the main window in the same frame.
  notice(app, w, notices);
  if (w.open) main_window(app, w);
  if (w.viewer_open) viewer(app, w);
}

}  // namespace qx::app
