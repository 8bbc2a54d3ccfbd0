/*
 * Draws the export window and drives its two background workers from one call per frame.
 * export_window_frame starts the listing after an opening, takes in a finished list, polls the
 * running export, and only then lets the body draw. The body edits the form fields in the state
 * directly but only notes picks, Export and Cancel in the answers, which the frame carries out
 * once the window has ended.
 */
#include "app/cloud/export_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/windows/recorded_folders.hpp"
#include "app/windows/window_frame.hpp"
#include "core/helpers.hpp"
#include "export/export.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace fs = std::filesystem;

namespace {

// A folder name the window can show and hand to the export as text.
bool is_utf8(const std::string& s) {
  // The lead byte's top bits give the sequence length, and each following byte must look like
  // 10xxxxxx. For the bytes C3 A9, C3 >> 5 is 6, so n is 2, and A9 & C0 is 80, so they pass; C3 as
  // the last byte fails the length check.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string combo_text(const ExportRecording& r) {
  return export_venue_label(r.venue) + " " + r.symbol + " (" + core::count_text(r.days, "day") + ")";
}

std::string list_line(const ExportRecording& r) {
  return export_venue_label(r.venue) + " " + r.symbol + "  (" + core::count_text(r.days, "day") + ", " +
         export_day_text(r.first_day) + " to " + export_day_text(r.last_day) + ")";
}

// Holds no data of its own: what must last between frames is in the state, so one shared object is
// enough.
class DefaultBody final : public ExportWindowBody {
 public:
  void draw(ExportWindowState& st, const std::string& root, ExportWindowAnswers& answers) override {
    ImGui::TextWrapped("Save recorded market data as a Parquet file (for Python, Excel add-ins, DuckDB and others).");
    ImGui::TextWrapped(
        "Exports are labelled for personal use only. Market data licences do not allow passing the file on to "
        "others.");
    ImGui::Separator();
    if (st.recordings.empty()) {
      if (st.list_rx)
        ImGui::TextUnformatted("Looking for recordings ...");
      else
        ImGui::TextWrapped(
            "No recordings yet in %s. The app records trades while it runs; turn on \"Record market data\" in "
            "Settings to keep the full DOM too.",
            root.c_str());
      return;
    }
    const bool running = st.worker.has_value();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Recording");
    ImGui::SameLine();
    const std::string closed = st.selected < st.recordings.size() ? combo_text(st.recordings[st.selected]) : "";
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##export_recording", closed.c_str())) {
      for (size_t i = 0; i < st.recordings.size(); ++i) {
        // The index serves as the id, so rows with the same text stay distinct to ImGui.
        ImGui::PushID(int(i));
        if (ImGui::Selectable(list_line(st.recordings[i]).c_str(), i == st.selected)) answers.pick = i;
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("What");
    static const char* const kDatasets[] = {"Trades", "One-minute bars", "Order book snapshots"};
    for (uint64_t d = 0; d < 3; ++d) {
      ImGui::SameLine();
      // A Selectable without a size fills the rest of the line; the text's own size lets the three
      // choices sit side by side.
      const ImVec2 size = ImGui::CalcTextSize(kDatasets[d]);
      if (ImGui::Selectable(kDatasets[d], st.dataset == d, 0, size)) st.dataset = d;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("From (UTC date)");
    ImGui::SameLine();
    input_text("##export_from", st.from, 1, 100);
    ImGui::SameLine();
    ImGui::TextUnformatted("to (including)");
    ImGui::SameLine();
    input_text("##export_to", st.to, 1, 100);
    if (st.dataset == 2) {
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("Levels per side");
      ImGui::SameLine();
      // DragScalar reads the limits through untyped pointers, so their type must match the
      // ImGuiDataType passed with them.
      const uint64_t depth_min = 1, depth_max = 50;
      ImGui::SetNextItemWidth(80);
      ImGui::DragScalar("##export_depth", ImGuiDataType_U64, &st.depth, 0.25f, &depth_min, &depth_max, "%llu",
                        ImGuiSliderFlags_AlwaysClamp);
      ImGui::SameLine();
      ImGui::TextUnformatted("at most one row every");
      ImGui::SameLine();
      const uint32_t every_min = 0, every_max = 3600;
      ImGui::SetNextItemWidth(80);
      // the toolkit's own drag speed: only the depth moves by a quarter a point
      ImGui::DragScalar("##export_every", ImGuiDataType_U32, &st.interval_s, 1.0f, &every_min, &every_max, "%u s",
                        ImGuiSliderFlags_AlwaysClamp);
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Save in folder");
    ImGui::SameLine();
    input_text("##export_folder", st.folder, 1, 340);
    ImGui::Separator();
    ImGui::BeginDisabled(running);
    if (ImGui::Button("Export to Parquet")) answers.start = true;
    ImGui::EndDisabled();
    if (running) {
      ImGui::SameLine();
      if (ImGui::Button("Cancel")) answers.cancel = true;
      ImGui::SameLine();
      static const char kSpin[] = "|/-\\";
      // Eight steps a second over four characters: at 1.4 s, int(11.2) is 11 and 11 & 3 is 3, the
      // backslash.
      ImGui::Text("%c", kSpin[int(ImGui::GetTime() * 8) & 3]);
      ImGui::SameLine();
      ImGui::Text("%s so far", core::count_text(st.worker->progress->rows.load(), "row").c_str());
    }
    // Passed as an argument rather than as the format, since the status may hold a path with
    // percent signs.
    if (!st.status.empty()) ImGui::TextWrapped("%s", st.status.c_str());
  }
};

}  // namespace

// Only sets flags; the next export_window_frame starts the listing. Earlier choices stay until a
// non-empty new list arrives, which selects its first entry and resets the dates.
void export_window_open(ExportWindowState& st) {
  st.open = true;
  st.initialised = false;
}

std::string export_venue_label(uint8_t venue) {
  switch (venue) {
    case 1:
      return "Practice feed";
    case 2:
      return "Binance.US";
    case 3:
      return "Coinbase";
    case 22:
      return "Binance (public data)";
    default:
      return std::string(core::venue_name(core::VenueCode(venue)));
  }
}

// 20260930 splits into 2026, 20260930 / 100 % 100 = 9, and 30, giving 2026-09-30. Even the largest
// uint32_t gives 12 characters, which fits the buffer.
std::string export_day_text(uint32_t day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", day / 10000, day / 100 % 100, day % 100);
  return buf;
}

// An index outside the list is stored too: the combo then shows no entry and begin_export asks for
// a recording, while the dates stay.
void select_export_recording(ExportWindowState& st, uint64_t index) {
  st.selected = index;
  if (index >= st.recordings.size()) return;
  st.from = export_day_text(st.recordings[index].first_day);
  st.to = export_day_text(st.recordings[index].last_day);
}

std::string export_recordings_root(const std::string& data_folder, const std::string& data_folder_setting) {
  if (!data_folder_setting.empty()) return data_folder_setting;
  return (fs::path(data_folder) / "recordings").string();
}

std::vector<ExportRecording> list_export_recordings(const std::string& root) {
  std::vector<ExportRecording> out;
  for (const RecordedFolder& f : list_recorded_folders(root)) {
    // "unknown" is the folder of every code without a name, not a venue of its own
    if (!is_utf8(f.symbol) || core::venue_name(f.venue) == "unknown") continue;
    // Front and back are taken as the first and last day, so this relies on each folder having at
    // least one day, in ascending order.
    out.push_back({uint8_t(f.venue), f.symbol, f.days.size(), f.days.front().day, f.days.back().day});
  }
  std::sort(out.begin(), out.end(), [](const ExportRecording& a, const ExportRecording& b) {
    return a.venue != b.venue ? a.venue < b.venue : a.symbol < b.symbol;
  });
  return out;
}

bool export_list_start(ExportWindowState& st, const std::string& root) {
  auto [tx, rx] = import::one_shot_channel<std::vector<ExportRecording>>();
  try {
    // The thread is detached and owns all it uses, so it may outlive the state; its answer travels
    // through the channel alone.
    std::thread([root, tx = std::move(tx)]() mutable {
      platform::set_current_thread_name("qx-export-list");
      tx.send(list_export_recordings(root));
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  st.list_rx.reset();  // an older worker's answer is lost
  st.list_rx.emplace(std::move(rx));
  return true;
}

ExportWindowBody& export_window_default_body() {
  static DefaultBody body;
  return body;
}

ExportFrameResult export_window_frame(ExportWindowState& st, const ExportWindowEnv& env) {
  ExportFrameResult result;
  // An export that ends while the window is closed leaves its result in the slot until a frame
  // runs with the window open.
  if (!st.open) return result;
  if (!st.initialised) {
    st.initialised = true;
    if (st.folder.empty()) st.folder = (fs::path(env.data_folder) / "exports").string();
    export_list_start(st, export_recordings_root(env.data_folder, env.data_folder_setting));
  }
  if (st.list_rx) {
    std::optional<std::vector<ExportRecording>> list;
    switch (st.list_rx->try_recv(list)) {
      case import::RecvStatus::Ready:
        st.recordings = std::move(*list);
        st.list_rx.reset();
        select_export_recording(st, 0);
        break;
      case import::RecvStatus::Closed:
        // The sender went without an answer: dropping the receiver ends the search and keeps the
        // earlier list.
        st.list_rx.reset();
        break;
      case import::RecvStatus::Empty:
        result.repaint_soon = true;
        break;
    }
  }
  // The setting may have changed since the window opened.
  const std::string root = export_recordings_root(env.data_folder, env.data_folder_setting);
  // Polled before drawing, so the frame that sees the end already shows the outcome and an enabled
  // Export button.
  if (auto poll = poll_export_result(st.worker)) {
    st.status = std::move(poll->status);
    result.finished_toast = poll->finished_toast;
  }
  ExportWindowAnswers answers;
  bool open = true;
  if (feature_window_begin({"Export data", 520, 460, 200, 120}, open)) env.body->draw(st, root, answers);
  feature_window_end();
  if (answers.pick) select_export_recording(st, *answers.pick);
  // Only raises the flag; the worker stays held until a later poll finds its result.
  if (answers.cancel && st.worker) st.worker->progress->cancel.store(1);
  // Checked here as well as by the disabled button, because begin_export must not be given a
  // worker whose thread is still joinable.
  if (answers.start && !st.worker) {
    ExportForm form;
    if (st.selected < st.recordings.size()) form.recording = st.recordings[st.selected];
    form.from = st.from;
    form.to = st.to;
    // Limited before narrowing: casting 4294967296 first would give 0, which is trades, instead of
    // 2.
    form.dataset = uint32_t(std::min<uint64_t>(st.dataset, 2));
    form.depth = st.depth;
    form.interval_s = st.interval_s;
    form.folder = st.folder;
    form.recordings_root = root;
    st.status = begin_export(form, st.worker);
  }
  if (st.worker) result.repaint_soon = true;
  // Written last, so answers given in the frame that closes the window are still carried out.
  st.open = open;
  return result;
}

}  // namespace qx::app
