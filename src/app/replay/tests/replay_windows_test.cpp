// The replay window and the import wizard without a screen: the list worker, the
// open-file dialog's answers, a whole import of a sample file and its replay, and
// the failures of workers that end without answering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "app/replay/import_flow.hpp"
#include "app/replay/replay_commands.hpp"
#include "app/replay/replay_windows.hpp"
#include "app/windows/open_dialog.hpp"
#include "app/windows/tests/imgui_test_context.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

struct DrivenBody final : ReplayWindowsBody {
  ReplayWindowAnswers next;
  ImportWizardAnswers next_wizard;
  int replays = 0, wizards = 0;
  bool name_importing = false;  // as the last wizard frame was told
  void replay(ReplayBlock&, bool, const std::string&, ReplayWindowAnswers& a) override {
    ++replays;
    a = std::exchange(next, {});
  }
  void wizard(ImportSession&, bool importing, ImportWizardAnswers& a) override {
    ++wizards;
    name_importing = importing;
    a = std::exchange(next_wizard, {});
  }
};

struct FakeDialog final : OpenFileDialog {
  std::vector<import::OneShotSender<std::string>> pending;
  std::string title;
  bool start(std::string t, std::vector<FileFilter>, import::OneShotSender<std::string> reply) override {
    title = std::move(t);
    pending.push_back(std::move(reply));
    return true;
  }
};

struct RecordingStarter final : ReplayStarter {
  std::vector<ReplayRequest> started;
  std::vector<ReplayEntry> entries;
  std::optional<std::string> start(const std::vector<ReplayEntry>& e, const ReplayRequest& r) override {
    entries = e;
    started.push_back(r);
    return std::nullopt;
  }
};

