// The analysis worker of the Pools and Signals pages: its gate and ledger path, a run
// on an empty and on the sample lake, the slot's intake when the worker ends early,
// throws, cannot start or loses its receiver, and what the two pages say meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "golden.hpp"
#include "macro/lake/sample.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/views.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

namespace fs = std::filesystem;
using testing::Spawns;

const MacroPalette kPal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});

// Runs the worker body on the calling thread, without slot or channel, so the messages come back
// in the order they were sent.
std::vector<AnalysisMessage> run_collect(const std::string& root) {
  std::vector<AnalysisMessage> got;
  analysis_worker_run(root, [&](AnalysisMessage m) { got.push_back(std::move(m)); });
  return got;
}

// Looks for the text inside section titles and lines alike, so a test need not say in which block
// it stands.
bool has_text(const std::vector<macro::CardSection>& card, std::string_view needle) {
  for (const auto& s : card) {
    if (s.title.find(needle) != std::string::npos) return true;
    for (const auto& l : s.lines)
      if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(AnalysisGate, FromTheSuiteVerdict) {
  // An infinite bar stands for a gate that no result can reach: the cases expect it wherever the
  // gate has not passed.
  const double inf = std::numeric_limits<double>::infinity();
  // Sets just the three fields the cases vary; the rest of the result keeps its defaults.
  auto suite = [](bool edge, uint64_t trials, std::string verdict) {
    macro::SuiteResult r;
    r.edge = edge;
    r.trials = trials;
    r.verdict_text = std::move(verdict);
    return std::expected<macro::SuiteResult, std::string>(std::move(r));
  };
  struct Case {
    std::expected<macro::SuiteResult, std::string> in;
    std::string reason;
    double bar;
    bool passed;
  };
  // A passed gate reads "verdict EDGE" whatever follows in the suite's text, while a failed one
  // keeps the verdict up to the colon: "SUGGESTIVE ONLY (interval above zero): lower bound 0.1"
  // loses its last part. The bar rises with the trials, from 1.96 at 1 to 2.91 at 14 and 3.05 at
  // 22; 0 trials count like 1.
  const Case cases[] = {
      {std::unexpected(std::string("no months")), "no backtest suite could be run", inf, false},
      {suite(true, 0, "EDGE (passes the declared bar): t 3.1"), "verdict EDGE", 1.9599639845400536, true},
      {suite(true, 1, "EDGE"), "verdict EDGE", 1.9599639845400536, true},
      {suite(true, 14, "EDGE"), "verdict EDGE", 2.913726318334338, true},
      {suite(true, 22, "EDGE"), "verdict EDGE", 3.052065201864885, true},
      {suite(false, 14, "NO EDGE FOUND"), "NO EDGE FOUND", inf, false},
      {suite(false, 14, "SUGGESTIVE ONLY (interval above zero): lower bound 0.1"),
       "SUGGESTIVE ONLY (interval above zero)", inf, false},
  };
  for (const Case& c : cases) {
    const macro::VerdictGate g = analysis_gate(c.in);
    EXPECT_EQ(g.text, c.reason);
    EXPECT_EQ(g.passed, c.passed) << c.reason;
    // Infinity minus infinity is not a number, so closeness cannot be tested by a difference here;
    // the sign is checked as well, since minus infinity would let everything pass.
    if (std::isinf(c.bar))
      EXPECT_TRUE(std::isinf(g.bar) && g.bar > 0) << c.reason;
    else
      EXPECT_NEAR(g.bar, c.bar, 1e-7) << c.reason;
  }
}

TEST(AnalysisGate, LedgerBesideTheLake) {
  // The ledger folder is a sibling of the lake root. A trailing slash changes nothing, a root
  // without a parent folder falls back to ".", and "/data" keeps the leading slash with no second
  // one.
  const std::pair<std::string, std::string> cases[] = {
      {"data/macro", "data/macro_config/trials.ledger"},
      {"data/macro/", "data/macro_config/trials.ledger"},
      {"/home/t/qx/data/macro", "/home/t/qx/data/macro_config/trials.ledger"},
      {"macro", "./macro_config/trials.ledger"},
      {"/", "./macro_config/trials.ledger"},
      {"/data", "/macro_config/trials.ledger"},
  };
  for (const auto& [root, want] : cases) EXPECT_EQ(trial_ledger_path(root), want) << root;
}

TEST(AnalysisWorker, WithoutRotationInputsBothReportsCarryTheErrorAndNoLedger) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folders.
  const fs::path base = fs::temp_directory_path() / ("qx_macro_analysis_empty_" + std::to_string(::getpid()));
  fs::remove_all(base);
  // The lake folder exists but is empty, so the run fails on its missing prices and not on a
  // missing root.
  fs::create_directories(base / "data" / "macro");
  const std::vector<AnalysisMessage> got = run_collect((base / "data" / "macro").string());
  // A fatal check, as the lines below index both messages.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, AnalysisKind::Pools);
  EXPECT_EQ(got[1].kind, AnalysisKind::Signals);
  // Must stop the test when the result is a report: std::get on the wrong alternative throws.
  ASSERT_TRUE(std::holds_alternative<std::string>(got[0].card.result));
  EXPECT_EQ(std::get<std::string>(got[0].card.result), "SPY is not in the price book");
  EXPECT_EQ(std::get<std::string>(got[1].card.result), "SPY is not in the price book");
  // The folder itself must be absent too, so a run without inputs leaves nothing on disk beside
  // the lake.
  EXPECT_FALSE(fs::exists(base / "data" / "macro_config"));
  fs::remove_all(base);
}

// The short sample lake has too little history for a fitted model: the suite fails, the
// card still arrives and says so, nothing is sized. The long lake runs the suite, which
// writes its ledger beside the lake.
TEST(AnalysisWorker, PoolsThenSignalsOnTheSampleLakes) {
  struct Case {
    std::string name;
    bool long_lake;
  };
  for (const Case& c : {Case{"sample", false}, Case{"long", true}}) {
    // Name and process id together give the short and the long lake a folder each, so a ledger
    // written for one cannot be found by the other's check.
    const fs::path base = fs::temp_directory_path() / ("qx_macro_analysis_" + c.name + std::to_string(::getpid()));
    fs::remove_all(base);
    const std::string lake = (base / "data" / "macro").string();
    fs::create_directories(lake);
    ASSERT_TRUE(c.long_lake ? testing::sample_lake_copy(lake, 5, 1500).has_value()
                            : testing::sample_lake_copy(lake, 11).has_value());
    const std::vector<AnalysisMessage> got = run_collect(lake);
    ASSERT_EQ(got.size(), 2u) << c.name;
    ASSERT_EQ(got[0].kind, AnalysisKind::Pools);
    ASSERT_EQ(got[1].kind, AnalysisKind::Signals);
    // get_if answers null when the card holds an error text, so the check below catches a failed
    // report before it is read.
    const auto* pools = std::get_if<std::vector<macro::CardSection>>(&got[0].card.result);
    const auto* signals = std::get_if<std::vector<macro::CardSection>>(&got[1].card.result);
    ASSERT_TRUE(pools && signals) << c.name;
    ASSERT_FALSE(pools->empty());
    EXPECT_EQ(pools->front().title, "POOLS: how to read this");
    EXPECT_TRUE(has_text(*pools, "built-in copy of config/macro/pools.cfg"));
    // Signals is sent second and must not report less time than Pools; equal times pass, as a
    // quick run may give.
    EXPECT_GE(got[1].card.elapsed_ms, got[0].card.elapsed_ms);
    EXPECT_FALSE(has_text(*signals, macro::kVerdictNotComputed)) << c.name;
    // The verdict on the sample data is not pinned. If it is no edge, the report must say that the
    // live size is 0; if it is an edge, that line is not asked for.
    const bool edge = has_text(*signals, macro::kVerdictEdge);
    if (!edge)
      EXPECT_TRUE(has_text(*signals, "Live size is 0: the backtest verdict has not passed its bar (")) << c.name;
    const bool ledger = fs::exists(base / "data" / "macro_config" / "trials.ledger");
    if (c.long_lake) {
      EXPECT_TRUE(ledger);
    } else {
      EXPECT_FALSE(ledger);
      EXPECT_TRUE(has_text(*signals, "no month has a fitted walk-forward model yet")) << c.name;
      EXPECT_TRUE(has_text(*signals, "(no backtest suite could be run).")) << c.name;
    }
    fs::remove_all(base);
  }
}

// A job that sends what it is given, then ends or throws.
AnalysisJob scripted(std::vector<AnalysisMessage> msgs, bool throw_after) {
  // The messages are captured by value, so the job can outlive the caller's list, which matters
  // when a spawner holds it back to run later.
  return [msgs, throw_after](const std::string&, const AnalysisSend& send) {
    for (const AnalysisMessage& m : msgs) send(m);
    if (throw_after) throw std::runtime_error("boom");
  };
}

AnalysisMessage card_msg(AnalysisKind k, std::string title, double ms) {
  // One section with a single line: enough for the slot tests, which tell reports apart by the
  // title.
  return {k, {std::vector<macro::CardSection>{{std::move(title), {"line"}}}, ms}};
}
AnalysisMessage error_msg(AnalysisKind k, std::string text) {
  return {k, {std::move(text), 1}};
}

// What a part must hold after the intake; an empty optional means that the title or error must be
// absent, not that it goes unchecked.
struct SlotCase {
  std::string name;
  std::vector<AnalysisMessage> msgs;
  bool throws;
  std::optional<std::string> pools_title, pools_error, signals_title, signals_error;
};

TEST(AnalysisSlot, IntakeOfEveryEnding) {
  const std::string ended(kAnalysisEnded);
  // A part whose message came keeps it when the run ends early; a part still waiting gets the
  // ended text. In "pools then EOF" that leaves title "P" without an error for Pools, and the
  // error without a title for Signals. A throw ends the same way as a plain return, and its own
  // text "boom" is not shown.
  const SlotCase cases[] = {
      {"both",
       {card_msg(AnalysisKind::Pools, "P", 1), card_msg(AnalysisKind::Signals, "S", 2)},
       false,
       "P",
       {},
       "S",
       {}},
      {"pools then EOF", {card_msg(AnalysisKind::Pools, "P", 1)}, false, "P", {}, {}, ended},
      {"nothing", {}, false, {}, ended, {}, ended},
      {"panic first", {}, true, {}, ended, {}, ended},
      {"panic after pools", {card_msg(AnalysisKind::Pools, "P", 1)}, true, "P", {}, {}, ended},
      {"errors",
       {error_msg(AnalysisKind::Pools, "bad"), error_msg(AnalysisKind::Signals, "bad")},
       false,
       {},
       "bad",
       {},
       "bad"},
  };
  for (const SlotCase& c : cases) {
    auto sp = std::make_shared<Spawns>();
    AnalysisSlot slot;
    // The spawner runs the job within this call, so all messages and the end are waiting before
    // the first poll.
    analysis_worker_start(slot, testing::spawner(sp), nullptr, "/nowhere", scripted(c.msgs, c.throws));
    ASSERT_EQ(sp->names, std::vector<std::string>{"qx-macro-analysis"}) << c.name;
    EXPECT_TRUE(slot.started);
    analysis_slot_poll(slot);  // both messages and the end in one frame
    // The receiver is dropped once the end is seen, which is what allows another start.
    EXPECT_FALSE(slot.rx) << c.name;
    // Maps a missing result to an empty optional, so one comparison covers both a wrong title and
    // a report that should not be there.
    EXPECT_EQ(slot.pools.result ? std::optional(slot.pools.result->blocks[0].title) : std::nullopt, c.pools_title)
        << c.name;
    EXPECT_EQ(slot.pools.error, c.pools_error) << c.name;
    EXPECT_EQ(slot.signals.result ? std::optional(slot.signals.result->blocks[0].title) : std::nullopt, c.signals_title)
        << c.name;
    EXPECT_EQ(slot.signals.error, c.signals_error) << c.name;
  }
}

// Each message is followed by one repaint request; the end of the run asks for none,
// whether the job returns or throws.
TEST(AnalysisSlot, OneRepaintPerMessageAndNoneAtTheEnd) {
  const struct {
    const char* name;
    std::vector<AnalysisMessage> msgs;
    bool throws;
  } cases[] = {
      {"both", {card_msg(AnalysisKind::Pools, "P", 1), card_msg(AnalysisKind::Signals, "S", 2)}, false},
      {"panic after pools", {card_msg(AnalysisKind::Pools, "P", 1)}, true},
      {"panic first", {}, true},
  };
  for (const auto& c : cases) {
    auto sp = std::make_shared<Spawns>();
    int repaints = 0;
    auto repaint = std::make_shared<RepaintHandle>([&] { ++repaints; });
    AnalysisSlot slot;
    analysis_worker_start(slot, testing::spawner(sp), repaint, "/nowhere", scripted(c.msgs, c.throws));
    // Counted before the poll, so the requests come from the sending side: two messages make 2,
    // and a job that throws at once makes 0.
    EXPECT_EQ(repaints, int(c.msgs.size())) << c.name;
    analysis_slot_poll(slot);
    EXPECT_FALSE(slot.rx) << c.name;
  }
}

TEST(AnalysisSlot, FailedStartRunningStartAndRecomputeKeepsTheOldReports) {
  auto sp = std::make_shared<Spawns>();
  // The first spawn is refused, as when the system has no thread to give.
  sp->failures_left = 1;
  AnalysisSlot slot;
  const AnalysisJob good =
      scripted({card_msg(AnalysisKind::Pools, "P1", 1), card_msg(AnalysisKind::Signals, "S1", 2)}, false);
  analysis_worker_start(slot, testing::spawner(sp), nullptr, "/l", good);
  // The slot counts as started even though no thread runs, and the reason goes to both parts,
  // since either page may be the one shown.
  EXPECT_TRUE(slot.started);
  EXPECT_FALSE(slot.rx);
  EXPECT_EQ(slot.pools.error, "Resource temporarily unavailable");
  EXPECT_EQ(slot.signals.error, "Resource temporarily unavailable");

  // From here jobs are held until the test calls them, so the state between start and finish can
  // be looked at.
  sp->run_now = false;
  analysis_worker_start(slot, testing::spawner(sp), nullptr, "/l", good);
  ASSERT_TRUE(slot.rx);
  EXPECT_FALSE(slot.pools.error);                                          // a new start clears the errors
  analysis_worker_start(slot, testing::spawner(sp), nullptr, "/l", good);  // one runs: nothing
  // The second call added no job: while a receiver is there, a start does nothing.
  EXPECT_EQ(sp->held.size(), 1u);
  analysis_slot_poll(slot);
  // An empty channel whose sender is still open is not an ending; the poll must leave the receiver
  // and set no error.
  EXPECT_TRUE(slot.rx);  // still running
  sp->held[0]();
  analysis_slot_poll(slot);
  ASSERT_TRUE(slot.pools.result && slot.signals.result);

  // A recompute: the old reports stay until the new ones arrive.
  analysis_worker_start(slot, testing::spawner(sp), nullptr, "/l",
                        scripted({card_msg(AnalysisKind::Pools, "P2", 1)}, false));
  EXPECT_EQ(slot.pools.result->blocks[0].title, "P1");
  EXPECT_EQ(slot.signals.result->blocks[0].title, "S1");
  sp->held[1]();
  analysis_slot_poll(slot);
  // The new run brought Pools alone. Its report is replaced, while Signals keeps "S1" and gains
  // the ended error beside it, so an old report and an error can stand together.
  EXPECT_EQ(slot.pools.result->blocks[0].title, "P2");
  EXPECT_EQ(slot.signals.result->blocks[0].title, "S1");
  EXPECT_EQ(slot.signals.error, std::string(kAnalysisEnded));
  EXPECT_FALSE(slot.pools.error);
}

TEST(AnalysisSlot, AWorkerWhoseReceiverWentStillFinishes) {
  auto sp = std::make_shared<Spawns>();
  sp->run_now = false;
  AnalysisSlot slot;
  int sent = 0;
  // The count is captured by reference, so the held job must run before this test returns.
  analysis_worker_start(slot, testing::spawner(sp), nullptr, "/l", [&](const std::string&, const AnalysisSend& send) {
    send(card_msg(AnalysisKind::Pools, "P", 1));
    send(card_msg(AnalysisKind::Signals, "S", 1));
    sent = 2;
  });
  slot = AnalysisSlot{};  // a lake reload drops the receiver
  sp->held[0]();
  // Set after both sends, so reaching 2 shows that sending without a receiver neither blocks nor
  // throws.
  EXPECT_EQ(sent, 2);
  EXPECT_FALSE(slot.started);
}

TEST(AnalysisChannelTest, BoundedAndClosed) {
  AnalysisChannel ch;
  // Four messages fit without a reader. The sender runs on the worker's thread, and a wait here
  // could hold it for good.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ch.send(card_msg(AnalysisKind::Pools, "P", i)));
  EXPECT_FALSE(ch.send(card_msg(AnalysisKind::Pools, "P", 5)));  // full: dropped, never waits
  ch.close_sender();
  std::optional<AnalysisMessage> m;
  // Closing does not discard what is queued: the four messages are still read, and Closed is
  // answered after the last one.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ch.try_recv(m), import::RecvStatus::Ready);
  EXPECT_EQ(ch.try_recv(m), import::RecvStatus::Closed);
}

// This is a full page pass, not a plain look: painting also takes in worker messages and may start
// a worker, so each call counts as one frame in the tests below.
std::string page_dump(MacroTabState& s) {
  MacroPainter p;
  macro_tab_paint(p, s, 900, kPal);
  return macro_paint_dump(p);
}

bool dump_has(const std::string& dump, std::string_view t) {
  return dump.find(t) != std::string::npos;
}

TEST(AnalysisPages, WaitingTextsStartOnceAndTheReportCard) {
  auto sp = std::make_shared<Spawns>();
  sp->run_now = false;
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(sp, clock);
  // One job for both pages. The Pools report has two blocks so that the default open state can
  // differ between them, and its 12.6 ms must show as 13.
  s.analysis_job =
      scripted({{AnalysisKind::Pools,
                 {std::vector<macro::CardSection>{{"POOLS: how to read this", {"a", "b"}}, {"POOL x", {"c"}}}, 12.6}},
                card_msg(AnalysisKind::Signals, "VERDICT", 40)},
               false);
  s.page = MacroPage::Signals;
  std::string d = page_dump(s);  // no lake yet: nothing starts
  EXPECT_TRUE(dump_has(d, kAnalysisIdle));
  EXPECT_TRUE(dump_has(d, "Recompute signals"));
  EXPECT_TRUE(sp->names.empty());

  // An otherwise empty snapshot is enough to let the page start the worker; the root is filled in
  // because the job is given it.
  s.snapshot = LakeSnapshot{};
  s.snapshot->lake_root = "/lake/data/macro";
  d = page_dump(s);
  EXPECT_EQ(sp->names, std::vector<std::string>{"qx-macro-analysis"});
  EXPECT_TRUE(dump_has(d, kSignalsRunning));
  EXPECT_TRUE(dump_has(d, "circle "));  // the spinner
  {
    // The toolkit's standard button, greyed while it runs.
    MacroPainter p;
    macro_tab_paint(p, s, 900, kPal);
    // The hit area is looked up by its id, the same string the click below sends.
    const auto it =
        std::find_if(p.hits.begin(), p.hits.end(), [](const HitArea& h) { return h.id == "analysis:recompute"; });
    ASSERT_NE(it, p.hits.end());
    EXPECT_EQ(it->button, "Recompute signals");
    EXPECT_TRUE(it->disabled);
  }
  s.page = MacroPage::Pools;
  EXPECT_TRUE(dump_has(page_dump(s), kPoolsRunning));
  // Both pages share one slot, so turning from Signals to Pools while the worker runs finds it
  // already started.
  EXPECT_EQ(sp->names.size(), 1u);  // the other page does not start it again

  // Runs the held job now; its messages stay in the channel until the next page pass takes them
  // in.
  sp->held[0]();
  d = page_dump(s);
  EXPECT_TRUE(dump_has(d, "Built in 13 ms."));
  EXPECT_TRUE(dump_has(d, "POOLS: how to read this"));
  // The space before and the line break after tie the match to an operation whose text is just
  // "a"; a bare letter would be found all over the dump.
  EXPECT_TRUE(dump_has(d, " a\n"));   // block 0 open
  EXPECT_FALSE(dump_has(d, " c\n"));  // block 1 closed (one open on Pools)
  EXPECT_FALSE(dump_has(d, kPoolsRunning));
  EXPECT_TRUE(dump_has(d, "hit analysis:recompute"));
  EXPECT_FALSE(dump_has(d, "Recompute both reports")) << "Recompute has no hover text";
  // The id is the prefix, the report's name and the block's index. Each click flips what is shown,
  // the default included: block 0 goes from open to closed and block 1 from closed to open.
  EXPECT_TRUE(macro_view_click(s, "block:pools_block:0"));
  EXPECT_TRUE(macro_view_click(s, "block:pools_block:1"));
  d = page_dump(s);
  EXPECT_FALSE(dump_has(d, " a\n"));
  EXPECT_TRUE(dump_has(d, " c\n"));
  s.page = MacroPage::Signals;
  EXPECT_TRUE(dump_has(page_dump(s), "VERDICT"));

  // The click itself starts the worker, with no page pass between, so the second thread name is
  // there at once.
  EXPECT_TRUE(macro_view_click(s, "analysis:recompute"));
  EXPECT_EQ(sp->names.size(), 2u);
  EXPECT_FALSE(macro_view_click(s, "analysis:recompute"));  // one at a time
  EXPECT_TRUE(dump_has(page_dump(s), "VERDICT"));           // the old report stays meanwhile
  // An index that is not a number names no block, so the click is not taken.
  EXPECT_FALSE(macro_view_click(s, "block:pools_block:x"));
}

// Each block's title is the toolkit's collapsing header inside the block's card, its title
// in the strong face at 14.5 points, open at first for the leading blocks; nothing is
// painted in its place.
TEST(AnalysisPages, ABlockTitleIsTheToolkitsCollapsingHeaderInStrongText) {
  auto sp = std::make_shared<Spawns>();
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(sp, clock);
  ReportPart part;
  part.result = TextCard{{{"VERDICT", {"a"}}, {"SECOND", {"b"}}}, 3};
  MacroPainter p;
  // The view starts at 0 and is 300 wide; with 12 points on each side a block has 300 - 24 = 276
  // left, the numbers checked below.
  text_card_view(p, 0, 300, s, part, "pools_block", kPal);
  for (const std::string_view title : {"VERDICT", "SECOND"}) {
    const auto h = std::find_if(p.hits.begin(), p.hits.end(), [&](const HitArea& a) { return a.button == title; });
    ASSERT_NE(h, p.hits.end()) << title;
    EXPECT_EQ(h->control, HitControl::CollapsingHeader) << title;
    EXPECT_EQ(h->text_pt, 14.5f) << title;
    EXPECT_EQ(h->text_font, FontFamily::Strong) << title;
    EXPECT_EQ(h->on, title == "VERDICT") << "one open at first on Pools";
    EXPECT_EQ(h->id, title == "VERDICT" ? "block:pools_block:0" : "block:pools_block:1");
    EXPECT_FLOAT_EQ(h->rect[0], 12);
    EXPECT_FLOAT_EQ(h->rect[2], 276);
    // The header grows by as much as its title is larger than the toolkit's button text, so the
    // height follows the painter's own metrics.
    EXPECT_FLOAT_EQ(h->rect[3], p.button_height + 14.5f - p.button_pt);
    for (const PaintOp& o : p.ops) EXPECT_NE(o.text, title) << "nothing painted in its place";
  }
}

TEST(AnalysisPages, ALongReportLineScrollsSidewaysWhole) {
  auto sp = std::make_shared<Spawns>();
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(sp, clock);
  const std::string wide(120, 'w');  // 120 x 6.25 = 750 points, in a 276-point block
  ReportPart part;
  part.result = TextCard{{{"VERDICT", {"short", wide}}}, 3};
  MacroPainter p;
  text_card_view(p, 0, 300, s, part, "signals_block", kPal);
  // Found by length, since the other texts in this card are short; the full text is compared right
  // after.
  const auto line = std::find_if(p.ops.begin(), p.ops.end(), [](const PaintOp& o) { return o.text.size() > 100; });
  ASSERT_NE(line, p.ops.end()) << macro_paint_dump(p);
  EXPECT_EQ(line->text, wide) << "the line is neither cut nor wrapped";
  ASSERT_TRUE(line->clip);
  EXPECT_EQ((*line->clip)[0], 12);
  EXPECT_EQ((*line->clip)[2], 276);
  ASSERT_EQ(p.scroll_bars.size(), 1u);
  // The id carries the report's name and the block's title as well as its index, and the title is
  // what the last part of this test rests on.
  EXPECT_EQ(p.scroll_bars[0].id, "report:signals_block:VERDICT:0");
  EXPECT_GT(p.scroll_bars[0].content, 276);
  // A kept offset moves the lines; past the end it is held at content - view.
  s.quotes_view.scroll_x[p.scroll_bars[0].id] = 100;
  // Paints anew each time, as the offset is read while painting. The -1 for a missing line equals
  // neither of the positions expected below.
  const auto first_x = [&](const ReportPart& shown) {
    MacroPainter q;
    text_card_view(q, 0, 300, s, shown, "signals_block", kPal);
    const auto it = std::find_if(q.ops.begin(), q.ops.end(), [](const PaintOp& o) { return o.text.size() > 100; });
    return it == q.ops.end() ? -1.0f : it->rect[0];
  };
  // An offset of 100 is well inside the range, about 750 - 276 = 474, so it is not limited and the
  // line starts at 12 - 100 = -88.
  EXPECT_EQ(first_x(part), 12 - 100);
  // A recomputed report that puts another block in that place shows it from the left; the
  // same title there again keeps the offset.
  ReportPart other;
  other.result = TextCard{{{"IC TABLE", {"short", wide}}}, 3};
  EXPECT_EQ(first_x(other), 12) << "another block keeps no offset of the old one";
  // Showing the other block in between did not erase the first one's offset.
  EXPECT_EQ(first_x(part), 12 - 100);
}

TEST(AnalysisPages, ErrorLineAboveTheLastCardAndReloadResets) {
  auto sp = std::make_shared<Spawns>();
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(sp, clock);
  // A report and an error are set together, the state a recompute leaves when it ends early.
  s.analysis.signals.result = TextCard{{{"VERDICT", {"x"}}}, 3};
  s.analysis.signals.error = "analysis worker ended without a result";
  s.analysis.started = true;
  s.lake_error = "Lake worker disconnected";
  s.page = MacroPage::Signals;
  const std::string d = page_dump(s);
  // The colour is part of the search, so the message must be painted in the error colour and not
  // just be present.
  const size_t err = d.find("#ff8080ff analysis worker ended without a result");
  ASSERT_NE(err, std::string::npos) << d;
  EXPECT_LT(err, d.find("Built in 3 ms."));
  // A reload resets the slot, so the next draw starts the worker again.
  s.lake_started = true;
  s.lake_job = [](const std::string&, const std::string&, int64_t) { return LakeMessage(LakeSnapshot{}); };
  // The slot is checked with no lake poll in between: the reset belongs to starting the load, not
  // to the arrival of its data.
  macro_lake_load_start(s);
  EXPECT_FALSE(s.analysis.started);
  EXPECT_FALSE(s.analysis.signals.result);
}

// A long error is one label that wraps at the view's width: every word kept, in order,
// each line light red at the body size and no wider than the view, one under the other,
// and the build-time line under the last of them.
TEST(AnalysisPages, ALongErrorWrapsAtTheViewWidthAboveTheCard) {
  MacroTabState s = testing::state_with(std::make_shared<Spawns>(), std::make_shared<testing::Clock>());
  ReportPart part;
  part.result = TextCard{{{"VERDICT", {"x"}}}, 3};
  part.error =
      "pools table /lake/pools/latest.parquet: the column capacity_usd_per_day holds a text where a number is "
      "expected (row 17 of 40)";
  MacroPainter p;
  text_card_view(p, 0, 300, s, part, "signals_block", kPal);
  // The pointers refer into the painter's list, so nothing more may be painted into it while they
  // are in use.
  std::vector<const PaintOp*> lines;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.colour == kReportErrorColour) lines.push_back(&o);
  // The text is far too long for 300 points, and with at least three lines the spacing check
  // covers more than one step.
  ASSERT_GE(lines.size(), 3u) << macro_paint_dump(p);
  const float lh = macro_line_height(kBodyPt);
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    const PaintOp& o = *lines[i];
    EXPECT_EQ(o.size, kBodyPt);
    EXPECT_EQ(o.rect[0], 0);
    EXPECT_FLOAT_EQ(o.rect[1], lh * float(i)) << "line " << i;
    EXPECT_LE(p.measure(o.text, o.size, o.font), 300) << o.text;
    // Breaks are expected at spaces, each taking the place of one, so joining with a space must
    // give back the exact text; a lost or split word would show.
    joined += (i ? " " : "") + o.text;
  }
  EXPECT_EQ(joined, *part.error);
  const PaintOp* built = testing::text_op(p, "Built in 3 ms.");
  ASSERT_TRUE(built);
  // The build time stands at least one line height under the last error line, so the wrapped error
  // has to count with its full height.
  EXPECT_GE(built->rect[1], lines.back()->rect[1] + lh);
}

