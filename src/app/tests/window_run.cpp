// The window tests' main: the run's folder, its contact sheet, the notes a failing
// scenario leaves and the renderer's share of the cores (see window_run.hpp).
#include "app/tests/window_run.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "gui/png.hpp"

extern char** environ;

namespace qx::app::test {

namespace fs = std::filesystem;

namespace {

bool g_scenario = false;  // one scenario of a run ctest spreads over processes
fs::path g_scenario_folder;
// The data folders this case's programs were started with (their recordings and
// stores, up to a gigabyte a scenario): removed when the case passes, kept for a
// failing one beside its pictures.
std::vector<fs::path> g_data_folders;

// Writes `<suite>.<name>.failed.txt` beside the contact sheet for each failing case:
// which folder holds its pictures and logs, and its failures as GoogleTest reported them.
class FailureNotes : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    g_scenario_folder.clear();
    g_data_folders.clear();
    failures_.clear();
  }
  void OnTestPartResult(const testing::TestPartResult& r) override {
    if (!r.failed()) return;
    std::ostringstream line;
    line << (r.file_name() ? r.file_name() : "?") << ":" << r.line_number() << ": " << r.message() << "\n";
    failures_ += line.str();
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    if (!info.result()->Failed()) {
      remove_data_folders();
      return;
    }
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    std::error_code ec;
    fs::create_directories(run_folder(), ec);
    std::ofstream note(run_folder() / (name + ".failed.txt"));
    note << name << " failed; its pictures and logs are in "
         << (g_scenario_folder.empty() ? std::string("(no folder named)")
                                       : g_scenario_folder.lexically_relative(run_folder().parent_path()).string())
         << "\n"
         << failures_;
  }
  static void remove_data_folders() {
    const fs::path root = fs::weakly_canonical(run_folder());
    for (const fs::path& d : g_data_folders) {
      std::error_code ec;
      const fs::path at = fs::weakly_canonical(d, ec);
      // only a folder of this run's own, never the copies made once for every case: a
      // case may point a program at a fixture
      const auto [r, a] = std::mismatch(root.begin(), root.end(), at.begin(), at.end());
      if (!ec && r == root.end() && a != at.end() && *a != "made_once") fs::remove_all(at, ec);
    }
  }
  std::string failures_;
};

int fresh_folder() {
  std::error_code ec;
  fs::remove_all(run_folder(), ec);
  fs::create_directories(run_folder(), ec);
  if (ec) std::fprintf(stderr, "window tests: %s: %s\n", run_folder().c_str(), ec.message().c_str());
  return ec ? 1 : 0;
}

// Every picture of the run on one sheet for a person to look at, in the folder's own
// order; then the failure notes, so that the run's log says which scenarios to look at.
// The cores this process may run on.
long affinity_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

int contact_sheet() {
  const fs::path sheet = run_folder() / "contact_sheet.png";
  std::vector<fs::path> files, notes;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(run_folder(), ec)) {
    if (e.path().filename().string().ends_with(".failed.txt")) notes.push_back(e.path());
    if (e.path().extension() == ".png" && e.path() != sheet) files.push_back(e.path());
  }
  // The sheet is made after every scenario, when nothing else runs: the pictures are
  // read on every core given to it, each into its own place, so their order stays.
  std::vector<std::optional<qx::gui::Image>> read(files.size());
  std::atomic<size_t> next{0};
  const long cores = affinity_cores();
  std::vector<std::thread> readers;
  for (long t = 0; t < std::clamp(cores, 1L, 8L); ++t)
    readers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < files.size();) {
        std::string error;
        read[i] = qx::gui::png_read(files[i].string(), error);
      }
    });
  for (std::thread& t : readers) t.join();
  std::vector<qx::gui::Image> pics;
  for (auto& img : read)
    if (img) pics.push_back(std::move(*img));
  if (!pics.empty()) {
    if (auto err = qx::gui::png_write(sheet.string(), qx::gui::contact_sheet(pics, 640, 2))) {
      std::fprintf(stderr, "window tests: %s: %s\n", sheet.c_str(), err->c_str());
      return 1;
    }
    std::printf("window tests: %zu pictures on %s\n", pics.size(), sheet.c_str());
  }
  std::sort(notes.begin(), notes.end());
  for (const fs::path& n : notes) {
    std::stringstream text;
    text << std::ifstream(n).rdbuf();
    std::printf("== failed window scenario (%s)\n%s", n.filename().c_str(), text.str().c_str());
  }
  return 0;
}

}  // namespace

