// The alerts window in the real program: the ALERTS tab of the rail opens it, "+ New
// alert" opens the editor on the chart's symbol, a price typed with a thousands
// separator is saved into the alerts folder, and the window shows the new rule.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

namespace {
namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the program in `work` on the script to its end (the script closes the window);
// `env` is added to this test's environment for the program only. Its exit status.
int run_launcher(const fs::path& work, const std::string& script_text,
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
  qx::gui::test::XvfbSession xvfb;
  xvfb.start("1600x1000x24");
  const fs::path script = work / "script.txt";
  std::ofstream(script) << script_text;
  qx::app::window_tests::scenario_folder(work);
  std::vector<std::string> vars = {"ASAN_OPTIONS=detect_leaks=0",
                                   "LP_NUM_THREADS=" + qx::app::window_tests::renderer_threads(),
                                   "QX_TEST_SHOTS=" + (work / "shots").string(),
                                   "QX_TEST_CLOCK=1767571200000000000",
                                   "QX_TEST_PRACTICE_STEPS=2000",
                                   "QX_TEST_SCRIPT=" + script.string(),
                                   "DISPLAY=" + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")};
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  for (char** e = environ; *e; ++e) {
    const std::string_view kv(*e);
    const std::string_view key = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const std::string& v : vars) replaced |= std::string_view(v).substr(0, v.find('=')) == key;
    if (!replaced) vars.emplace_back(kv);
  }
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {QX_LAUNCHER, "--fund-off",  "--data-dir", (work / "data").string(),
                                   "--practice", "--size",     "1280x800"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, (work / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  xvfb.stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FeatureWindows, AnAlertMadeInTheEditorIsSavedAndListed) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsAlerts";
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string data = (work / "data").string();
  ASSERT_EQ(run_launcher(work,
                         "0 wait ready\n4 move 1268 200\n6 press left\n8 release left\n12 move 83 130\n"
                         "14 press left\n16 release left\n20 move 237 235\n22 press left\n24 release left\n"
                         "26 text 65,000\n30 move 145 446\n32 press left\n34 release left\n42 shot alert_saved\n"
                         "44 close\n"),
            0)
      << read_text(work / "stderr.txt");

  const std::string rules = read_text(fs::path(data) / "alerts" / "symbols" / "synth_BTCUSDT.json");
  EXPECT_NE(rules.find("\"fixed\": 65000.0"), std::string::npos) << rules;
  EXPECT_NE(rules.find("\"kind\": \"cross\""), std::string::npos) << rules;

  const fs::path shot = work / "shots" / "alert_saved.png";
  const fs::path reference = fs::path(QX_SOURCE_TESTS) / "data" / "feature_alert_saved.png";
  if (std::getenv("QX_UPDATE_REFERENCES")) fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
  std::string error;
  auto got = qx::gui::png_read(shot.string(), error);
  ASSERT_TRUE(got) << error;
  auto want = qx::gui::png_read(reference.string(), error);
  ASSERT_TRUE(want) << error << " (QX_UPDATE_REFERENCES=1 writes it; look at it before committing)";
  const auto r = qx::gui::image_compare(*got, *want, 24);
  EXPECT_TRUE(r.same_size);
  EXPECT_LE(r.differing, uint64_t(got->width) * got->height / 500) << "max channel delta " << r.max_delta;
}

// Without zenity the file choice of "Import a file..." is our own browser: it opens on
// the home folder, Open on a folder enters it and on a file chooses it, and the import
// wizard opens on the file; the program never waits for the dialog's thread.
TEST(FeatureWindows, TheFileBrowserChoosesAFileForTheImport) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsBrowser";
  fs::remove_all(work);
  fs::create_directories(work / "home" / "market" / "old");
  std::ofstream(work / "home" / "market" / "trades.csv") << "time,price,size\n2024-10-04T00:00:00Z,65000,1\n";
  std::ofstream(work / "home" / "market" / "notes.md") << "not market data\n";
  std::ofstream(work / "home" / "readme.txt") << "x\n";
  const std::string data = (work / "data").string();
  ASSERT_EQ(run_launcher(work,
                         "0 wait ready\n20 wait ready\n22 move 210 120\n24 press left\n26 release left\n"
                         // market/, then Open; trades.csv, then Open (single clicks: no timing to meet)
                         "40 wait ready\n42 move 198 180\n44 press left\n46 release left\n48 move 494 522\n"
                         "50 press left\n52 release left\n56 wait ready\n58 shot browser_folder\n60 move 198 199\n"
                         "62 press left\n64 release left\n66 move 494 522\n68 press left\n70 release left\n"
                         "90 wait ready\n100 shot browser_chosen\n102 move 306 361\n104 press left\n106 release left\n"
                         "140 wait ready\n150 close\n",
                         {{"QX_TEST_COMMANDS", "2 replay.open"},
                          {"HOME", (work / "home").string()},
                          {"PATH", "/nonexistent"}}),  // no zenity, whatever the computer has
            0)
      << read_text(work / "stderr.txt");
  // The chosen file went through the wizard's import: its day is in the replay folder.
  bool imported = false;
  if (fs::exists(fs::path(data) / "replay"))
    for (const auto& e : fs::recursive_directory_iterator(fs::path(data) / "replay"))
      imported |= e.path().filename() == "20241004" && fs::exists(e.path() / "header.json");
  EXPECT_TRUE(imported);
}

}  // namespace