// Holds an import at its first read: the file becomes a pipe, so the importer waits in
// its open until the test releases it by writing the file's text in, and the test sees
// Importing for as long as it likes.
class HeldFile {
 public:
  explicit HeldFile(fs::path path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    text_.assign(std::istreambuf_iterator<char>(in), {});
    in.close();
    fs::remove(path_);
    held_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { release(); }
  bool held() const { return held_; }
  // Writes the text to the importer (which stops reading once it sees a cancel) and
  // puts the plain file back.
  void release() {
    if (!held_) return;
    held_ = false;
    std::signal(SIGPIPE, SIG_IGN);  // the importer may stop reading before the end
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    for (size_t at = 0; fd >= 0 && at < text_.size();) {
      const ssize_t n = ::write(fd, text_.data() + at, text_.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    fs::remove(path_);
    std::ofstream(path_, std::ios::binary) << text_;
  }

 private:
  fs::path path_;
  std::string text_;
  bool held_ = false;
};

class ReplayWindows : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qx_replay_windows_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    env = {dir.string(), &body, &dialog, &starter};
  }
  void TearDown() override {
    // A cancelled or abandoned import may still be writing into the folder.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (import_running(st.data) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fs::remove_all(dir);
  }
  bool frame() {
    bool busy = false;
    ui.frame([&] { busy = replay_windows_frame(st, env, toasts); });
    return busy;
  }
  bool frames_until(const std::function<bool()>& done) {
    return test::frames_until([&] { frame(); }, done);
  }
  test::ImGuiTestContext ui;
  fs::path dir;
  DrivenBody body;
  FakeDialog dialog;
  RecordingStarter starter;
  ReplayWindowsEnv env;
  ReplayWindowsState st;
  std::vector<std::string> toasts;
};

TEST_F(ReplayWindows, FirstOpeningListsOnceAndReopeningListsNothing) {
  frame();
  EXPECT_FALSE(st.list_rx) << "closed: no worker";
  st.data.replay.window_open = true;
  EXPECT_TRUE(frame()) << "the list worker runs: repaint";
  EXPECT_EQ(body.replays, 1);
  ASSERT_TRUE(frames_until([&] { return st.data.replay.list_loaded; }));
  EXPECT_FALSE(st.list_rx);
  EXPECT_TRUE(st.data.replay.entries.empty());
  body.next.open_file = false;
  st.data.replay.window_open = false;
  frame();
  st.data.replay.window_open = true;
  EXPECT_FALSE(frame()) << "reopened after the list was read: no worker, no repaint";
  EXPECT_FALSE(st.list_rx);
}

TEST_F(ReplayWindows, OpenFileKeepsOnlyTheNewestDialogAndCancelChangesNothing) {
  st.data.replay.window_open = true;
  st.data.replay.list_loaded = true;
  body.next.open_file = true;
  frame();
  body.next.open_file = true;
  frame();
  ASSERT_EQ(dialog.pending.size(), 2u);
  EXPECT_EQ(dialog.title, "Import a market-data file");
  EXPECT_FALSE(dialog.pending[0].send("/first.csv")) << "the first dialog's receiver was released";
  dialog.pending.clear();  // the second dialog is cancelled: its sender goes without answering
  frame();
  EXPECT_FALSE(st.open_rx);
  EXPECT_FALSE(st.data.import);
  EXPECT_TRUE(toasts.empty());
}

// A new list keeps the selection while it still names an entry; a newer list thread's
// answer replaces an older one's, which is lost.
TEST_F(ReplayWindows, ANewListKeepsAValidSelectionAndOnlyTheNewestCounts) {
  for (const auto& [selected, kept] : {std::pair<uint64_t, uint64_t>{4, 0}, {2, 2}}) {
    auto [tx, rx] = import::one_shot_channel<std::vector<ReplayEntry>>();
    st.list_rx.emplace(std::move(rx));
    st.data.replay.entry_index = selected;
    ASSERT_TRUE(tx.send(std::vector<ReplayEntry>(3)));
    frame();
    EXPECT_EQ(st.data.replay.entry_index, kept) << selected;
    EXPECT_EQ(st.data.replay.entries.size(), 3u);
  }
  auto [old_tx, old_rx] = import::one_shot_channel<std::vector<ReplayEntry>>();
  st.list_rx.emplace(std::move(old_rx));
  ASSERT_TRUE(replay_list_start(st, dir.string())) << "a second Refresh";
  EXPECT_FALSE(old_tx.send(std::vector<ReplayEntry>(7))) << "the older thread's answer goes nowhere";
  ASSERT_TRUE(frames_until([&] { return !st.list_rx; }));
  EXPECT_TRUE(st.data.replay.entries.empty()) << "the newest list: an empty replay folder";
}

// A list worker that ended without a list is still waited for: its receiver stays until
// a new list worker replaces it, the list shown stays, nothing is said and no other
// worker starts by itself; "Refresh" starts one whose list is then taken.
TEST_F(ReplayWindows, AListWorkerThatEndsWithoutAListIsWaitedForUntilReplaced) {
  st.data.replay.entries = std::vector<ReplayEntry>(2);
  st.data.replay.entry_index = 1;
  {
    auto [tx, rx] = import::one_shot_channel<std::vector<ReplayEntry>>();
    st.list_rx.emplace(std::move(rx));
  }
  st.data.replay.window_open = true;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(frame()) << "still waiting: repaint";
  EXPECT_TRUE(st.list_rx) << "the receiver is kept";
  EXPECT_FALSE(st.data.replay.list_loaded);
  EXPECT_EQ(st.data.replay.entries.size(), 2u) << "the list shown stays";
  EXPECT_EQ(st.data.replay.entry_index, 1u);
  EXPECT_TRUE(toasts.empty());
  body.next.reload = true;  // "Refresh"
  frame();
  ASSERT_TRUE(frames_until([&] { return st.data.replay.list_loaded; }));
  EXPECT_FALSE(st.list_rx);
  EXPECT_TRUE(st.data.replay.entries.empty()) << "the new worker's list: an empty replay folder";
  EXPECT_TRUE(toasts.empty());
  // A worker that never answers leaves the frame as it was, busy but not waiting.
  auto [tx, rx] = import::one_shot_channel<std::vector<ReplayEntry>>();
  st.list_rx.emplace(std::move(rx));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(frame());
  EXPECT_TRUE(toasts.empty());
}

TEST_F(ReplayWindows, SampleImportedThenReplayedAtMaxSpeed) {
  st.data.replay.window_open = true;
  st.data.replay.speed_index = 12;  // past the table: "Max"
  body.next.sample = 0;
  frame();
  ASSERT_TRUE(st.data.import) << "the sample opens the wizard";
  EXPECT_TRUE(fs::exists(dir / "replay" / "samples" / "sample_trades_with_side.csv"));
  ASSERT_TRUE(frames_until([&] { return st.data.import->detection.has_value(); }));
  body.next_wizard.import = true;
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<ImportDone>(st.data.import->phase); }))
      << (std::holds_alternative<ImportFailed>(st.data.import->phase)
              ? std::get<ImportFailed>(st.data.import->phase).message
              : "");
  const std::string symbol = st.data.import->detection->plan.symbol;
  ASSERT_FALSE(symbol.empty());
  body.next_wizard.replay_symbol = symbol;
  frame();
  EXPECT_FALSE(st.data.import) << "the wizard closes";
  // The folder is read in the frame that asked: the replay starts at once, and the
  // restarted list worker brings the same list later.
  EXPECT_TRUE(st.data.replay.list_loaded);
  EXPECT_TRUE(st.list_rx) << "the list worker is restarted";
  EXPECT_TRUE(toasts.empty());
  ASSERT_EQ(starter.started.size(), 1u);
  const ReplayRequest& r = starter.started[0];
  ASSERT_LT(r.entry, starter.entries.size());
  EXPECT_EQ(starter.entries[r.entry].venue, core::VenueCode::Imported);
  EXPECT_EQ(starter.entries[r.entry].symbol, symbol);
  EXPECT_EQ(r.day, 0u);
  EXPECT_EQ(r.speed, 7u);
  EXPECT_EQ(st.data.replay.entry_index, r.entry);
}

