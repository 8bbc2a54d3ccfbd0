// "Accounts and connections" in the real program, on a private session bus with an
// unlocked gnome-keyring and a loopback mock of Binance.US: a key typed into the add form
// is tested, saved into the keyring (its secret in no file, log or crash report), tested
// again from its row in a second run, and an old key the keyring no longer holds is
// deleted from the list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"
#include "keychain/tests/private_bus.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace {
namespace fs = std::filesystem;

constexpr const char* kKey = "ABCDEFGHIJKL";
// The canary: a secret that must never show outside the keyring.
constexpr const char* kSecret = "CanarySecret7q2MZx9WpLrT4vKd8HsJ3nBf6YcQ1aEg";

// The add form (window at 360, 60): label, key and secret fields, then Test and Save.
const char* const kAddScript =
    "0 wait ready\n20 wait ready\n24 shot accounts_form\n"
    "26 move 480 404\n28 press left\n30 release left\n32 text main\n"
    "34 move 500 448\n36 press left\n38 release left\n40 text ABCDEFGHIJKL\n"
    "42 move 500 492\n44 press left\n46 release left\n48 text CanarySecret7q2MZx9WpLrT4vKd8HsJ3nBf6YcQ1aEg\n"
    "56 move 418 551\n58 press left\n60 release left\n"
    "100 wait ready\n110 shot accounts_tested\n"
    "112 move 495 585\n114 press left\n116 release left\n"
    "160 wait ready\n170 shot accounts_saved\n174 close\n";

// The list of two keys: the saved one tested from its row, the old one deleted.
const char* const kListScript =
    "0 wait ready\n20 wait ready\n24 shot accounts_two_keys\n"
    "26 move 418 272\n28 press left\n30 release left\n"
    "70 wait ready\n80 shot accounts_row_tested\n"
    "82 move 500 220\n84 press left\n86 release left\n"
    "90 wait ready\n94 shot accounts_delete_ask\n"
    "96 move 560 220\n98 press left\n100 release left\n"
    "140 wait ready\n150 shot accounts_deleted\n154 close\n";

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the program on the script; the keyring and the mock reach it through the environment.
// Another program holding the display's clipboard with these bytes (tests/clipboard_owner.py),
// from its start to its end; pid 0 when it could not start or take the clipboard.
struct ClipboardOwner {
  pid_t pid = 0;
  ClipboardOwner(const fs::path& work, const std::string& bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex += {kHex[c >> 4], kHex[c & 15]};
    const fs::path ready = work / "clipboard_ready";
    fs::remove(ready);
    std::vector<std::string> argv = {"python3", std::string(QX_SOURCE_DIR_ACCOUNTS) + "/tests/clipboard_owner.py", hex,
                                     ready.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, args.data(), environ) != 0) {
      pid = 0;
      return;
    }
    // It says when the clipboard is its own, or ends when it cannot take it.
    for (int status = 0; !fs::exists(ready);) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        return;
      }
      ::usleep(10'000);
    }
  }
  ~ClipboardOwner() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

