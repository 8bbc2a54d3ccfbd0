// The program itself in a real window under a virtual X server: closing on
// SIGTERM, the threads it runs, panics and device losses with their crash-log
// lines and exit codes, and its first picture against a committed reference.
// Every picture of the run goes on one contact sheet for a person to look at.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/panels/swatch_panel.hpp"
#include "app/tests/window_layout_check.hpp"
#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A child process with its own environment; standard error goes to a file.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_changes,
            const fs::path& err_file, const fs::path& cwd = {}, const fs::path& out_file = {}) {
  qx::app::test::Program p{argv, {}, true, err_file, out_file, cwd};
  for (const auto& [k, v] : env_changes) p.env.push_back(v == "<unset>" ? k : k + "=" + v);
  return qx::app::test::spawn_program(p);
}

// The exit code, or -1 when the process did not end before the deadline (it is then killed).
int wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(240)) {
  return qx::app::test::wait_exit(pid, limit);
}

std::set<std::string> thread_names(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = read_all(t.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    out.insert(name);
  }
  return out;
}

bool parses_as_json(const fs::path& p) {
  const std::string cmd = "/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + p.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

// A picture of the run against its committed reference (QX_UPDATE_REFERENCES=1
// replaces the reference: look at it before committing).
void expect_like_reference(const fs::path& shot, const std::string& reference_name, bool main_window = true) {
  if (main_window) {
    std::string error;
    auto got = qx::gui::png_read(shot.string(), error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->width, 1280);
    EXPECT_EQ(got->height, 800);
  }
  qx::app::test::expect_like_reference(shot, fs::path(QX_SOURCE_TESTS) / "data" / reference_name);
}

class Window : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_.start("1600x1000x24");
    display_ = std::getenv("DISPLAY");
    // The run empties the folder and makes its contact sheet (window_run.hpp).
    work_ = qx::app::test::run_folder();
    fs::create_directories(work_);
  }
  static void TearDownTestSuite() { xvfb_.stop(); }

  void SetUp() override {
    dir_ = work_ / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    qx::app::test::scenario_folder(dir_);
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> e = {{"DISPLAY", display_},
                                            {"ASAN_OPTIONS", "detect_leaks=0"},
                                            {"LP_NUM_THREADS", qx::app::test::renderer_threads()},
                                            {"QX_TEST_SHOTS", (dir_ / "shots").string()},
                                            {"QX_TEST_CLOCK", "1767571200000000000"},
                                            {"QX_TEST_PRACTICE_STEPS", "2000"}};
    for (auto& [k, v] : more) e[k] = v;
    return e;
  }
  fs::path script(const std::string& text) {
    const fs::path p = dir_ / "script.txt";
    std::ofstream(p) << text;
    return p;
  }
  // Runs the program with the usual window options to its end.
  int run(std::map<std::string, std::string> more, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {QX_LAUNCHER,  "--fund-off", "--data-dir", data().string(),
                                     "--practice", "--size",     "1280x800"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const pid_t pid = spawn(argv, env(std::move(more)), err_file());
    EXPECT_GT(pid, 0);
    return wait_exit(pid);
  }
  fs::path data() const { return dir_ / "data"; }
  fs::path err_file() const { return dir_ / "stderr.txt"; }
  std::string err() const { return read_all(err_file()); }
  std::string crash() const { return read_all(data() / "crash.log"); }

  static qx::gui::test::XvfbSession xvfb_;
  static std::string display_;
  static fs::path work_;
  fs::path dir_;
};
qx::gui::test::XvfbSession Window::xvfb_;
std::string Window::display_;
fs::path Window::work_;