// "replay.play" reads the folder when it is given and plays from that list; a recording
// that is not there is said at once and leaves the window's list as it was.
TEST_F(ReplayWindows, PlayByNameReadsTheFolderAtOnce) {
  ReplayBlock& block = st.data.replay;
  block.entries.push_back(ReplayEntry{});
  block.entries.back().symbol = "KEPT";
  EXPECT_EQ(replay_play_now(block, env.data_folder, replay_play_parse("imported:NOSUCH"), starter),
            "Nothing to replay for imported NOSUCH yet.");
  ASSERT_EQ(block.entries.size(), 1u) << "the list read for the command is dropped";
  EXPECT_EQ(block.entries[0].symbol, "KEPT");
  EXPECT_FALSE(block.list_loaded);
  EXPECT_TRUE(starter.started.empty());

  block.window_open = true;
  body.next.sample = 0;
  frame();
  ASSERT_TRUE(st.data.import);
  ASSERT_TRUE(frames_until([&] { return st.data.import->detection.has_value(); }));
  body.next_wizard.import = true;
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<ImportDone>(st.data.import->phase); }));
  const std::string symbol = st.data.import->detection->plan.symbol;
  ASSERT_FALSE(symbol.empty());
  ASSERT_TRUE(frames_until([&] { return !st.list_rx; }));
  block.entries.clear();
  block.list_loaded = false;
  std::string lower = symbol;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The symbol matches whatever its letter case; a paced speed the table lists shows its row.
  EXPECT_EQ(replay_play_now(block, env.data_folder, replay_play_parse("imported:" + lower + "::30:9:30"), starter),
            std::nullopt);
  EXPECT_TRUE(block.list_loaded);
  ASSERT_EQ(starter.started.size(), 1u) << "started in the same call, not after a worker";
  const ReplayRequest& r = starter.started[0];
  ASSERT_LT(r.entry, block.entries.size());
  EXPECT_EQ(block.entries[r.entry].symbol, symbol);
  EXPECT_EQ(block.entry_index, r.entry);
  EXPECT_EQ(r.day, 0u);
  EXPECT_EQ(r.start_text, "9:30");
  EXPECT_EQ(r.speed, 4u);
  EXPECT_EQ(r.factor, 30.0);
}