int run_program(const fs::path& work, const std::string& script_text, const std::string& commands,
                const std::string& venue_base, const std::string& log_name,
                std::optional<std::string> clipboard = std::nullopt) {
  qx::gui::test::XvfbSession xvfb;
  xvfb.start("1600x1000x24");
  std::optional<ClipboardOwner> owner;
  if (clipboard) {
    owner.emplace(work, *clipboard);
    if (owner->pid == 0) return -3;
  }
  const fs::path script = work / (log_name + "_script.txt");
  std::ofstream(script) << script_text;
  qx::app::test::scenario_folder(work);
  // The practice market behind the window runs its bounded virtual day, not a live one.
  std::vector<std::string> vars = {"ASAN_OPTIONS=detect_leaks=0",
                                   "LP_NUM_THREADS=" + qx::app::test::renderer_threads(),
                                   "QX_TEST_SHOTS=" + (work / "shots").string(),
                                   "QX_TEST_CLOCK=1767571200000000000",
                                   "QX_TEST_PRACTICE_STEPS=2000",
                                   "QX_TEST_SCRIPT=" + script.string(),
                                   "QX_TEST_COMMANDS=" + commands,
                                   "QX_TEST_KEY_VENUES=" + venue_base,
                                   "QX_TEST_LOGIN_KEYRING=1",
                                   "DISPLAY=" + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")};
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
  qx::app::test::data_folder(work / "data");
  std::vector<std::string> argv = {QX_LAUNCHER,  "--fund-off", "--data-dir", (work / "data").string(),
                                   "--practice", "--size",     "1280x800"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, (work / (log_name + "_stderr.txt")).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  const int code = qx::app::test::wait_exit(pid, std::chrono::seconds(240));
  owner.reset();
  xvfb.stop();
  return code;
}

struct Rect {
  int x, y, w, h;
};
constexpr Rect kAccountsRect{360, 60, 560, 680};
constexpr Rect kGuideRect{330, 70, 620, 640};
constexpr Rect kSigninRect{360, 70, 560, 520};

// Only the window in `keep` is compared: the practice market behind it is not this test's.
void expect_like_reference(const fs::path& work, const std::string& name, Rect keep = kAccountsRect) {
  const fs::path shot = work / "shots" / (name + ".png");
  const fs::path reference = fs::path(QX_SOURCE_DIR_ACCOUNTS) / "tests" / "data" / (name + ".png");
  if (std::getenv("QX_UPDATE_REFERENCES") && fs::exists(shot)) {
    fs::create_directories(reference.parent_path());
    fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
  }
  std::string error;
  auto got = qx::gui::png_read(shot.string(), error);
  ASSERT_TRUE(got) << name << ": " << error;
  auto want = qx::gui::png_read(reference.string(), error);
  ASSERT_TRUE(want) << name << ": " << error << " (QX_UPDATE_REFERENCES=1 writes it; look at it before committing)";
  const Rect k = keep;
  const std::vector<qx::gui::MaskRect> around = {{0, 0, k.x, 800},
                                                 {k.x + k.w, 0, 1280 - k.x - k.w, 800},
                                                 {k.x, 0, k.w, k.y},
                                                 {k.x, k.y + k.h, k.w, 800 - k.y - k.h}};
  const auto r = qx::gui::image_compare(*got, *want, 24, around);
  EXPECT_TRUE(r.same_size) << name;
  EXPECT_LE(r.differing, uint64_t(got->width) * got->height / 500) << name << ": max channel delta " << r.max_delta;
}

// Every file under a folder that holds the text.
std::vector<std::string> files_holding(const fs::path& dir, const std::string& text) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && read_text(e.path()).find(text) != std::string::npos) out.push_back(e.path().string());
  return out;
}

std::optional<std::string> keyring_lookup(const std::string& target) {
  return qx::keychain::testing::PrivateBus::run({"secret-tool", "lookup", "target", target, "user", "Ostrevo"});
}

TEST(AccountsWindow, AKeyIsTestedSavedInTheKeyringAndDeleted) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "AccountsWindowKeys";
  fs::remove_all(work);
  fs::create_directories(work / "data");
  qx::keychain::testing::PrivateBus bus;
  const std::string started = bus.start(true);
  ASSERT_TRUE(started.empty()) << "the private keyring did not start: " << started;
  const std::string scenario =
      std::string(R"({"secrets": {"binanceus": ")") + kSecret + R"(", "keys": {"binanceus": ")" + kKey + R"("}}})";
  qx::venue_test::MockVenue mock(scenario);
  ASSERT_NE(mock.port(), 0);

  ASSERT_EQ(run_program(work, kAddScript, "2 accounts.add_form:binanceus", mock.http_base(), "add"), 0)
      << read_text(work / "add_stderr.txt");
  const std::string list = read_text(work / "data" / "accounts.json");
  EXPECT_NE(list.find("\"key_tail\": \"...IJKL\""), std::string::npos) << list;
  // The entry's id is "a" and the program's clock in seconds at the save.
  const size_t at = list.find("\"id\": \"a");
  ASSERT_NE(at, std::string::npos) << list;
  const std::string id = list.substr(at + 7, list.find('"', at + 7) - at - 7);
  const std::string target = "Ostrevo/venue/binanceus/" + id;
  const auto stored = keyring_lookup(target);
  ASSERT_TRUE(stored) << "the key is in the keyring";
  EXPECT_NE(stored->find("v1 apikey\nkey=ABCDEFGHIJKL\nsecret=" + std::string(kSecret)), std::string::npos);
  EXPECT_TRUE(files_holding(work / "data", kSecret).empty()) << files_holding(work / "data", kSecret).front();
  EXPECT_EQ(read_text(work / "add_stderr.txt").find(kSecret), std::string::npos);
  EXPECT_EQ(mock.log().find(kSecret), std::string::npos) << "the secret never travels";
  for (const char* name : {"accounts_form", "accounts_tested", "accounts_saved"}) expect_like_reference(work, name);

  // A second run: an old key whose secret is no longer in the keyring sits first in the list.
  std::string two = list;
  const std::string old_entry =
      R"({"id": "a1767000000", "venue": "binanceus", "label": "Old laptop key", "key_tail": "...WXYZ", )"
      R"("added": 1767000000, "last_ok": 1767100000}, )";
  two.insert(two.find('{', two.find("\"accounts\"")), old_entry);
  std::ofstream(work / "data" / "accounts.json") << two;
  ASSERT_EQ(run_program(work, kListScript, "2 accounts.open", mock.http_base(), "list"), 0)
      << read_text(work / "list_stderr.txt");
  const std::string after = read_text(work / "data" / "accounts.json");
  EXPECT_EQ(after.find("a1767000000"), std::string::npos) << "a key the keyring lost is deleted: " << after;
  EXPECT_NE(after.find(id), std::string::npos) << after;
  EXPECT_TRUE(keyring_lookup(target)) << "the other key stays";
  EXPECT_EQ(read_text(work / "list_stderr.txt").find(kSecret), std::string::npos);
  EXPECT_TRUE(files_holding(work / "data", kSecret).empty());
  for (const char* name : {"accounts_two_keys", "accounts_row_tested", "accounts_delete_ask", "accounts_deleted"})
    expect_like_reference(work, name);

  // The setup guide on the keys section: the saved Binance.US key ticks its step and "Here".
  ASSERT_EQ(run_program(work, "0 wait ready\n20 wait ready\n30 wait ready\n40 shot setup_guide_keys\n44 close\n",
                        "2 setup.open:keys", mock.http_base(), "guide"),
            0)
      << read_text(work / "guide_stderr.txt");
  expect_like_reference(work, "setup_guide_keys", kGuideRect);
  bus.stop();
}