// A lake load that failed leaves no snapshot: nothing starts, and each page says so in
// its plain idle line. A part with an error and no report still shows that line.
TEST(AnalysisPages, AFailedLakeLoadStartsNothingAndTheIdleLineStays) {
  auto sp = std::make_shared<Spawns>();
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  // The load counts as started and has failed, and the snapshot stays empty; it is the snapshot
  // that the pages wait for.
  s.lake_started = true;
  s.lake_error = "lake root /x: No such file or directory (os error 2)";
  // a plain line: the body size in the text colour
  const std::string plain =
      macro_format(" 14.5 #{:02x}{:02x}{:02x}{:02x} {}", rgba_channel(kPal.text, 0), rgba_channel(kPal.text, 1),
                   rgba_channel(kPal.text, 2), rgba_channel(kPal.text, 3), kAnalysisIdle);
  for (MacroPage page : {MacroPage::Pools, MacroPage::Signals}) {
    s.page = page;
    const std::string d = page_dump(s);
    EXPECT_TRUE(dump_has(d, plain)) << d;
  }
  // Checked after both pages were painted, since each of them could have started the shared
  // worker.
  EXPECT_TRUE(sp->names.empty());
  EXPECT_FALSE(s.analysis.started);
  // Set by hand to show a failed start without a lake: the error must be added to the idle line,
  // not take its place.
  s.analysis.started = true;
  s.analysis.pools.error = "Resource temporarily unavailable (os error 11)";
  s.page = MacroPage::Pools;
  const std::string d = page_dump(s);
  EXPECT_TRUE(dump_has(d, "Resource temporarily unavailable (os error 11)"));
  EXPECT_TRUE(dump_has(d, kAnalysisIdle)) << d;
}

}  // namespace
}  // namespace qx::macro_ui