fs::path run_folder() {
  return fs::path(QX_WINDOW_TEST_OUT) / "window_tests";
}

std::string renderer_threads() {
  const long cores = affinity_cores();
  long jobs = 1;
  if (g_scenario) {
    jobs = cores;
    for (const char* name : {"QX_TEST_JOBS", "CTEST_PARALLEL_LEVEL"})
      if (const char* v = std::getenv(name); v && std::atol(v) > 0) {
        jobs = std::atol(v);
        break;
      }
  }
  return std::to_string(std::clamp(cores / std::max(1L, jobs), 1L, 4L));
}

void scenario_folder(const fs::path& dir) {
  g_scenario_folder = dir;
}

void data_folder(const fs::path& dir) {
  g_data_folders.push_back(dir);
}

int wait_exit(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  // A pidfd turns readable when the process ends; without one (an old kernel) the
  // wait is bounded by ctest's own time-out only.
  if (const int fd = int(syscall(SYS_pidfd_open, pid, 0)); fd >= 0) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int ready = 0;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      ready = poll(&p, 1, int(std::max<int64_t>(left, 0)));
      if (ready >= 0 || errno != EINTR) break;
    }
    close(fd);
    if (ready == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
  }
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t spawn_program(const Program& program) {
  for (size_t i = 0; i + 1 < program.argv.size(); ++i)
    if (program.argv[i] == "--data-dir") data_folder(program.argv[i + 1]);
  std::vector<std::string> env_text;
  if (program.inherit_environment) {
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      for (const std::string& v : program.env) replaced = replaced || name_of(v) == name_of(entry);
      if (!replaced) env_text.emplace_back(entry);
    }
    for (const std::string& v : program.env)
      if (v.find('=') != std::string::npos) env_text.push_back(v);
  } else {
    env_text = program.env;
  }
  std::vector<std::string> argv = program.argv;
  if (argv.empty()) return -1;
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!program.err_file.empty())
    posix_spawn_file_actions_addopen(&fa, 2, program.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!program.out_file.empty())
    posix_spawn_file_actions_addopen(&fa, 1, program.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!program.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, program.cwd.c_str());
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int run_program(const Program& program, std::chrono::seconds limit) {
  const pid_t pid = spawn_program(program);
  return pid < 0 ? -2 : wait_exit(pid, limit);
}

RefusedPort::RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  venues_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

RefusedPort::~RefusedPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string no_session_bus() {
  // Without a session bus the keyring library looks for one by forking the program (a
  // large sanitized process: its page tables copied, then every page it writes copied
  // once more) to run a bus launcher, about a third of a second of each start. An
  // address that leads nowhere gives the same answer, no keyring, at once.
  return "unix:path=" + (run_folder() / "no-session-bus").string();
}