// "Sign in to Schwab", both faces: the developer-app form while nothing is set up, then,
// after the app is saved into the keyring, the three sign-in steps.
TEST(AccountsWindow, SchwabSignInFaces) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "AccountsWindowSchwab";
  fs::remove_all(work);
  fs::create_directories(work / "data");
  qx::keychain::testing::PrivateBus bus;
  const std::string started = bus.start(true);
  ASSERT_TRUE(started.empty()) << "the private keyring did not start: " << started;
  ASSERT_EQ(run_program(work, "0 wait ready\n20 wait ready\n24 shot schwab_app_form\n30 close\n", "2 schwab.signin",
                        "http://127.0.0.1:1", "form"),
            0)
      << read_text(work / "form_stderr.txt");
  expect_like_reference(work, "schwab_app_form", kSigninRect);
  ASSERT_EQ(run_program(work, "0 wait ready\n20 wait ready\n40 wait ready\n60 shot schwab_steps\n64 close\n",
                        "2 schwab.fill:app-key-123456|app-secret-text|https://127.0.0.1;4 schwab.save_app",
                        "http://127.0.0.1:1", "steps"),
            0)
      << read_text(work / "steps_stderr.txt");
  expect_like_reference(work, "schwab_steps", kSigninRect);
  const auto stored = keyring_lookup("Ostrevo/venue/schwab/login");
  ASSERT_TRUE(stored) << "the app is kept in the keyring";
  EXPECT_TRUE(files_holding(work / "data", "app-secret-text").empty());
  EXPECT_EQ(read_text(work / "steps_stderr.txt").find("app-secret-text"), std::string::npos);
  bus.stop();
}

// Paste takes the clipboard as UTF-8: an App key copied from a program that wrote a byte that
// is not UTF-8 shows and is saved with U+FFFD in its place, never with the raw byte.
TEST(AccountsWindow, SchwabPasteTakesTheClipboardAsUtf8) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "AccountsWindowSchwabPaste";
  fs::remove_all(work);
  fs::create_directories(work / "data");
  qx::keychain::testing::PrivateBus bus;
  const std::string started = bus.start(true);
  ASSERT_TRUE(started.empty()) << "the private keyring did not start: " << started;
  // Show, the App key's Paste, the Secret typed, the picture, then Save App key.
  const char* const script =
      "0 wait ready\n20 wait ready\n24 move 387 317\n26 press left\n28 release left\n"
      "30 move 777 267\n32 press left\n34 release left\n"
      "36 move 600 292\n38 press left\n40 release left\n42 text app-secret-text\n"
      "50 wait ready\n54 shot schwab_key_pasted\n"
      "56 move 411 420\n58 press left\n60 release left\n"
      "100 wait ready\n110 wait ready\n114 close\n";
  ASSERT_EQ(run_program(work, script, "2 schwab.signin", "http://127.0.0.1:1", "paste",
                        std::string("  key-12345\xff"
                                    "6789 \n")),
            0)
      << read_text(work / "paste_stderr.txt");
  expect_like_reference(work, "schwab_key_pasted", kSigninRect);
  const auto stored = keyring_lookup("Ostrevo/venue/schwab/login");
  ASSERT_TRUE(stored) << "the app is kept in the keyring";
  EXPECT_NE(stored->find("key-12345\xef\xbf\xbd"
                         "6789"),
            std::string::npos)
      << *stored;
  EXPECT_EQ(stored->find('\xff'), std::string::npos) << *stored;
  bus.stop();
}

}  // namespace
