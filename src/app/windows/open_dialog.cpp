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

extern char** environ;

namespace qx::app::windows {
namespace fs = std::filesystem;
namespace {

bool ieq_suffix(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  name = name.substr(name.size() - ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(name[i]) != lower(ext[i])) return false;
  }
  return true;
}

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
    std::string arg = "--file-filter=" + f.label + " |";
    if (f.extensions.empty()) arg += " *";
    for (const std::string& e : f.extensions) arg += " *" + e;
    args.push_back(std::move(arg));
  }
  std::vector<char*> argv;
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
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  }
  ::close(pipe_fd[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

class ZenityDialog final : public OpenFileDialog {
 public:
  bool start(std::string title, std::vector<FileFilter> filters, import::OneShotSender<std::string> reply) override {
    try {
      std::thread([title = std::move(title), filters = std::move(filters), reply = std::move(reply)]() mutable {
        platform::set_current_thread_name("qx-open-dialog");
        if (auto path = run_zenity(title, filters)) reply.send(std::move(*path));
      }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
};

// Our own browser: one folder at a time, folders first, then the files the filter passes.
class FileBrowser final : public OpenFileDialog {
 public:
  explicit FileBrowser(std::string start) : folder_(std::move(start)) {}
  bool start(std::string title, std::vector<FileFilter> filters, import::OneShotSender<std::string> reply) override {
    title_ = std::move(title);
    filters_ = std::move(filters);
    filter_ = 0;
    reply_.emplace(std::move(reply));  // an older, unanswered request ends unanswered
    listed_for_.clear();
    return true;
  }
  void frame() override {
    if (!reply_) return;
    if (listed_for_ != folder_ + "\n" + std::to_string(filter_)) list();
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(560, 420), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(ImVec2(160, 120), ImGuiCond_FirstUseEver);
    const std::string label = title_ + "###qx-open-file";
    std::optional<std::string> chosen;
    if (ImGui::Begin(label.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
      ImGui::TextUnformatted(folder_.c_str());
      if (ImGui::Button("Up")) go(fs::path(folder_).parent_path().string());
      if (!filters_.empty()) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(260);
        if (ImGui::BeginCombo("##filter", filters_[filter_].label.c_str())) {
          for (size_t i = 0; i < filters_.size(); ++i)
            if (ImGui::Selectable(filters_[i].label.c_str(), i == filter_)) filter_ = i;
          ImGui::EndCombo();
        }
      }
      ImGui::BeginChild("##entries", ImVec2(0, -ImGui::GetFrameHeightWithSpacing() - 4), true);
      std::optional<std::string> enter;
      for (const Entry& e : entries_) {
        const std::string shown = e.folder ? e.name + "/" : e.name;
        if (ImGui::Selectable(shown.c_str(), false, ImGuiSelectableFlags_AllowDoubleClick) &&
            ImGui::IsMouseDoubleClicked(0)) {
          if (e.folder)
            enter = (fs::path(folder_) / e.name).string();
          else
            chosen = (fs::path(folder_) / e.name).string();
        }
      }
      if (entries_.empty()) ImGui::TextDisabled("Nothing here to open.");
      ImGui::EndChild();
      if (ImGui::Button("Cancel")) open = false;
      ImGui::SameLine();
      ImGui::TextDisabled("Double-click a file to open it.");
      if (enter) go(*enter);
    }
    ImGui::End();
    if (chosen) reply_->send(std::move(*chosen));
    if (chosen || !open) reply_.reset();
  }

 private:
  struct Entry {
    std::string name;
    bool folder = false;
  };
  void go(std::string folder) {
    if (!folder.empty()) folder_ = std::move(folder);
  }
  void list() {
    listed_for_ = folder_ + "\n" + std::to_string(filter_);
    entries_.clear();
    std::error_code ec;
    for (fs::directory_iterator it(folder_, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".")) continue;
      std::error_code dec;
      const bool folder = it->is_directory(dec);
      if (!folder && !filters_.empty() && !file_filter_accepts(filters_[filter_], name)) continue;
      entries_.push_back({name, folder});
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.folder != b.folder ? a.folder : a.name < b.name; });
  }

  std::string folder_;
  std::string title_;
  std::vector<FileFilter> filters_;
  size_t filter_ = 0;
  std::optional<import::OneShotSender<std::string>> reply_;
  std::string listed_for_;
  std::vector<Entry> entries_;
};

}  // namespace

bool file_filter_accepts(const FileFilter& filter, std::string_view name) {
  if (filter.extensions.empty()) return true;
  return std::any_of(filter.extensions.begin(), filter.extensions.end(),
                     [&](const std::string& e) { return ieq_suffix(name, e); });
}

std::unique_ptr<OpenFileDialog> open_file_dialog_new(std::string start_folder) {
  if (on_path("zenity") && std::getenv("DISPLAY")) return std::make_unique<ZenityDialog>();
  return open_file_browser_new(std::move(start_folder));
}

std::unique_ptr<OpenFileDialog> open_file_browser_new(std::string start_folder) {
  return std::make_unique<FileBrowser>(std::move(start_folder));
}

}  // namespace qx::app::windows
