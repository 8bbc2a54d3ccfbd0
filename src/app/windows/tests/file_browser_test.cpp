#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <imgui_internal.h>
#include "app/windows/file_browser.hpp"
#include "app/windows/open_dialog.hpp"
#include "imgui_test_context.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

class FileBrowser : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qx_file_browser_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "b" / "deep");
    fs::create_directories(dir / "A");
    for (const char* f : {"x.SET", "y.set", "z.txt", ".hidden.set", "b/in.set"}) std::ofstream(dir / f) << "a=1\n";
    ASSERT_EQ(::mkfifo((dir / "f.set").c_str(), 0600), 0);
    fs::create_directory_symlink(dir / "b", dir / "ln");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string p(const char* rel) const { return (dir / rel).string(); }
  fs::path dir;
};

std::vector<std::string> shown(const FileBrowserState& s) {
  std::vector<std::string> out;
  for (const FileBrowserEntry& e : s.entries) out.push_back(e.folder ? e.name + "/" : e.name);
  return out;
}

// Folders first (a link to a folder is one), then the files the filter passes, by
// name; hidden names and a pipe (reading it would hang) are never offered.
TEST_F(FileBrowser, ListsFoldersThenFilteredFiles) {
  FileBrowserState s;
  file_browser_begin(s, "Load inputs", load_inputs_filters(), dir.string() + "/");
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.folder, dir.string());
  EXPECT_EQ(s.path_text, dir.string());
  EXPECT_EQ(shown(s), (std::vector<std::string>{"A/", "b/", "ln/", "x.SET", "y.set"}));
  file_browser_apply(s, {.filter = 1});
  EXPECT_EQ(shown(s), (std::vector<std::string>{"A/", "b/", "ln/", "x.SET", "y.set", "z.txt"}));
  file_browser_apply(s, {.filter = 7});  // no such filter: nothing changes
  EXPECT_EQ(s.filter, 1u);

  FileBrowserState none;
  file_browser_begin(none, "t", {}, p("y.set"));  // not a folder: the root
  EXPECT_EQ(none.folder, "/");
}

TEST_F(FileBrowser, MovesBetweenFoldersAndChoosesRegularFilesOnly) {
  FileBrowserState s;
  file_browser_begin(s, "Load inputs", load_inputs_filters(), dir.string());
  // Double-click a folder: in; Up: back.
  EXPECT_EQ(file_browser_apply(s, {.activate = 1}).outcome, FileBrowserOutcome::Browsing);
  EXPECT_EQ(s.folder, p("b"));
  EXPECT_EQ(shown(s), (std::vector<std::string>{"deep/", "in.set"}));
  file_browser_apply(s, {.up = true});
  EXPECT_EQ(s.folder, dir.string());
  // A click selects and fills the path field; Open takes the selection.
  file_browser_apply(s, {.select = 4});
  EXPECT_EQ(s.path_text, p("y.set"));
  FileBrowserStep step = file_browser_apply(s, {.open = true});
  EXPECT_EQ(step.outcome, FileBrowserOutcome::Chosen);
  EXPECT_EQ(step.path, p("y.set"));
  EXPECT_FALSE(s.open);
  EXPECT_EQ(file_browser_apply(s, {.cancel = true}).outcome, FileBrowserOutcome::Browsing);  // closed: nothing

  // Typed paths: relative to the shown folder, a folder opens, a pipe or a missing
  // name is refused with a message and the browser stays.
  struct Typed {
    std::string text;
    FileBrowserOutcome outcome;
    std::string folder_or_path;
    std::string message;
  };
  const std::vector<Typed> cases = {
      {"b/../x.SET", FileBrowserOutcome::Chosen, p("x.SET"), ""},
      {p("b/deep"), FileBrowserOutcome::Browsing, p("b/deep"), ""},
      {"ln/in.set", FileBrowserOutcome::Chosen, p("ln/in.set"), ""},
      {"f.set", FileBrowserOutcome::Browsing, dir.string(), "No such file or folder: " + p("f.set")},
      {"nope.set", FileBrowserOutcome::Browsing, dir.string(), "No such file or folder: " + p("nope.set")},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.text);
    file_browser_begin(s, "Load inputs", load_inputs_filters(), dir.string());
    step = file_browser_apply(s, {.path_text = c.text, .open = true});
    EXPECT_EQ(step.outcome, c.outcome);
    if (c.outcome == FileBrowserOutcome::Chosen)
      EXPECT_EQ(step.path, c.folder_or_path);
    else
      EXPECT_EQ(s.folder, c.folder_or_path);
    EXPECT_EQ(s.message, c.message);
  }
  file_browser_begin(s, "Load inputs", load_inputs_filters(), dir.string());
  step = file_browser_apply(s, {.activate = 3});  // a file double-clicked
  EXPECT_EQ(step.outcome, FileBrowserOutcome::Chosen);
  EXPECT_EQ(step.path, p("x.SET"));
  file_browser_begin(s, "Load inputs", load_inputs_filters(), dir.string());
  EXPECT_EQ(file_browser_apply(s, {.cancel = true}).outcome, FileBrowserOutcome::Cancelled);
  EXPECT_FALSE(s.open);
}