TEST_F(ReplayWindows, ClosingTheWizardCancelsARunningImport) {
  st.data.replay.window_open = true;
  body.next.sample = 3;
  frame();
  ASSERT_TRUE(frames_until([&] { return st.data.import && st.data.import->detection.has_value(); }));
  HeldFile held(st.data.import->path);
  ASSERT_TRUE(held.held());
  body.next_wizard.import = true;
  frame();
  auto* running = std::get_if<ImportImporting>(&st.data.import->phase);
  ASSERT_TRUE(running);
  auto progress = running->progress;
  body.next_wizard.close = true;
  frame();
  EXPECT_TRUE(progress->cancel.load());
  EXPECT_FALSE(st.data.import);
  EXPECT_TRUE(import_running(st.data)) << "the importer is still held";
  held.release();
  ASSERT_TRUE(frames_until([&] { return !import_running(st.data); }));
  EXPECT_FALSE(st.data.import) << "the closed window stays closed";
}

// "Cancel import" only asks: the window stays on Importing until the importer
// answers "cancelled"; a dropped file is ignored meanwhile. A file picked while an
// import runs replaces the session: the import goes on unseen.
TEST_F(ReplayWindows, CancelImportWaitsForTheImporterAndAPickReplacesTheSession) {
  const fs::path big = dir / "big_trades.csv";
  {
    std::ofstream out(big, std::ios::binary);
    out << import::sample_csv_text(0, 600'000);
  }
  std::optional<HeldFile> held;
  const auto start_import = [&]() -> std::shared_ptr<import::ImportProgress> {
    import_wizard_open_file(st, big.string());
    if (!frames_until([&] { return st.data.import && st.data.import->detection.has_value(); })) return nullptr;
    held.emplace(big);
    if (!held->held()) return nullptr;
    body.next_wizard.import = true;
    frame();
    auto* running = std::get_if<ImportImporting>(&st.data.import->phase);
    return running ? running->progress : nullptr;
  };
  auto progress = start_import();
  ASSERT_TRUE(progress);
  EXPECT_FALSE(import_dropped_file(st, (dir / "other.csv").string()));
  EXPECT_EQ(st.data.import->path, big.string());
  body.next_wizard.cancel_import = true;
  frame();
  EXPECT_TRUE(progress->cancel.load());
  ASSERT_TRUE(st.data.import) << "the window stays";
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_TRUE(std::holds_alternative<ImportImporting>(st.data.import->phase)) << "until the importer answers";
  held->release();
  ASSERT_TRUE(frames_until([&] { return !std::holds_alternative<ImportImporting>(st.data.import->phase); }));
  const auto* failed = std::get_if<ImportFailed>(&st.data.import->phase);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "cancelled");
  ASSERT_TRUE(frames_until([&] { return !import_running(st.data); }));

  progress = start_import();
  ASSERT_TRUE(progress);
  {
    std::ofstream out(dir / "other.csv", std::ios::binary);
    out << import::sample_csv_text(0, 100);
  }
  import_wizard_open_file(st, (dir / "other.csv").string());
  ASSERT_TRUE(st.data.import);
  EXPECT_EQ(st.data.import->path, (dir / "other.csv").string());
  EXPECT_TRUE(std::holds_alternative<ImportSniffing>(st.data.import->phase));
  EXPECT_TRUE(import_running(st.data)) << "the first import goes on unseen";
  progress->cancel.store(true);
  held->release();
  ASSERT_TRUE(frames_until([&] { return !import_running(st.data); }));
}

