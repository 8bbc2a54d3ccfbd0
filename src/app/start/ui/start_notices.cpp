#include "app/start/start_notices.hpp"

#include <imgui.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/accounts/connections.hpp"
#include "app/app.hpp"
#include "app/cloud/about.hpp"
#include "app/commands/commands.hpp"
#include "app/start/clock.hpp"
#include "app/start/folders.hpp"
#include "app/windows/window_frame.hpp"
#include "core/trim.hpp"
#include "gui/faces.hpp"
#include "platform/thread.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace {

std::string first_run_path(const std::string& data_folder) {
  return data_folder + "/first_run.txt";
}

void notice_thread_main(std::string data_folder, import::OneShotSender<bool> reply) {
  platform::set_current_thread_name("qx-notice-seen");
  reply.send(first_run_notice_accepted(data_folder));
}

NoticeAnswers first_run_notice_window() {
  NoticeAnswers a;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(520, FLT_MAX));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
  if (ImGui::Begin("Before you start", nullptr, flags)) {
    ImGui::PushTextWrapPos(500);
    gui::strong_label("Welcome to Ostrevo (beta).");
    ImGui::Dummy(ImVec2(0, 6));
    for (const char* line : legal_notice_lines()) {
      ImGui::TextWrapped("%s", line);
      ImGui::Dummy(ImVec2(0, 4));
    }
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PopTextWrapPos();
    if (const gui::StrongFace bold; ImGui::Button("I understand")) a.accept = true;
    ImGui::SameLine();
    a.setup = ImGui::Button("Setup guide");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("How to connect an exchange key or Schwab (all optional)");
    ImGui::SameLine();
    // A link like the About window's: the pointing hand over it.
    a.legal = text_link("Read the terms and privacy policy", ImGui::GetColorU32(ImGuiCol_CheckMark));
  }
  ImGui::End();
  return a;
}

// "suggest", "mail" or empty.
std::string beta_notice_window(bool& open) {
  return beta_window_body(open, kSupportAddress);
}

}  // namespace

bool first_run_notice_accepted(const std::string& data_folder) {
  auto text = shell::read_whole_file(first_run_path(data_folder));
  return text && legal_notice_seen(*text);
}

std::optional<std::string> write_first_run_notice(StartNotices& n, const std::string& data_folder) {
  n.seen = 1;
  n.accepted_this_run = true;
  // Keep the file's other lines; the notice's own line is replaced.
  std::string out;
  if (auto text = shell::read_whole_file(first_run_path(data_folder))) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Only the acceptance line itself, as the start-up reader finds it, is replaced.
      if (core::trim_ascii_white(line).starts_with("legal_notice=")) continue;
      out.append(line);
      out.push_back('\n');
    }
  }
  out += "legal_notice=" + std::to_string(kNoticeVersion) + "\n";
  std::error_code ec;
  std::filesystem::create_directories(data_folder, ec);
  if (auto r = shell::write_file_atomic(first_run_path(data_folder), out); !r)
    return "first_run.txt could not be written; the notice shows again at the next start";
  return std::nullopt;
}

void accept_first_run_notice(App& app, StartNotices& n) {
  // A file that cannot be written only brings the notice back at the next start.
  (void)write_first_run_notice(n, app.data_folder);
  app.legal_notice = true;
}

bool notice_check_step(StartNotices& n, const std::string& data_folder) {
  if (n.seen != 2) return false;
  if (!n.check) {
    auto [tx, rx] = import::one_shot_channel<bool>();
    try {
      std::thread(notice_thread_main, data_folder, std::move(tx)).detach();
    } catch (const std::system_error&) {
      n.seen = 1;  // never block the program on the check
      return false;
    }
    n.check.emplace(std::move(rx));
  }
  std::optional<bool> answer;
  switch (n.check->try_recv(answer)) {
    case import::RecvStatus::Ready:
      n.seen = *answer ? 1 : 0;
      n.check.reset();
      return false;
    case import::RecvStatus::Closed:
      n.seen = 1;
      n.check.reset();
      return false;
    case import::RecvStatus::Empty:
      break;
  }
  return true;
}

bool first_run_notice_due(const StartNotices& n) {
  return n.seen == 0 && !n.accepted_this_run;
}

bool start_notice_gate_open(const App& app) {
  // The tour is offered when the first engine arrives within the first frames: until that
  // is decided, a notice shown now could be covered by the tour a frame later.
  const bool engine_seen =
      app.connection && app.connection->live && app.safety_limits_generation == app.connection->generation;
  const bool tour_decided = engine_seen || app.frame_counter >= 5;
  return tour_decided && !app.quick_tour_open;
}

bool start_notices_as_first_start() {
#ifdef QX_TEST_HOOKS
  const char* show = std::getenv("QX_TEST_START_NOTICE");
  return show && std::string_view(show) == "1";
#else
  return true;
#endif
}

void start_notices_frame(App& app, StartNotices& n) {
  // Test builds start with the notice accepted, so it covers no panel in their pictures.
  if (n.seen == 2 && !n.check && !start_notices_as_first_start()) n.seen = 1;
  // Every frame of the check asks for the next one, the frame of its answer too, so what
  // the answer decides is drawn without waiting for input.
  const bool checking = n.seen == 2;
  (void)notice_check_step(n, app.data_folder);
  if (checking) app.toolkit.request_repaint_after(50'000'000);
  if (first_run_notice_due(n) && start_notice_gate_open(app)) {
    first_run_notice_answers(app, n, first_run_notice_window());
  }
  if (n.beta_open) {
    const std::string action = beta_notice_window(n.beta_open);
    beta_notice_action(app, n, action);
  }
}

void first_run_notice_answers(App& app, StartNotices& n, const NoticeAnswers& a) {
  // The notices have no place to say why a link did not open (the About window has).
  if (a.legal) (void)app.open_address(std::string(kMakerWebsite) + "/legal/");
  if (a.setup) run_command(app, "setup.open");
  if (a.accept) accept_first_run_notice(app, n);
}

void beta_notice_action(App& app, StartNotices& n, std::string_view action) {
  if (action == "suggest") {
    n.beta_open = false;
    run_command(app, "help.suggest");
  } else if (action == "mail") {
    (void)app.open_address(std::string("mailto:") + kSupportAddress);
  }
}

}  // namespace qx::app
