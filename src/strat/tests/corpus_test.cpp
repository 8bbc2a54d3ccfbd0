// Scripts of the compiler's corpus (the checker's corpus files, the lowering's
// fuzz seeds and the script tables of the lowering's own tests), compiled and
// run as indicators over a recorded day (warm-up from a trade log, then live
// trade records) twice: both runs give the same outputs, bit for bit. Scripts
// the compiler cannot lower yet are named, not run. Also: the feature-frame
// sections a compiled strategy is given cover every bar value it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "features/ctx.hpp"
#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "script/sema/tables/tables.hpp"
#include "strat/core.hpp"
#include "strat/tests/corpus_scripts.hpp"

namespace qx::strat {
namespace {

constexpr int64_t kSec = 1'000'000'000;
const int64_t kT0 = 20'000 * 86'400 * kSec;

struct QuietBackend : StrategyBackend {
  std::shared_ptr<TradeLogCatalogue> log = std::make_shared<TradeLogCatalogue>();
  std::expected<uint16_t, core::ApiError> register_owner(std::string_view, uint8_t) override { return 1; }
  void cancel_all(uint16_t, uint32_t, uint32_t, bool) override {}
  SubmitAnswer submit(const oms::OmsMessage&, uint64_t, int64_t) override { return SubmitAnswer::Accepted; }
  std::optional<int64_t> now() override { return std::nullopt; }
  std::shared_ptr<const TradeLogCatalogue> trade_log() override { return log; }
};

// One recorded day of 3,000 trades from a fixed generator: its first half sealed, the rest live.
struct Day {
  std::vector<int64_t> time, price, qty;
  std::vector<uint8_t> side;
  // A wide day trades each price once, rising a tick a trade: one long bar of it
  // holds more footprint rows than one sequence page.
  explicit Day(bool wide = false) {
    uint64_t x = 0x9E3779B97F4A7C15ull;
    int64_t p = 40'000;
    for (int i = 0; i < 3000; i++) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      p += int64_t((x >> 33) % 7) - 3;
      time.push_back(kT0 + i * (kSec / 10));
      price.push_back(wide ? 40'000 + i : p);
      qty.push_back(int64_t((x >> 20) % 9) + 1);
      side.push_back(uint8_t(1 + ((x >> 40) & 1)));
    }
  }
};

std::string run_once(const std::shared_ptr<const wasm::ScriptModule>& module, const Day& day, std::string& fault,
                     size_t& drawn, bars::BarType bar = {1, 25, 0}, size_t batch = 1,
                     std::vector<double>* first_bar = nullptr) {
  StrategyCore core;
  QuietBackend backend;
  // The sealed half goes through the trade log's warm-up.
  auto columns = std::make_shared<TradeColumns>();
  const size_t sealed = day.time.size() / 2;
  auto keep = std::make_shared<std::vector<std::vector<int64_t>>>(
      std::vector<std::vector<int64_t>>{{day.time.begin(), day.time.begin() + sealed},
                                        {day.price.begin(), day.price.begin() + sealed},
                                        {day.qty.begin(), day.qty.begin() + sealed}});
  auto ids = std::make_shared<std::vector<uint64_t>>(sealed);
  auto bytes = std::make_shared<std::vector<uint8_t>>(day.side.begin(), day.side.begin() + sealed);
  auto zeros = std::make_shared<std::vector<uint8_t>>(sealed);
  columns->time = (*keep)[0], columns->ts_exch = (*keep)[0], columns->ts_recv = (*keep)[0];
  columns->price = (*keep)[1], columns->qty = (*keep)[2], columns->trade_id = *ids;
  columns->aggressor = *bytes, columns->venue = *zeros, columns->flags = *zeros;
  columns->keep = std::make_shared<std::tuple<decltype(keep), decltype(ids), decltype(bytes), decltype(zeros)>>(
      keep, ids, bytes, zeros);
  auto log = std::make_shared<DayLog>();
  log->segments = {MappedSegment{columns, 0, sealed, 0}};
  log->mapped_rows = sealed;
  auto map = std::make_shared<DayMap>();
  map->days[1] = log;
  backend.log->instruments[7] = map;

  auto inst = strat_create_instance(StrategyInstanceRequest{"corpus", {}, module, std::nullopt, {}, 7, std::nullopt});
  if (!inst) return "create failed";
  inst->header.state[0] = 0;  // an indicator: no orders
  OrderInstrument oi;
  oi.id = 7;
  oi.tick_size = 0.25;
  auto id = strat_core_add_instance(core, backend, std::move(*inst), oi, {}, bar, kT0);
  if (!id) return "add failed";
  for (size_t i = sealed; i < day.time.size(); i++) {
    CoreRecord r;
    r.kind = 1, r.instrument = 7, r.time = day.time[i], r.order_time = r.time, r.price = day.price[i];
    r.qty = day.qty[i], r.side = day.side[i], r.flags = (i + 1 - sealed) % batch == 0 || i + 1 == day.time.size();
    strat_core_process_update(core, backend, r);
  }
  const CoreInstance& ci = core.instances.at(*id);
  if (ci.fault) fault = ci.fault->message;
  if (first_bar)
    for (const auto& series : ci.outputs.plots) first_bar->push_back(series.empty() ? NAN : series.front().value);
  drawn = 0;
  for (const auto& series : ci.outputs.plots)
    for (const PlotPoint& p : series) drawn += !std::isnan(p.value);
  return fingerprint(ci.outputs);
}

TEST(CompilerCorpus, ScriptsRunTwiceOverARecordedDayGiveTheSameOutputs) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is not set (run the tests through ctest)";
  std::vector<std::pair<std::string, std::string>> scripts = corpus_scripts(root);
  // Scripts written to fault (an endless loop): the same fault both runs.
  const std::vector<std::string> faulting = {"corpus/050_loop_limit.vantle"};
  const Day day;
  size_t ran = 0, points = 0, diagnostics = 0;
  std::vector<std::string> not_lowered;
  for (const auto& [f, source] : scripts) {
    script::FrontResult r = script::front_check(source);
    if (r.errors != 0) {  // a corpus case of diagnostics, not a runnable script
      diagnostics++;
      continue;
    }
    auto lowered = script::lower::module_lower(r.checked, r.tree, false);
    if (!lowered) {
      not_lowered.push_back(f);
      continue;
    }
    const std::vector<uint8_t> bytes = script::lower::write_module(*lowered, r.checked, source, false);
    auto module = wasm::load_script_module(bytes);
    ASSERT_TRUE(module) << f << ": " << wasm::script_load_error_text(module.error());
    std::string fault1, fault2;
    size_t drawn1 = 0, drawn2 = 0;
    const std::string first = run_once(*module, day, fault1, drawn1);
    const std::string second = run_once(*module, day, fault2, drawn2);
    points += drawn1;
    if (std::getenv("QX_CORPUS_VERBOSE"))
      std::cout << f << ": " << first.size() << " bytes, " << drawn1 << " points " << fault1 << "\n";
    if (std::find(faulting.begin(), faulting.end(), f) == faulting.end())
      EXPECT_EQ(fault1, "") << f;
    else
      EXPECT_NE(fault1, "") << f;
    EXPECT_EQ(fault1, fault2) << f;
    EXPECT_EQ(first.size(), second.size()) << f;
    EXPECT_TRUE(first == second) << f << ": the two runs differ";
    if (f == "flow/016_sequence_in_block.vantle") {
      // Its `every 1s` block fires on each whole second of live record time (151 s to 299 s).
      size_t ticks = 0;
      for (size_t at = first.find("rows "); at != std::string::npos; at = first.find("rows ", at + 1)) ticks++;
      EXPECT_EQ(ticks, 149u) << "timer calls";
    }
    ran++;
  }
  std::string skipped;
  for (const std::string& n : not_lowered) skipped += " " + n;
  if (not_lowered.empty()) skipped = " none";
  std::cout << "corpus: " << ran << " of " << scripts.size() << " scripts ran twice alike, " << points
            << " plot points; " << diagnostics
            << " refused by the checker (diagnostic cases); not yet lowered by the compiler:" << skipped << "\n";
  EXPECT_GT(ran, 0u) << "the compiler lowered none of the corpus";
  EXPECT_GT(points, 100u) << "the corpus scripts drew nothing to compare";
}

// The first bar of a wide day holds 2,900 footprint rows, three sequence pages: the
// loops over it see every row (the count and the summed delta of the whole
// bar), and every script reading the footprint or the session runs over it
// alike twice. Updates come in batches of 100 trades to keep the run short.
// A script that updates on every trade runs its bar body on the open bar at each
// batch end: the open bar has its point; one that updates at the bar's close has none.
TEST(CompilerCorpus, AnEveryTradeScriptDrawsTheOpenBar) {
  const auto open_bar_points = [](const char* update) -> std::pair<size_t, uint64_t> {
    const std::string source = std::string("indicator \"U\" with update = ") + update + "\nplot(close)\n";
    script::FrontResult r = script::front_check(source);
    EXPECT_EQ(r.errors, 0u) << update;
    auto lowered = script::lower::module_lower(r.checked, r.tree, false);
    EXPECT_TRUE(lowered) << update;
    if (!lowered) return {0, 0};
    auto module = wasm::load_script_module(script::lower::write_module(*lowered, r.checked, source, false));
    EXPECT_TRUE(module) << update;
    if (!module) return {0, 0};
    StrategyCore core;
    QuietBackend backend;
    auto inst = strat_create_instance(StrategyInstanceRequest{"u", {}, *module, std::nullopt, {}, 7, std::nullopt});
    EXPECT_TRUE(inst);
    inst->header.state[0] = 0;
    OrderInstrument oi;
    oi.id = 7;
    oi.tick_size = 0.25;
    auto id = strat_core_add_instance(core, backend, std::move(*inst), oi, {}, bars::BarType{1, 25, 0}, kT0);
    EXPECT_TRUE(id);
    if (!id) return {0, 0};
    // 30 trades of one a batch: bar 0 closes at the 25th, bar 1 is open with 5.
    for (int i = 0; i < 30; i++) {
      CoreRecord rec;
      rec.kind = 1, rec.instrument = 7, rec.time = kT0 + i * kSec, rec.order_time = rec.time;
      rec.price = 400 + i, rec.qty = 1, rec.side = 1, rec.flags = 1;
      strat_core_process_update(core, backend, rec);
    }
    const CoreInstance& ci = core.instances.at(*id);
    EXPECT_FALSE(ci.fault) << ci.fault->message;
    size_t points = 0;
    for (const PlotPoint& p : ci.outputs.plots.at(0)) points += !std::isnan(p.value);
    return {points, ci.updates};
  };
  const auto [bar_close_points, bar_close_updates] = open_bar_points("bar_close");
  const auto [every_trade_points, every_trade_updates] = open_bar_points("every_trade");
  EXPECT_EQ(bar_close_points, 1u);
  EXPECT_EQ(every_trade_points, 2u) << "the open bar is drawn too";
  EXPECT_EQ(every_trade_updates, bar_close_updates + 30) << "one more update at every batch end";
}

TEST(CompilerCorpus, SequencesLongerThanAPageAreReadWhole) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is not set (run the tests through ctest)";
  const auto scripts = script::testdata::read_corpus(root, "flow");
  const Day day(true);
  const bars::BarType ticks{1, 2900, 0};
  int64_t delta = 0;
  for (size_t i = 0; i < 2900; i++) delta += day.side[i] == 1 ? day.qty[i] : -day.qty[i];
  size_t ran = 0;
  for (const auto& [name, source, debug] : scripts) {
    if (source.find("footprint.") == std::string::npos && source.find("session.") == std::string::npos) continue;
    script::FrontResult r = script::front_check(source);
    ASSERT_EQ(r.errors, 0u) << name;
    auto lowered = script::lower::module_lower(r.checked, r.tree, false);
    if (!lowered) continue;  // named by the corpus run
    auto module = wasm::load_script_module(script::lower::write_module(*lowered, r.checked, source, false));
    ASSERT_TRUE(module) << name;
    std::string fault1, fault2;
    size_t drawn = 0;
    std::vector<double> bar0;
    const std::string first = run_once(*module, day, fault1, drawn, ticks, 100, &bar0);
    const std::string second = run_once(*module, day, fault2, drawn, ticks, 100);
    EXPECT_EQ(fault1, "") << name;
    EXPECT_EQ(fault2, "") << name;
    EXPECT_TRUE(first == second) << name << ": the two runs differ";
    if (name == "011_rows.vantle") {
      ASSERT_EQ(bar0.size(), 2u);
      EXPECT_EQ(bar0[1], 2900.0) << "rows counted";
      EXPECT_EQ(bar0[0], double(delta)) << "delta summed over the rows";
    }
    ran++;
  }
  EXPECT_GT(ran, 3u);
}