// "Import" waits only while an earlier import of the same venue and name runs (both
// would stage the same days); an import under another name does not hold it.
TEST_F(ReplayWindows, ImportWaitsOnlyForAnEarlierImportOfTheSameName) {
  replay_write_sample_files(st.data, dir.string(), 0);
  ASSERT_TRUE(frames_until([&] { return st.data.import && st.data.import->detection.has_value(); }));
  const import::CsvImportPlan plan = st.data.import->detection->plan;
  frame();
  EXPECT_FALSE(body.name_importing);
  st.data.running_imports->names = {{plan.venue, plan.symbol + "_OTHER"}};
  frame();
  EXPECT_FALSE(body.name_importing);
  st.data.running_imports->names = {{plan.venue, plan.symbol}};
  frame();
  EXPECT_TRUE(body.name_importing);
  body.next_wizard.import = true;
  frame();
  EXPECT_TRUE(std::holds_alternative<ImportReady>(st.data.import->phase)) << "the same days are being staged";
  st.data.running_imports->names.clear();
  body.next_wizard.import = true;
  frame();
  EXPECT_FALSE(std::holds_alternative<ImportReady>(st.data.import->phase));
  ASSERT_TRUE(frames_until([&] { return !import_running(st.data); }));
}

// The drawn bodies through every phase of an import of each sample kind and with a
// listed replay window: the toolkit's own checks (balanced pushes, ids) pass in each
// frame, the plan is only changed by the user, and a finished import lists the new days.
TEST_F(ReplayWindows, TheDrawnBodiesGoThroughEveryPhase) {
  env.body = &replay_windows_default_body();
  st.data.replay.window_open = true;
  ASSERT_TRUE(frames_until([&] { return st.data.replay.list_loaded; }));
  for (uint8_t kind = 0; kind < 6; ++kind) {
    replay_write_sample_files(st.data, dir.string(), kind);
    ASSERT_TRUE(st.data.import);
    frame();  // looking at the file
    ASSERT_TRUE(frames_until([&] { return st.data.import->detection.has_value(); })) << int(kind);
    const import::CsvImportPlan before = st.data.import->detection->plan;
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(st.data.import->detection->plan.kind, before.kind);
    EXPECT_EQ(st.data.import->detection->plan.time, before.time);
    EXPECT_FALSE(st.data.import->scan_rx) << "drawing alone reads nothing again";
    import_file_start(st.data, dir.string());
    ASSERT_TRUE(frames_until([&] { return !std::holds_alternative<ImportImporting>(st.data.import->phase); }));
    ASSERT_TRUE(std::holds_alternative<ImportDone>(st.data.import->phase)) << int(kind);
    frame();
  }
  ASSERT_TRUE(frames_until([&] { return !st.list_rx && !st.data.replay.entries.empty(); }))
      << st.data.replay.entries.size() << " entries";
  st.data.replay.entry_index = 99;
  st.data.replay.speed_index = 40;
  st.data.replay.status_text = "The replay could not start: no days";
  for (int i = 0; i < 3; ++i) frame();
  st.data.import->phase = ImportFailed{"the file is empty"};
  frame();
  EXPECT_TRUE(st.data.import) << "a failure stays shown until the window is closed";
}

TEST(FileFilters, ExtensionsIgnoreLetterCase) {
  const FileFilter market{"Market data", {".csv", ".txt", ".tsv"}};
  EXPECT_TRUE(file_filter_accepts(market, "trades.CSV"));
  EXPECT_TRUE(file_filter_accepts(market, "a.tsv"));
  EXPECT_FALSE(file_filter_accepts(market, "a.csv.gz"));
  EXPECT_TRUE(file_filter_accepts({"All files", {}}, "anything"));
}

