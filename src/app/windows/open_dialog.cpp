/*
 * Lets the user pick a file through either of two dialogs behind one interface. Each hands out a
 * blocking call, which start runs on a detached thread and whose path goes back through a one-shot
 * sender. The zenity version blocks on a child process. The built-in browser blocks in
 * FileRequests instead, so its call must not run on the frame's thread: the answer comes from
 * frame, which draws the newest request and applies the user's input on each pass.
 */
#include "app/windows/open_dialog.hpp"

#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/thread.hpp"

// POSIX has the program declare this itself; the child gets it as its environment.
extern char** environ;

namespace qx::app {
namespace fs = std::filesystem;
namespace {

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && ::access((std::string(dir) + "/" + std::string(program)).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// zenity started directly (no shell sees the title or the filters); its standard output is the path.
std::optional<std::string> run_zenity(const std::string& title, const std::vector<FileFilter>& filters) {
  std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + title};
  for (const FileFilter& f : filters) {
    // The label, a bar, then the patterns: {"Inputs (*.set)", {".set"}} gives --file-filter=Inputs
    // (*.set) | *.set.
    std::string arg = "--file-filter=" + f.label + " |";
    if (f.extensions.empty()) arg += " *";
    for (const std::string& e : f.extensions) arg += " *" + e;
    args.push_back(std::move(arg));
  }
  std::vector<char*> argv;
  // These point into args, so the strings must all be in place before this loop and stay unchanged
  // until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fd[1]);
  // The write end is closed above before reading: with this process still holding it, read would
  // never report the end of the output.
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  }
  ::close(pipe_fd[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  // Waits only after the output is drained, as a child blocked on a full pipe would never exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // zenity exits with a non-zero status on cancel, which becomes none.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

class ZenityDialog final : public OpenFileDialog {
 public:
  ChooseFile chooser() override { return run_zenity; }
};

class FileBrowser final : public OpenFileDialog {
 public:
  explicit FileBrowser(std::string start) : start_(std::move(start)) {}
  // Frees a dialog thread still blocked in choose, which then returns none.
  ~FileBrowser() override { requests_->close(); }
  ChooseFile chooser() override {
    // Captures the shared requests and not this, so the detached thread may outlive the dialog.
    return [requests = requests_](const std::string& title, const std::vector<FileFilter>& filters) {
      return requests->choose(title, filters);
    };
  }
  void frame() override {
    // A newer request replaces the one on screen; choose has already released the older one's
    // thread.
    if (auto r = requests_->take_newer(shown_)) {
      shown_ = r->id;
      // A later request opens where the last one was left.
      file_browser_begin(state_, std::move(r->title), std::move(r->filters),
                         state_.folder.empty() ? start_ : state_.folder);
    } else if (state_.open && !requests_->waiting(shown_)) {
      state_.open = false;  // the request was dropped
    }
    if (!state_.open) return;
    const FileBrowserStep step = file_browser_apply(state_, file_browser_draw(state_));
    if (step.outcome == FileBrowserOutcome::Chosen) requests_->answer(shown_, step.path);
    if (step.outcome == FileBrowserOutcome::Cancelled) requests_->answer(shown_, std::nullopt);
  }

 private:
  std::shared_ptr<FileRequests> requests_ = std::make_shared<FileRequests>();
  std::string start_;
  FileBrowserState state_;
  uint64_t shown_ = 0;
};

}  // namespace

FileBrowserInput file_browser_draw(const FileBrowserState& s) {
  FileBrowserInput in;
  bool open = true;
  ImGui::SetNextWindowSize(ImVec2(600, 440), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(160, 110), ImGuiCond_FirstUseEver);
  // ImGui takes the id from ### on, so the window keeps its place and size when the title changes.
  const std::string label = s.title + "###qx-open-file";
  if (ImGui::Begin(label.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
    if (ImGui::Button("Up")) in.up = true;
    ImGui::SameLine();
    char buf[4096] = {};
    // copy adds no terminator; the zeroed buffer and the byte held back provide it.
    s.path_text.copy(buf, sizeof buf - 1);
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputText("##path", buf, sizeof buf, ImGuiInputTextFlags_EnterReturnsTrue)) in.open = true;
    // With EnterReturnsTrue the field reports only Enter, so an edit is found by comparison.
    if (buf != s.path_text) in.path_text = std::string(buf);
    ImGui::BeginChild("##entries", ImVec2(0, -2 * ImGui::GetFrameHeightWithSpacing() - 4), true);
    for (size_t i = 0; i < s.entries.size(); ++i) {
      const FileBrowserEntry& e = s.entries[i];
      const std::string shown = (e.folder ? e.name + "/" : e.name) + "##" + std::to_string(i);
      if (ImGui::Selectable(shown.c_str(), s.selected == i, ImGuiSelectableFlags_AllowDoubleClick)) {
        in.select = i;
        if (ImGui::IsMouseDoubleClicked(0)) in.activate = i;
      }
    }
    if (s.entries.empty()) ImGui::TextDisabled("Nothing here to open.");
    ImGui::EndChild();
    if (!s.message.empty())
      ImGui::TextUnformatted(s.message.c_str());
    else
      ImGui::TextDisabled("Double-click a folder to open it, a file to choose it.");
    if (!s.filters.empty()) {
      ImGui::SetNextItemWidth(300);
      if (ImGui::BeginCombo("##filter", s.filters[std::min(s.filter, s.filters.size() - 1)].label.c_str())) {
        for (size_t i = 0; i < s.filters.size(); ++i)
          if (ImGui::Selectable(s.filters[i].label.c_str(), i == s.filter)) in.filter = i;
        ImGui::EndCombo();
      }
      ImGui::SameLine();
    }
    if (ImGui::Button("Open")) in.open = true;
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) in.cancel = true;
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
      in.cancel = true;
  }
  // ImGui needs End even when Begin returned false.
  ImGui::End();
  // The title bar's close button counts as a cancel, so the waiting thread gets its answer.
  if (!open) in.cancel = true;
  return in;
}

// Our own browser: the frame shows the newest request and answers it.
ChooseFile OpenFileDialog::chooser() {
  return [](const std::string&, const std::vector<FileFilter>&) { return std::optional<std::string>(); };
}

bool OpenFileDialog::start(std::string title, std::vector<FileFilter> filters,
                           import::OneShotSender<std::string> reply) {
  try {
    // chooser runs here on the caller's thread and its result is moved in, so the new thread does
    // not touch this object. A cancel sends nothing; the sender just goes away with the thread.
    std::thread([choose = chooser(), title = std::move(title), filters = std::move(filters),
                 reply = std::move(reply)]() mutable {
      platform::set_current_thread_name("qx-open-dialog");
      if (auto path = choose(title, filters)) reply.send(std::move(*path));
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::unique_ptr<OpenFileDialog> open_file_dialog_new(std::string start_folder) {
  // The start folder matters only to the built-in browser; zenity is started without it.
  if (on_path("zenity") && std::getenv("DISPLAY")) return std::make_unique<ZenityDialog>();
  return open_file_browser_new(std::move(start_folder));
}

std::unique_ptr<OpenFileDialog> open_file_browser_new(std::string start_folder) {
  return std::make_unique<FileBrowser>(std::move(start_folder));
}

std::vector<FileFilter> load_inputs_filters() {
  return {{"Inputs (*.set)", {".set"}}, {"All files", {}}};
}

std::vector<FileFilter> strategy_file_filters() {
  // The built-in browser starts on the first filter, so the order decides what is listed at first.
  return {{"Strategies (*.vantle)", {".vantle"}}, {"Python strategies (*.py)", {".py"}}, {"All files", {}}};
}

void open_strategy_dialog_worker(import::OneShotSender<std::string> reply, const ChooseFile& choose) {
  if (auto path = choose("Open a strategy", strategy_file_filters())) reply.send(std::move(*path));
}

}  // namespace qx::app