// The feature-frame sections a compiled strategy is given, from the needs its
// compiler wrote: a script that reads a bar value of the footprint, session,
// previous-session or book section gets that section (or it would read NaN),
// and one that reads only bar data gets none of them (nor their work).
std::optional<ScriptDataNeeds> needs_of(const std::string& body) {
  const std::string source = "strategy \"V\" with size = 1\n" + body;
  script::FrontResult r = script::front_check(source);
  if (r.errors != 0) return std::nullopt;
  auto lowered = script::lower::module_lower(r.checked, r.tree, false);
  if (!lowered) return std::nullopt;
  auto module = wasm::load_script_module(script::lower::write_module(*lowered, r.checked, source, false));
  if (!module) return std::nullopt;
  return script_data_needs_build(**module, (*module)->manifest.input_defaults);
}

TEST(CompilerCorpus, AScriptIsGivenTheFrameSectionsOfWhatItReads) {
  size_t checked = 0;
  for (const script::BuiltinVar& v : script::builtin_vars()) {
    if (v.source != 0) continue;
    int section = -1;
    for (int b = 0; b < 6; b++)
      if (v.offset >= features::kSectionFirstByte[b] &&
          v.offset < features::kSectionFirstByte[b] + 8 * features::kSectionWords[b])
        section = b;
    if (section < 0) continue;
    const std::string name(v.name);
    std::optional<ScriptDataNeeds> n = needs_of("plot(" + name + ")\n");
    if (!n) n = needs_of("x = " + name + "\nplot(close)\n");
    if (!n) n = needs_of("if " + name + ":\n    plot(close)\n");
    ASSERT_TRUE(n) << name << " compiles in none of the forms tried";
    EXPECT_TRUE(n->frame_groups & (1u << section)) << name << " at byte " << v.offset;
    checked++;
  }
  EXPECT_GE(checked, 40u);
  // Depth and imbalance read the book section's sums.
  for (const char* call : {"book.bid_depth(5)", "book.ask_depth(10)", "book.imbalance(1)"}) {
    const std::optional<ScriptDataNeeds> n = needs_of(std::string("plot(") + call + ")\n");
    ASSERT_TRUE(n) << call;
    EXPECT_TRUE(n->frame_groups & features::kSecBook) << call;
  }
  const std::optional<ScriptDataNeeds> bars =
      needs_of("fast = ema(close, 5)\nif crosses_above(fast, ema(close, 20)):\n    buy()\nplot(fast)\n");
  ASSERT_TRUE(bars);
  EXPECT_EQ(
      bars->frame_groups & (features::kSecFootprint | features::kSecSession | features::kSecPrev | features::kSecBook),
      0);
  EXPECT_EQ(bars->frame_groups & (features::kSecBasics | features::kSecBar | features::kSecInstrument),
            features::kSecBasics | features::kSecBar | features::kSecInstrument);
}

}  // namespace
}  // namespace qx::strat