// "First rows of the file" has one column per header name, however many the file has
// (a book of 25 levels a side has a hundred), each as wide as its widest text and 14
// points from the next, and the first five sample rows under the header and its tags,
// 2 points apart, with 1 above the header and below the last row.
TEST(ReplayWindowBody, TheFirstRowsShowEveryColumnOfTheFile) {
  for (const size_t cols : {size_t{3}, size_t{70}, size_t{130}}) {
    test::ImGuiTestContext ui;
    import::CsvDetection d;
    for (size_t c = 0; c < cols; ++c) d.header.push_back("h" + std::to_string(c));
    for (int r = 0; r < 8; ++r) d.sample_rows.emplace_back(cols, "1");
    ImportSession s{d, std::nullopt, "wide.csv", ImportReady{}};
    ImportWizardAnswers answers;
    float expected_width = 0;
    const auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 1400));
      ImGui::Begin("import-under-test");
      replay_windows_default_body().wizard(s, false, answers);
      ImGui::End();
      // No role chooses a column: "(not used)", the widest text of each, under every header.
      expected_width = float(cols) * ImGui::CalcTextSize("(not used)").x + float(cols - 1) * 14;
    };
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    // The grid's content is that of the preview's scroll area and of any window inside it.
    float width = 0, height = 0;
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("first_rows") != std::string_view::npos) {
        width = std::max(width, w->ContentSize.x);
        height = std::max(height, w->ContentSize.y);
      }
    EXPECT_NEAR(width, expected_width, 0.5f) << cols << " columns";
    const float line = ImGui::GetFontSize();
    const float header = 2 * line + ImGui::GetStyle().ItemSpacing.y;
    EXPECT_NEAR(height, header + 2 + 5 * (line + 2), 0.5f) << cols << " columns: the header and five rows";
  }
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

TEST(ReplayCommands, ArgumentRulesOfEachAction) {
  struct Case {
    const char* id;
    bool taken;
  };
  const Case cases[] = {{"replay.open", true},        {"replay.open:x", false},  {"replay.play", false},
                        {"replay.play:", true},       {"replay.exit", true},     {"replay.import_go", true},
                        {"replay.import_go:", false}, {"replay.sample:6", true}, {"replay.toggle", false},
                        {"replay.goto:9", true}};
  for (const Case& c : cases) EXPECT_EQ(replay_command_parse(c.id).has_value(), c.taken) << c.id;
  EXPECT_EQ(replay_command_parse("replay.import:/a:b.csv")->arg, "/a:b.csv");
}

TEST(ReplayCommands, PlayPartsAndTheEntryItFinds) {
  std::vector<ReplayEntry> entries(2);
  entries[0].venue = core::VenueCode::Imported;
  entries[0].symbol = "BTCUSDT";
  entries[1].venue = core::VenueCode(22);
  entries[1].symbol = "BTCUSDT";
  entries[1].days = {{0, 0, 0, 0, 20240102}, {0, 0, 0, 0, 20240103}};
  ASSERT_EQ(core::venue_name(entries[1].venue), "binance");

  ReplayPlay p = replay_play_parse("binance:btcusdt");
  EXPECT_TRUE(p.paced);
  EXPECT_EQ(p.speed, 1.0);
  EXPECT_EQ(p.start_text, "");
  auto t = replay_play_find(entries, p);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->entry, 1u);
  EXPECT_EQ(t->day, 0u);
  p = replay_play_parse("Binance:BTCUSDT");
  EXPECT_FALSE(replay_play_find(entries, p));
  EXPECT_EQ(replay_nothing_text(p), "Nothing to replay for Binance BTCUSDT yet.");

  p = replay_play_parse("binance:BTCUSDT:20240103:max:9");
  EXPECT_FALSE(p.paced);
  EXPECT_EQ(p.start_text, "9:0");
  EXPECT_EQ(replay_play_find(entries, p)->day, 2u);
  p = replay_play_parse("binance:BTCUSDT:+20240104");
  EXPECT_EQ(replay_play_find(entries, p)->day, 0u) << "a day not recorded: all days";
  for (const char* speed : {"0", "-2", "fast", "inf"}) {
    p = replay_play_parse(std::string("binance:BTCUSDT:1:") + speed);
    EXPECT_TRUE(p.paced) << speed;
    EXPECT_EQ(p.speed, 1.0) << speed;
  }
  // A speed is a decimal number as written, a plus sign in front included.
  for (const auto& [speed, want] : {std::pair<const char*, double>{"2.5", 2.5},
                                    {"+2", 2.0},
                                    {"+0.25", 0.25},
                                    {"++2", 1.0},
                                    {"+-2", 1.0},
                                    {"+", 1.0},
                                    {"+max", 1.0}}) {
    p = replay_play_parse(std::string("binance:BTCUSDT:1:") + speed);
    EXPECT_TRUE(p.paced) << speed;
    EXPECT_EQ(p.speed, want) << speed;
  }
  EXPECT_EQ(replay_play_parse("binance:X:1:2.5:10:30:extra:more").start_text, "10:30");
  EXPECT_FALSE(replay_play_parse("binance:X:+:1").day);
  EXPECT_FALSE(replay_play_parse("binance:X:4294967296").day);
}