std::vector<std::string> scenario_env(const fs::path& dir, const std::vector<std::string>& more) {
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> env = {"DISPLAY=" + std::string(display ? display : ""),
                                  "ASAN_OPTIONS=detect_leaks=0",
                                  "LP_NUM_THREADS=" + renderer_threads(),
                                  "QX_TEST_SHOTS=" + (dir / "shots").string(),
                                  "QX_TEST_SCRIPT=" + (dir / "script.txt").string(),
                                  "QX_TEST_SIM_SEED=1",
                                  "DBUS_SESSION_BUS_ADDRESS=" + no_session_bus()};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

fs::path fresh_scenario_folder(const std::string& name) {
  const fs::path dir = run_folder() / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  scenario_folder(dir);
  return dir;
}

std::string copy_made_once(const std::string& name, const std::function<std::string(const fs::path&)>& make,
                           const fs::path& to) {
  // The binary's size and time stand for the writer's code: a rebuilt one makes its own
  // copy even where no fresh-folder step emptied the run's folder in between.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const auto stamp = ec ? 0 : fs::last_write_time(self, ec).time_since_epoch().count();
  const auto size = ec ? 0 : fs::file_size(self, ec);
  const fs::path root = run_folder() / "made_once";
  const fs::path made = root / (name + "-" + std::to_string(size) + "-" + std::to_string(stamp));
  if (!fs::is_directory(made)) {
    const fs::path partial = root / (made.filename().string() + ".partial-" + std::to_string(::getpid()));
    fs::remove_all(partial, ec);
    fs::create_directories(partial, ec);
    if (ec) return partial.string() + ": " + ec.message();
    if (std::string error = make(partial); !error.empty()) {
      fs::remove_all(partial, ec);
      return error;
    }
    fs::rename(partial, made, ec);
    // Another scenario moved its own into place first: the same data, so that one serves.
    if (ec) fs::remove_all(partial, ec);
    if (!fs::is_directory(made)) return made.string() + ": not made";
  }
  fs::create_directories(to.parent_path(), ec);
  fs::copy(made, to, fs::copy_options::recursive, ec);
  return ec ? to.string() + ": " + ec.message() : std::string();
}

std::string views_in_turn(const std::vector<View>& views) {
  std::string out;
  uint64_t base = 0, last = 0;
  for (const View& v : views) {
    if (!v.command.empty()) out += std::to_string(base) + " run " + v.command + "\n";
    std::istringstream lines(v.script);
    for (std::string line; std::getline(lines, line);) {
      const size_t sp = line.find(' ');
      if (sp == std::string::npos || line.compare(sp + 1, std::string::npos, "close") == 0) continue;
      last = base + std::stoull(line.substr(0, sp));
      out += std::to_string(last) + line.substr(sp) + "\n";
    }
    base = last + 10;
  }
  return out + std::to_string(base) + " close\n";
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void expect_like_reference(const fs::path& shot, const fs::path& reference, const std::vector<gui::MaskRect>& masks,
                           int tolerance, uint64_t area_share) {
  if (std::getenv("QX_UPDATE_REFERENCES")) fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
  std::string error;
  auto got = gui::png_read(shot.string(), error);
  ASSERT_TRUE(got) << error;
  auto want = gui::png_read(reference.string(), error);
  ASSERT_TRUE(want) << error << " (QX_UPDATE_REFERENCES=1 writes it; look at it before committing)";
  const auto r = gui::image_compare(*got, *want, tolerance, masks);
  EXPECT_TRUE(r.same_size) << reference.filename();
  EXPECT_LE(r.differing, uint64_t(got->width) * got->height / area_share)
      << reference.filename() << ": max channel delta " << r.max_delta << ", differing pixels within x " << r.diff_x0
      << ".." << r.diff_x1 << ", y " << r.diff_y0 << ".." << r.diff_y1;
}

gui::Image crop(const gui::Image& a, int x0, int y0, int x1, int y1) {
  gui::Image out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  for (int y = y0; y < y1; ++y)
    out.rgba.insert(out.rgba.end(), a.rgba.begin() + (size_t(y) * a.width + x0) * 4,
                    a.rgba.begin() + (size_t(y) * a.width + x1) * 4);
  return out;
}

void expect_part_like_reference(const gui::Image& part, const fs::path& dir, const fs::path& references,
                                const std::string& name) {
  const std::string file = name + ".png";
  ASSERT_FALSE(gui::png_write((dir / file).string(), part));
  const fs::path reference = references / file;
  if (std::getenv("QX_UPDATE_REFERENCES")) fs::copy_file(dir / file, reference, fs::copy_options::overwrite_existing);
  std::string error;
  auto want = gui::png_read(reference.string(), error);
  ASSERT_TRUE(want) << error << " (QX_UPDATE_REFERENCES=1 writes it; look at it before committing)";
  const auto r = gui::image_compare(part, *want, 24);
  EXPECT_TRUE(r.same_size) << name;
  EXPECT_LE(r.differing, uint64_t(part.width) * part.height / 200) << name << ": max channel delta " << r.max_delta;
}

}  // namespace qx::app::test

int main(int argc, char** argv) {
  namespace wt = qx::app::test;
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--fresh-folder") return wt::fresh_folder();
    if (a == "--contact-sheet") return wt::contact_sheet();
    if (a == "--window-scenario") wt::g_scenario = true;
  }
  // A session that has a bus keeps it; the programs of one that has none get an address
  // that leads nowhere (see no_session_bus).
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SESSION_BUS_ADDRESS", wt::no_session_bus().c_str(), 1);
  // Listing the cases (ctest's discovery) touches no folder.
  const bool whole_run = !wt::g_scenario && !GTEST_FLAG_GET(list_tests);
  testing::UnitTest::GetInstance()->listeners().Append(new wt::FailureNotes);
  if (whole_run && wt::fresh_folder() != 0) return 1;
  const int rc = RUN_ALL_TESTS();
  if (whole_run) wt::contact_sheet();
  return rc;
}
