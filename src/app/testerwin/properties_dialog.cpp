/*
 * Lets a user pick an inputs file without blocking the caller. properties_start_load runs a
 * blocking chooser on a detached thread, which hands a path back through a one-shot channel;
 * properties_poll_load, called repeatedly, takes the answer and loads the file into the form on
 * the caller's thread.
 */
#include "app/testerwin/properties_dialog.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "app/start/crash_log.hpp"

extern char** environ;

namespace qx::app {

bool properties_poll_load(PropertiesState& s) {
  if (!s.load) return false;
  std::optional<std::string> path;
  const OneShotState st = s.load->poll(path);
  if (st == OneShotState::Waiting) return false;
  // Any state but Waiting ends the load; without a path the message stays as it was, yet the
  // result is still true.
  s.load.reset();
  if (path) s.message = load_inputs_file(s.form, *path).text;
  return true;
}

bool properties_start_load(PropertiesState& s, std::function<std::optional<std::string>()> choose) {
  auto [tx, rx] = one_shot<std::string>();
  auto sender = std::make_shared<OneShotSender<std::string>>(std::move(tx));
  try {
    spawn_named("qx-set-dialog", [sender, choose = std::move(choose)] {
      if (auto path = choose()) sender->send(std::move(*path));
    }).detach();
  } catch (const std::system_error&) {
    // s.load is untouched here, so an earlier dialog can still deliver its answer.
    return false;
  }
  s.load = std::move(rx);  // the older dialog's answer, if any, now goes nowhere
  return true;
}

std::optional<std::string> load_inputs_dialog() {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  // No shell sees these arguments.
  char* argv[] = {const_cast<char*>("zenity"),
                  const_cast<char*>("--file-selection"),
                  const_cast<char*>("--title=Load inputs"),
                  const_cast<char*>("--file-filter=Inputs (*.set) | *.set"),
                  const_cast<char*>("--file-filter=All files | *"),
                  nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "zenity", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must be closed before reading, or read would never see end of file.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  }
  close(fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  // Waiting only after the pipe is drained means the child cannot block on a full pipe; it also
  // reaps the child.
  waitpid(pid, &status, 0);
  // Cancelling makes zenity exit non-zero, so it counts as no choice, as does death by a signal.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

std::string properties_data_line(const std::optional<std::pair<uint8_t, std::string>>& recording) {
  if (!recording) return "nothing recorded yet";
  std::string_view venue = core::venue_name(core::VenueCode(recording->first));
  if (venue.empty()) venue = "unknown";
  return std::string(venue) + ":" + recording->second;
}

}  // namespace qx::app