// A dialog thread waits for the frame: the frame's answer comes back to it, a
// newer request ends the older unanswered, and closing answers every wait.
TEST_F(FileBrowser, DialogThreadsWaitForTheFrame) {
  FileRequests requests;
  auto first = std::async(std::launch::async, [&] { return requests.choose("Load inputs", load_inputs_filters()); });
  std::optional<FileRequests::Request> r;
  while (!(r = requests.take_newer(0))) std::this_thread::yield();
  EXPECT_EQ(r->title, "Load inputs");
  auto second = std::async(std::launch::async, [&] { return requests.choose("Open a strategy", {}); });
  EXPECT_EQ(first.get(), std::nullopt);  // replaced
  std::optional<FileRequests::Request> r2;
  while (!(r2 = requests.take_newer(r->id))) std::this_thread::yield();
  EXPECT_EQ(r2->title, "Open a strategy");
  EXPECT_FALSE(requests.waiting(r->id));
  requests.answer(r->id, p("x.SET"));  // the replaced request's answer goes nowhere
  EXPECT_TRUE(requests.waiting(r2->id));
  requests.answer(r2->id, p("y.set"));
  EXPECT_EQ(second.get(), p("y.set"));
  EXPECT_FALSE(requests.take_newer(r2->id));

  auto third = std::async(std::launch::async, [&] { return requests.choose("t", {}); });
  while (!requests.take_newer(r2->id)) std::this_thread::yield();
  requests.close();
  EXPECT_EQ(third.get(), std::nullopt);
  EXPECT_EQ(requests.choose("late", {}), std::nullopt);  // after close: at once
}

// The browser behind the dialog interface: the frame draws it while the thread
// "qx-open-dialog" waits, and dropping the browser releases that thread.
TEST_F(FileBrowser, BrowserDialogDrawsWhileAThreadWaits) {
  test::ImGuiTestContext gui;
  auto dialog = open_file_browser_new(dir.string());
  auto [tx, rx] = import::one_shot_channel<std::string>();
  auto strategy = std::async(std::launch::async, [tx = std::move(tx), choose = dialog->chooser()]() mutable {
    platform::set_current_thread_name("qx-open-dialog");
    open_strategy_dialog_worker(std::move(tx), choose);
  });
  bool drawn = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!drawn && std::chrono::steady_clock::now() < end) {
    gui.frame([&] {
      dialog->frame();
      drawn = ImGui::FindWindowByName("Open a strategy###qx-open-file") != nullptr;
    });
  }
  EXPECT_TRUE(drawn);
  dialog.reset();
  strategy.get();
  std::optional<std::string> got;
  EXPECT_EQ(rx.try_recv(got), import::RecvStatus::Closed);  // cancelled: nothing sent
}

TEST(StrategyDialog, TitleAndFiltersAsShown) {
  std::string title;
  std::vector<FileFilter> filters;
  auto [tx, rx] = import::one_shot_channel<std::string>();
  open_strategy_dialog_worker(std::move(tx), [&](const std::string& t, const std::vector<FileFilter>& f) {
    title = t, filters = f;
    return std::optional<std::string>("/home/u/a.vantle");
  });
  EXPECT_EQ(title, "Open a strategy");
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(filters[0].label, "Strategies (*.vantle)");
  EXPECT_EQ(filters[1].label, "Python strategies (*.py)");
  EXPECT_EQ(filters[2].label, "All files");
  EXPECT_TRUE(filters[2].extensions.empty());  // every file
  std::optional<std::string> got;
  EXPECT_EQ(rx.try_recv(got), import::RecvStatus::Ready);
  EXPECT_EQ(got, "/home/u/a.vantle");
}

}  // namespace
}  // namespace qx::app