TEST_F(Window, SigtermClosesNormallyAndSavesFilesThatParse) {
  // The practice feed on its live clock: its thread runs until the engine stops.
  const pid_t pid =
      spawn({QX_LAUNCHER, "--fund-off", "--data-dir", data().string(), "--practice", "--size", "1280x800"},
            env({{"QX_TEST_PRACTICE_STEPS", "<unset>"}}), err_file());
  ASSERT_GT(pid, 0);
  // The window run's threads and the practice engine's, once the boot thread has answered.
  const std::set<std::string> wanted = {"qx-launcher", "qx-signals",    "qx-app-bell", "qx-perf-log", "qx-proc-sampler",
                                        "qx-shard-0",  "qx-feed-synth", "qx-app-gpu",  "qx-news"};
  std::set<std::string> seen;
  for (auto until = Clock::now() + std::chrono::seconds(120); Clock::now() < until;) {
    seen = thread_names(pid);
    if (std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end()))
      << "threads: " << testing::PrintToString(seen) << "\n"
      << err();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid), 0) << err();
  EXPECT_TRUE(parses_as_json(data() / "settings.json"));
  EXPECT_TRUE(parses_as_json(data() / "layout.json"));
  EXPECT_EQ(read_all(data() / "settings.json"), "{\n  \"version\": 1,\n  \"look\": 2,\n  \"values\": {}\n}");
  EXPECT_FALSE(fs::exists(data() / "crash.log"));
  // The toolkit's window-state file keeps the window's size.
  EXPECT_NE(read_all(data() / "ui_state.ini").find("[Ostrevo][Main]\nPos="), std::string::npos);
  EXPECT_NE(read_all(data() / "ui_state.ini").find("Size=1280,800"), std::string::npos);
}

TEST_F(Window, KilledDuringSettingChangesLeavesFilesThatParse) {
  const pid_t pid =
      spawn({QX_LAUNCHER, "--fund-off", "--data-dir", data().string(), "--practice", "--size", "1280x800"},
            env({{"QX_TEST_SETTING_CHANGES", "200"}}), err_file());
  ASSERT_GT(pid, 0);
  // Kill in the middle of the changes: once the file has been replaced a few times.
  std::set<ino_t> versions;
  for (auto until = Clock::now() + std::chrono::seconds(120); versions.size() < 3 && Clock::now() < until;) {
    struct stat st {};
    if (::stat((data() / "settings.json").c_str(), &st) == 0) versions.insert(st.st_ino);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(versions.size(), 3u) << err();
  kill(pid, SIGKILL);
  EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
  EXPECT_TRUE(parses_as_json(data() / "settings.json")) << read_all(data() / "settings.json");
}

TEST_F(Window, ARunnerErrorEndsWithOne) {
  const pid_t pid = spawn({QX_LAUNCHER, "--fund-off", "--data-dir", data().string(), "--practice"},
                          env({{"DISPLAY", ":99999"}}), err_file());
  EXPECT_EQ(wait_exit(pid), 1);
  // The boot thread's own lines come before the run's outcome, which is the last line.
  EXPECT_TRUE(err().ends_with("qx-app: no display could be opened (is DISPLAY set?)\n")) << err();
}

// Asking the program for its options prints them and ends with 2, as an argument it
// cannot take does. Neither opens a window nor makes the data folder.
TEST_F(Window, AskingForHelpEndsLikeEveryStop) {
  const std::string usage =
      "usage: Ostrevo [--data-dir DIR] [--layout FILE] [--practice] [--gpu dx12|vulkan] "
      "[--present vsync|mailbox|immediate] [--size WxH] [--fund-off] [--usage-notice]\n";
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string text;
  } cases[] = {
      {{"--help"}, 2, usage},
      {{"-h"}, 2, usage},
      {{"--bogus"}, 2, "unknown argument \"--bogus\"\n" + usage},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {QX_LAUNCHER, "--data-dir", data().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const pid_t pid = spawn(argv, env(), err_file());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), c.exit_code) << c.args[0];
    EXPECT_EQ(err(), c.text) << c.args[0];
    EXPECT_FALSE(fs::exists(data())) << c.args[0];
  }
}