TEST(ReplayCommands, TimesPatchesAndSamples) {
  EXPECT_EQ(replay_time_of_day("09:30"), (9 * 60 + 30) * 60'000'000'000LL);
  EXPECT_EQ(replay_time_of_day(" 9 : 5 "), (9 * 60 + 5) * 60'000'000'000LL);
  EXPECT_FALSE(replay_time_of_day("25:00"));
  EXPECT_FALSE(replay_time_of_day("9"));
  EXPECT_FALSE(replay_time_of_day("9:60"));
  // Any number of digits: leading zeros read as written, a long number is simply out of range.
  EXPECT_EQ(replay_time_of_day("0000000009:0000000030"), (9 * 60 + 30) * 60'000'000'000LL);
  EXPECT_EQ(replay_time_of_day("-0000000000:5"), 5 * 60'000'000'000LL);
  EXPECT_FALSE(replay_time_of_day("99999999999999999999999:00"));
  EXPECT_FALSE(replay_time_of_day("9:99999999999999999999999"));
  constexpr int64_t day = 86'400'000'000'000;
  const int64_t first = 100 * day + 3600'000'000'000;
  const int64_t last = 100 * day + 9 * 3600'000'000'000;
  EXPECT_EQ(replay_goto_target(first + 5, first, last, *replay_time_of_day("09:30")), last);
  EXPECT_EQ(replay_goto_target(first + 5, first, last, *replay_time_of_day("02:00")), 100 * day + 2 * 3600'000'000'000);

  auto value = [](const char* arg) { return replay_chart_patch(arg)->obj[0].value; };
  EXPECT_TRUE(value("show_volume=false").is_bool());
  EXPECT_EQ(value("lookback=-20").i, -20);
  EXPECT_TRUE(value("lookback=-20").is_int());
  EXPECT_TRUE(value("mode=").is_string());
  EXPECT_TRUE(value("mode=+").is_string());
  EXPECT_TRUE(value("n=+7").is_int());
  EXPECT_FALSE(replay_chart_patch("novalue"));

  EXPECT_EQ(replay_sample_kind("5"), 5);
  EXPECT_EQ(replay_sample_kind("+0"), 0);
  EXPECT_FALSE(replay_sample_kind("6"));
  EXPECT_FALSE(replay_sample_kind(""));
  EXPECT_FALSE(replay_sample_kind("-"));
}

// The import window is titled with the file's name; each byte of the name that starts
// no UTF-8 character shows as the replacement character.
TEST_F(ReplayWindows, TheImportWindowIsTitledWithTheFilesNameAsText) {
  const auto title = [] {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).starts_with("Import: ")) return std::string(w->Name);
    return std::string();
  };
  // The title the window is first opened with (a window keeps the name it was made with).
  import_wizard_open_file(st, (dir / "caf\xC3\xA9 bad\xff\xfe.csv").string());
  frame();
  EXPECT_EQ(title(), "Import: caf\xC3\xA9 bad\xEF\xBF\xBD\xEF\xBF\xBD.csv###qx-import-wizard");
}

// The replay window's body over `block` in a window of its default size.
void draw_replay_body(ReplayBlock& block) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(780, 560));
  ImGui::Begin("replay-body-under-test");
  ReplayWindowAnswers answers;
  replay_windows_default_body().replay(block, false, "/tmp/replay", answers);
  ImGui::End();
}

// The start row of the replay window as drawn: the "Start at (UTC):" field is 60 points
// wide. The field's frame is read from the toolkit's record of the focused item.
TEST(ReplayWindowBody, TheStartTimeFieldIs60PointsWide) {
  test::ImGuiTestContext ui;
  ReplayBlock block;
  ReplayEntry e;
  e.symbol = "BTCUSD";
  e.days.push_back(ReplayDay{10, 5, 1'704'412'800'000'000'000LL, 1'704'416'400'000'000'000LL, 20240105});
  block.entries = {e};
  const auto draw = [&] { draw_replay_body(block); };
  for (int i = 0; i < 3; ++i) ui.frame(draw);  // the window has appeared and settled
  ImGuiWindow* w = ImGui::FindWindowByName("replay-body-under-test");
  ASSERT_TRUE(w);
  const ImGuiID start = w->GetID("##start");
  ImGui::SetFocusID(start, w);
  ui.frame(draw);
  ASSERT_EQ(GImGui->NavId, start) << "the field was drawn this frame";
  const ImRect frame = w->NavRectRel[0];
  EXPECT_FLOAT_EQ(frame.GetWidth(), 60.0f);
}

// The action row of the replay window: "Try a sample file" is a menu button whose
// 15-point text sits at the toolkit's own height for it, centred on the row of the
// 28-point action buttons beside it, which keep the row's top.
TEST(ReplayWindowBody, TheSampleMenuButtonIsAsTallAsTheToolkitMakesIt) {
  test::ImGuiTestContext ui;
  ReplayBlock block;
  const auto draw = [&] { draw_replay_body(block); };
  for (int i = 0; i < 3; ++i) ui.frame(draw);
  ImGuiWindow* w = ImGui::FindWindowByName("replay-body-under-test");
  ASSERT_TRUE(w);
  // An action button's id is its text's, then the text with "##b" under it.
  const auto action_id = [&](const char* text) {
    return ImHashStr((std::string(text) + "##b").c_str(), 0, w->GetID(text));
  };
  const auto rect_of = [&](ImGuiID id) {
    ImGui::SetFocusID(id, w);
    ui.frame(draw);
    EXPECT_EQ(GImGui->NavId, id) << "the button was drawn this frame";
    return w->NavRectRel[0];
  };
  const ImRect import = rect_of(action_id("Import data file..."));
  const ImRect sample = rect_of(w->GetID("Try a sample file"));
  const ImRect refresh = rect_of(action_id("Refresh"));
  // The toolkit's height for a 15-point text: the text and the frame's padding.
  const float height = 15 + 2 * ImGui::GetStyle().FramePadding.y;
  EXPECT_FLOAT_EQ(import.GetHeight(), 28);
  EXPECT_FLOAT_EQ(sample.GetHeight(), height);
  EXPECT_LT(sample.GetHeight(), 28);
  EXPECT_NEAR(sample.GetCenter().y, import.GetCenter().y, 0.5f);
  EXPECT_FLOAT_EQ(refresh.Min.y, import.Min.y);
  EXPECT_GT(refresh.Min.x, sample.Max.x);
}

}  // namespace
}  // namespace qx::app