// A new user's first start on a 1600 x 1000 screen: the window fits the screen, and
// its prompts come one at a time: the quick tour, then "Before you start" once the tour
// is closed, then "Help improve Ostrevo?" once the notice is accepted.
TEST_F(Window, AFirstStartFitsTheScreenAndAsksOneThingAtATime) {
  // "Got it" on the tour, "I understand" on the notice, "No thanks" on the question;
  // between the clicks the pointer rests on the status bar.
  const fs::path s = script(
      "0 wait ready\n2 move 800 990\n10 shot first_start_tour\n12 move 348 450\n13 press left\n14 release left\n"
      "15 move 800 990\n30 shot first_start_notice\n32 move 596 753\n33 press left\n34 release left\n"
      "35 move 800 990\n50 shot first_start_usage\n52 move 620 554\n53 press left\n54 release left\n"
      "55 move 800 990\n70 shot first_start_done\n71 close\n");
  // No --size: the program's own first window on a 1600 x 1000 screen.
  const pid_t pid = spawn(
      {QX_LAUNCHER, "--fund-off", "--data-dir", data().string(), "--practice"},
      env({{"QX_TEST_SCRIPT", s.string()}, {"QX_TEST_START_NOTICE", "1"}, {"QX_TEST_START_TOUR", "1"}}), err_file());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit(pid), 0) << err();
  for (const char* name : {"first_start_tour", "first_start_notice", "first_start_usage", "first_start_done"}) {
    std::string error;
    const auto img = qx::gui::png_read((dir_ / "shots" / (std::string(name) + ".png")).string(), error);
    ASSERT_TRUE(img) << name << ": " << error;
    EXPECT_EQ(img->width, 1600) << name << ": the window is as wide as the screen, not wider";
    EXPECT_EQ(img->height, 1000) << name;
  }
  // Each answer was taken: the tour is not shown again, the notice is accepted, usage data stays off.
  EXPECT_NE(read_all(data() / "settings.json").find("\"general.show_tour\": false"), std::string::npos)
      << read_all(data() / "settings.json");
  EXPECT_EQ(read_all(data() / "first_run.txt"), "legal_notice=3\n");
  bool usage_off = false;
  for (const auto& f : fs::recursive_directory_iterator(data()))
    if (f.path().filename() == "settings.json" && f.path().parent_path() != data())
      usage_off |= read_all(f.path()).find("\"consent\": \"off\"") != std::string::npos;
  EXPECT_TRUE(usage_off) << "the usage-data answer was saved";
  // The clock of the status bar and the toast's fade may differ by a frame.
  for (const char* name : {"first_start_tour", "first_start_notice", "first_start_usage", "first_start_done"})
    qx::app::test::expect_like_reference(dir_ / "shots" / (std::string(name) + ".png"),
                                         fs::path(QX_SOURCE_TESTS) / "data" / (std::string(name) + ".png"));
}

TEST_F(Window, FirstPictureMatchesTheReference) {
  const fs::path s = script("0 wait ready\n4 shot practice_start\n5 close\n");
  ASSERT_EQ(run({{"QX_TEST_SCRIPT", s.string()}}), 0) << err();
  expect_like_reference(dir_ / "shots" / "practice_start.png", "practice_start.png");
}

// Two long messages at the bottom right: one that fits the window stays on one line, one
// wider than the window wraps inside it with its first words in view.
TEST_F(Window, ALongToastStaysWholeInsideTheWindow) {
  std::string wide =
      "run check.placing:first words of a message about the order that the venue refused for its price band";
  std::string longer = "run check.placing:start of a long engine error";
  for (int i = 0; i < 14; ++i) longer += " the venue said the price is outside its band";
  const fs::path s =
      script("0 wait ready\n2 " + wide + "\n3 " + longer + "\n6 wait ready\n8 shot toast_long\n9 close\n");
  ASSERT_EQ(run({{"QX_TEST_SCRIPT", s.string()}}), 0) << err();
  expect_like_reference(dir_ / "shots" / "toast_long.png", "toast_long.png");
}

// A live start where no exchange answers (every venue at a loopback port with nothing
// listening): once the connect is refused, the panels say which exchange, why and when
// the program tries again; the top strip and the status bar say it is being connected.
TEST_F(Window, AnOfflineStartSaysWhyAndWhenItRetries) {
  const qx::app::test::RefusedPort port;
  ASSERT_FALSE(port.venues().empty());
  const std::string venues = port.venues();
  const fs::path s = script("0 wait ready\n4 shot offline_refused\n5 close\n");
  const pid_t pid = spawn({QX_LAUNCHER, "--fund-off", "--data-dir", data().string(), "--size", "1280x800"},
                          env({{"QX_TEST_SCRIPT", s.string()}, {"QX_TEST_VENUES", venues}}), err_file());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit(pid), 0) << err();
  EXPECT_NE(err().find("engine_build failed why=no connection to the exchange"), std::string::npos) << err();
  // The toast about the move to Hyperliquid may still be fading in; it is left out. On a
  // slow machine the countdown may read a second less; the tolerance covers those figures.
  qx::app::test::expect_like_reference(dir_ / "shots" / "offline_refused.png",
                                       fs::path(QX_SOURCE_TESTS) / "data" / "offline_refused.png",
                                       {{410, 700, 870, 75}});
}

// The colour at (x, y) as RGBA8 (red lowest).
uint32_t pixel(const qx::gui::Image& img, int x, int y) {
  const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST_F(Window, PanelPicturesReachTheScreenAndClicksReachThePanel) {
  // The chart kind is drawn by the plain swatch panel: its picture goes from
  // the panel host through the render pass into the window, and a click on it
  // comes back to the panel, which repaints in its other colour.
  const fs::path s = script(
      "0 wait ready\n6 shot swatch_first\n7 move 384 420\n8 press left\n9 release left\n14 shot swatch_second\n"
      "15 close\n");
  ASSERT_EQ(run({{"QX_TEST_SCRIPT", s.string()}, {"QX_TEST_SWATCH_PANEL", "chart"}}), 0) << err();
  std::string error;
  auto first = qx::gui::png_read((dir_ / "shots" / "swatch_first.png").string(), error);
  ASSERT_TRUE(first) << error;
  auto second = qx::gui::png_read((dir_ / "shots" / "swatch_second.png").string(), error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(pixel(*first, 384, 420), qx::app::kSwatchFirst);
  EXPECT_EQ(pixel(*second, 384, 420), qx::app::kSwatchSecond);
  EXPECT_EQ(pixel(*first, 1000, 420), pixel(*second, 1000, 420)) << "the other panels are unchanged";
  const fs::path reference = fs::path(QX_SOURCE_TESTS) / "data" / "swatch_first.png";
  if (std::getenv("QX_UPDATE_REFERENCES"))
    fs::copy_file(dir_ / "shots" / "swatch_first.png", reference, fs::copy_options::overwrite_existing);
  auto want = qx::gui::png_read(reference.string(), error);
  ASSERT_TRUE(want) << error << " (QX_UPDATE_REFERENCES=1 writes it; look at it before committing)";
  const auto r = qx::gui::image_compare(*first, *want, 24);
  EXPECT_LE(r.differing, uint64_t(first->width) * first->height / 500) << "max channel delta " << r.max_delta;
}

// Resting the pointer on the DOM's "Buyers" header brings up that column's help
// card beside the pointer; a glance at the header alone shows none yet.
TEST_F(Window, ARestOnAColumnHeaderShowsItsHelpCard) {
  const fs::path s =
      script("0 wait ready\n10 move 820 147\n11 move 821 147\n12 shot header_glance\n40 shot column_help\n41 close\n");
  ASSERT_EQ(run({{"QX_TEST_SCRIPT", s.string()}}), 0) << err();
  std::string error;
  auto glance = qx::gui::png_read((dir_ / "shots" / "header_glance.png").string(), error);
  ASSERT_TRUE(glance) << error;
  auto help = qx::gui::png_read((dir_ / "shots" / "column_help.png").string(), error);
  ASSERT_TRUE(help) << error;
  // The card opens below and right of the pointer, over the ladder.
  const auto card_changed = [&](int x, int y) { return pixel(*glance, x, y) != pixel(*help, x, y); };
  int changed = 0;
  for (int y = 163; y < 247; y += 4)
    for (int x = 836; x < 1000; x += 4) changed += card_changed(x, y);
  EXPECT_GT(changed, 200) << "a card covers the ladder after the rest";
  expect_like_reference(dir_ / "shots" / "column_help.png", "dom_column_help.png");
}

TEST_F(Window, APanicOnTheUiThreadEndsWith101AndAScrubbedEntry) {
  // The user name appears in the panic's message: the entry must not show it.
  // Without input an idle window draws only its first frames: the panic comes in the second.
  EXPECT_EQ(run({{"QX_TEST_FAULT", "panic_ui@2"}, {"USER", "injected"}}), 101) << err();
  const std::string log = crash();
  EXPECT_TRUE(log.starts_with("[unix 17")) << log;
  EXPECT_NE(log.find("] panic in thread 'main': panicked at "), std::string::npos) << log;
  EXPECT_NE(log.find("frame_update.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(":\n<user> panic on the UI thread\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("injected"), std::string::npos) << log;
}

TEST_F(Window, PanicsOfWorkersAndTheBootThreadAreLoggedAndTheWindowGoesOn) {
  struct Case {
    const char* fault;
    const char* thread;
  } cases[] = {{"panic_worker@3", "qx-test-worker"}, {"panic_boot", "qx-app-boot"}};
  for (const auto& c : cases) {
    fs::remove_all(data());
    const fs::path s = script("0 wait ready\n3 close\n");
    EXPECT_EQ(run({{"QX_TEST_FAULT", c.fault}, {"QX_TEST_SCRIPT", s.string()}}), 0) << err();
    EXPECT_NE(crash().find(std::string("] panic in thread '") + c.thread + "': panicked at "), std::string::npos)
        << crash();
  }
}

TEST_F(Window, OneDeviceLossReopensTheWindowWithItsNotice) {
  struct Case {
    const char* fault;
    const char* reason;
    int ignored;  // crash-log lines of GPU errors let pass before the loss
  } cases[] = {
      {"gpu_loss@3", "GL_GUILTY_CONTEXT_RESET: the graphics context was reset", 0},
      {"gl_errors@3", "too many GPU errors", 20},
      {"staging@3", "a GPU upload failed (staging buffer could not be mapped)", 0},
  };
  for (const auto& c : cases) {
    fs::remove_all(data());
    const fs::path s = script("0 wait ready\n4 shot after_" +
                              std::string(c.fault).substr(0, std::string(c.fault).find('@')) + "\n5 close\n");
    EXPECT_EQ(run({{"QX_TEST_FAULT", c.fault}, {"QX_TEST_FAULT_RUNS", "1"}, {"QX_TEST_SCRIPT", s.string()}}), 0)
        << err();
    EXPECT_EQ(count(err(), "qx-app: graphics device lost; restarting the renderer\n"), 1) << err();
    const std::string log = crash();
    EXPECT_TRUE(std::regex_match(log, std::regex(R"((\[unix \d+\] GPU error ignored: [^\n]+\n)*)"
                                                 R"(\[unix \d+\] GPU device lost: [^\n]*\n)")) &&
                log.ends_with(std::string(c.reason) + "; restarting the renderer\n"))
        << log;
    EXPECT_EQ(count(log, "] GPU error ignored: "), c.ignored) << log;
  }
}

TEST_F(Window, TheSixthLossWithinTwoMinutesEndsWithOne) {
  EXPECT_EQ(run({{"QX_TEST_FAULT", "gpu_loss@2"}}), 1) << err();
  EXPECT_EQ(count(err(), "qx-app: graphics device lost; restarting the renderer\n"), 5) << err();
  EXPECT_EQ(count(err(), "qx-app: the graphics driver keeps resetting; closing\n"), 1) << err();
  const std::string log = crash();
  EXPECT_EQ(count(log,
                  "] GPU device lost: GL_GUILTY_CONTEXT_RESET: the graphics context was reset; restarting the "
                  "renderer\n"),
            6)
      << log;
  EXPECT_TRUE(log.ends_with("] GPU device lost 6 times in 2 minutes; giving up\n")) << log;
}

TEST_F(Window, AStartAtALoweredPriorityIsRaisedAndNoted) {
  if (geteuid() != 0) GTEST_SKIP() << "lowering a nice value needs the right to";
  const fs::path s = script("0 wait ready\n2 close\n");
  const pid_t pid = spawn({"nice", "-n", "10", QX_LAUNCHER, "--fund-off", "--data-dir", data().string(), "--practice",
                           "--size", "1280x800"},
                          env({{"QX_TEST_SCRIPT", s.string()}}), err_file());
  EXPECT_EQ(wait_exit(pid), 0) << err();
  // Started under a runner that is itself lowered, nice 10 more reads as the idle class.
  const std::string perf = read_all(data() / "perf.log");
  EXPECT_TRUE(perf.find(" start priority: class below normal -> normal, memory 0 -> 0, io ") != std::string::npos ||
              perf.find(" start priority: class idle -> normal, memory 0 -> 0, io ") != std::string::npos)
      << perf;
}

TEST_F(Window, FilesThatCannotBeReadAreKeptAsideAndTold) {
  fs::create_directories(data());
  std::ofstream(data() / "settings.json") << "{\"version\": 1, \"values\": {\"general.";
  std::ofstream(data() / "layout.json") << "{\"version\": 1, \"root\": [";
  const fs::path s = script("0 wait ready\n3 shot unreadable_files\n4 close\n");
  EXPECT_EQ(run({{"QX_TEST_SCRIPT", s.string()}}), 0) << err();
  EXPECT_EQ(read_all(data() / "settings.json.bad"), "{\"version\": 1, \"values\": {\"general.");
  EXPECT_EQ(read_all(data() / "layout.json.bad"), "{\"version\": 1, \"root\": [");
  EXPECT_TRUE(parses_as_json(data() / "settings.json"));
  EXPECT_TRUE(parses_as_json(data() / "layout.json"));
  EXPECT_TRUE(fs::exists(dir_ / "shots" / "unreadable_files.png"));
}

TEST_F(Window, CommandLineStopsCreateNothing) {
  const fs::path folder = dir_ / "never";
  const pid_t pid = spawn({QX_LAUNCHER, "--data-dir", folder.string(), "--size", "10x10"}, env(), err_file());
  EXPECT_EQ(wait_exit(pid), 2);
  EXPECT_EQ(err(), "--size out of range\n");
  EXPECT_FALSE(fs::exists(folder));
  // An argument that is not UTF-8 is refused before anything starts.
  const pid_t bad = spawn({QX_LAUNCHER, "--data-dir", folder.string() + "\xff"}, env(), err_file());
  EXPECT_EQ(wait_exit(bad), 101);
  EXPECT_EQ(err(), "argument 2 is not valid UTF-8\n");
  EXPECT_FALSE(fs::exists(folder.string() + "\xff"));
}

TEST_F(Window, AnEmptyXdgConfigHomeGivesTheRelativeFolder) {
  const fs::path cwd = dir_ / "cwd";
  fs::create_directories(cwd);
  const fs::path s = script("0 wait ready\n2 close\n");
  const pid_t pid =
      spawn({QX_LAUNCHER, "--fund-off", "--practice", "--size", "1280x800"},
            env({{"QX_TEST_SCRIPT", s.string()}, {"XDG_CONFIG_HOME", ""}, {"APPDATA", "<unset>"}}), err_file(), cwd);
  EXPECT_EQ(wait_exit(pid), 0) << err();
  EXPECT_TRUE(fs::exists(cwd / "Ostrevo" / "settings.json"));
  EXPECT_TRUE(fs::exists(cwd / "Ostrevo" / "layout.json"));
}

// The shape of a layout file as an independent reader sees it: splits as
// h(...) or v(...), tab sets as tabs(...), panels as kind and id (a chart with
// its type), then the number of floating windows.
std::string layout_shape(const fs::path& layout, const fs::path& work) {
  const fs::path py = work / "layout_shape.py";
  std::ofstream(py) << R"py(import json, sys
def shape(n):
    t = n.get("type")
    if t == "split":
        return n["dir"][0] + "(" + ",".join(shape(c) for c in n["children"]) + ")"
    if t == "tabs":
        return "tabs(" + ",".join(shape(c) for c in n.get("panels", n.get("children", []))) + ")"
    s = n.get("settings", {})
    extra = ":" + s["chart_type"] if n.get("kind") == "chart" and "chart_type" in s else ""
    return n.get("kind", "?") + str(n.get("id")) + extra
d = json.load(open(sys.argv[1]))
print(shape(d["root"]) + " floating=" + str(len(d["floating"])), end="")
)py";
  const fs::path out = work / "layout_shape.txt";
  const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + layout.string() + "' > '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return "unreadable: " + read_all(layout).substr(0, 200);
  return read_all(out);
}

// The frame benchmarks started from the start-command queue play their steps on
// the chart, print one line of JSON and close the window. Their steps are played at a
// tenth of their length: the report's form is checked here, its figures in bench/.
TEST_F(Window, FrameBenchmarksPrintOneReportAndCloseTheWindow) {
  for (const char* bench : {"nav", "switch"}) {
    SCOPED_TRACE(bench);
    const fs::path out = dir_ / "stdout.txt";
    std::vector<std::string> argv = {QX_LAUNCHER,  "--fund-off", "--data-dir", data().string(),
                                     "--practice", "--size",     "1280x800"};
    const pid_t pid = spawn(
        argv,
        env({{"QX_TEST_START_COMMANDS", std::string("check.") + bench + "_bench"}, {"QX_TEST_BENCH_SCALE", "0.1"}}),
        err_file(), {}, out);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(wait_exit(pid), 0) << err();
    const std::string text = read_all(out);
    ASSERT_EQ(count(text, "\n"), 1) << text;
    const std::string line = text.substr(0, text.size() - 1);
    EXPECT_TRUE(std::regex_match(
        line, std::regex(std::string(R"(^\{"bench":")") + bench + R"(_frame_times","idle_frames":[0-9]+,.*\}$)")))
        << line;
    // Python's own JSON reader takes it, and the tail step has no members.
    const fs::path check = dir_ / "bench_check.py";
    std::ofstream(check)
        << "import json, sys\n"
           "r = json.loads(open(sys.argv[1]).read())\n"
           "assert not any(k.startswith('tail_') for k in r), r\n"
           "assert r['idle_frames'] > 0 and r['phase_chrome_max_us'] >= 0\n"
           "print('%s frames idle %d, interval p99 %d us, chrome p99 %d us, dock p99 %d us' % (r['bench'], "
           "r['idle_frames'], r['idle_interval_p99_us'], r['phase_chrome_p99_us'], "
           "r['phase_dock_p99_us']))\n";
    EXPECT_EQ(std::system(("/usr/bin/python3 '" + check.string() + "' '" + out.string() + "' >&2").c_str()), 0);
  }
}

TEST_F(Window, PracticePanelsAreDockedAndTabsSwapSplitPlaceAndFloat) {
  // Each step is one run of the program on the same data folder: the layout
  // it leaves on disk is the one the next run starts from. Each waits for the charts'
  // history answers first: a chart still asking says "loading" where an answered one
  // says "history partial", whichever the machine's pace reached by a frame count.
  struct Step {
    const char* name;
    std::string script;
    const char* shape;                    // the layout file after the run
    const char* floating = nullptr;       // the picture of a floating native window, when one shows
    const char* floating_like = nullptr;  // the step whose window picture it matches, when not its own
    // The Macro tab fills the main window: its heading is compared (its draw cost moves).
    bool macro = false;
    const char* hint = nullptr;  // the picture taken mid-drag, with the drop hint drawn
  } steps[] = {
      {"practice_docked", "0 wait ready\n0 wait history\n60 shot practice_docked\n61 close\n",
       "h(v(chart1:candle,chart5:resting_orders),v(h(dom2,tape4),watchlist3)) floating=0"},
      // The tape's tab dropped on the middle of the DOM: the two swap places.
      {"after_swap",
       "0 wait ready\n0 wait history\n10 move 1060 50\n12 press left\n14 move 1056 56\n16 move 1000 120\n18 move 900 "
       "200\n"
       "20 move 800 270\n22 move 801 271\n24 shot swap_hint\n26 release left\n40 shot after_swap\n41 close\n",
       "h(v(chart1:candle,chart5:resting_orders),v(h(tape4,dom2),watchlist3)) floating=0", nullptr, nullptr, false,
       "swap_hint"},
      // The watchlist's tab dropped on the right edge of the heat map: it splits it.
      {"after_split",
       "0 wait ready\n0 wait history\n10 move 640 511\n12 press left\n14 move 634 518\n16 move 600 580\n18 move 570 "
       "640\n"
       "20 move 560 640\n22 move 561 641\n24 shot split_hint\n26 release left\n40 shot after_split\n41 close\n",
       "h(v(chart1:candle,h(chart5:resting_orders,watchlist3)),tape4,dom2) floating=0", nullptr, nullptr, false,
       "split_hint"},
      // A DOM chosen from the chart's add button and placed at the right of the
      // heat map: it starts on the focused panel's symbol, with a DOM's columns.
      {"after_place",
       "0 wait ready\n0 wait history\n10 move 288 49\n12 press left\n14 release left\n20 move 310 206\n22 press left\n"
       "24 release left\n30 move 250 650\n32 move 260 650\n36 shot placing\n38 press left\n40 release left\n"
       "50 shot after_place\n51 close\n",
       "h(v(chart1:candle,h(chart5:resting_orders,dom6,watchlist3)),tape4,dom2) floating=0"},
      // The watchlist's tab dragged onto the status bar: it leaves in a native
      // window of its own, pictured apart from the main window.
      {"torn_out",
       "0 wait ready\n0 wait history\n10 move 350 481\n12 press left\n14 move 356 488\n16 move 500 600\n18 move 700 "
       "700\n"
       "20 move 760 792\n22 move 761 793\n24 shot tear_hint\n26 release left\n40 shot torn_out\n41 close\n",
       "h(v(chart1:candle,h(chart5:resting_orders,dom6)),tape4,dom2) floating=1", "torn_out-floating-1"},
      // The next run opens it again in its own window, which stays drawn while
      // the Macro tab fills the main window.
      {"macro_floating",
       "0 wait ready\n0 wait history\n10 key ctrl+shift+m\n20 wait ready\n30 wait ready\n40 shot macro_floating\n41 "
       "close\n",
       "h(v(chart1:candle,h(chart5:resting_orders,dom6)),tape4,dom2) floating=1", "macro_floating-floating-1",
       "reopened-floating-1", true},
      // The run after opens it again; closing that window puts the watchlist
      // back into the main window.
      {"window_closed",
       "0 wait ready\n0 wait history\n20 shot reopened\n24 close window\n40 shot window_closed\n41 close\n",
       "h(v(h(chart1:candle,watchlist3),h(chart5:resting_orders,dom6)),tape4,dom2) floating=0", "reopened-floating-1"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    const fs::path s = script(st.script);
    ASSERT_EQ(run({{"QX_TEST_SCRIPT", s.string()}, {"QX_TEST_PRACTICE_STEPS", "4000"}}), 0) << err();
    EXPECT_EQ(layout_shape(data() / "layout.json", dir_), st.shape);
    const fs::path shot = dir_ / "shots" / (std::string(st.name) + ".png");
    if (st.macro) {
      std::string error;
      const auto img = qx::gui::png_read(shot.string(), error);
      ASSERT_TRUE(img) << error;
      qx::app::test::expect_part_like_reference(qx::app::test::crop(*img, 0, 36, 640, 62), dir_ / "shots",
                                                fs::path(QX_SOURCE_TESTS) / "data", "docked_macro_heading");
    } else {
      expect_like_reference(shot, std::string("docked_") + st.name + ".png");
    }
    if (st.hint)
      expect_like_reference(dir_ / "shots" / (std::string(st.hint) + ".png"),
                            std::string("docked_") + st.hint + ".png");
    if (st.floating)
      expect_like_reference(dir_ / "shots" / (std::string(st.floating) + ".png"),
                            std::string("docked_") + (st.floating_like ? st.floating_like : st.floating) + ".png",
                            false);
  }
}

// F11 takes the whole screen and gives the window back at its own size; the window's
// saved place stays the windowed one.
TEST_F(Window, FullScreenAndBack) {
  const fs::path s = script("0 wait ready\n5 key F11\n40 shot full_screen\n42 key F11\n80 shot windowed\n81 close\n");
  ASSERT_EQ(run({{"QX_TEST_SCRIPT", s.string()}}), 0) << err();
  const std::pair<const char*, std::pair<int, int>> shots[] = {{"full_screen", {1600, 1000}},
                                                               {"windowed", {1280, 800}}};
  for (const auto& [name, size] : shots) {
    std::string error;
    const auto img = qx::gui::png_read((dir_ / "shots" / (std::string(name) + ".png")).string(), error);
    ASSERT_TRUE(img) << name << ": " << error;
    EXPECT_EQ(img->width, size.first) << name;
    EXPECT_EQ(img->height, size.second) << name;
  }
}

// A symbol typed into the palette and picked with Enter: the chart and the
// DOM and tape linked with it switch together, as the saved layout tells.
TEST_F(Window, ASymbolPickedInThePaletteSwitchesTheLinkedPanels) {
  // Ctrl+K opens the palette; the arrow key after it lets go of Ctrl, as a user's hand does.
  const fs::path s = script(
      "0 wait ready\n5 key Ctrl+K\n7 key Right\n10 text solusdt\n60 shot palette_solusdt\n62 key Enter\n"
      "120 shot palette_picked\n121 close\n");
  ASSERT_EQ(run({{"QX_TEST_SCRIPT", s.string()}}), 0) << err();
  EXPECT_EQ(qx::app::test::linked_symbol_in_layout(data() / "layout.json", dir_), "SOLUSDT\n");
  EXPECT_TRUE(fs::exists(dir_ / "shots" / "palette_picked.png"));
}

}  // namespace
