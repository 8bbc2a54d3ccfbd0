// Test cards: reading and its refusals, ids from titles, member helpers, the
// save that keeps the owner's verdict and notes, and the card form's check.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "backtest/card.hpp"
#include "backtest/card_file.hpp"
#include "backtest/card_update.hpp"

namespace qx::backtest {
namespace {

// Checks the card code from the raw bytes of a file up to the card a run leaves behind. The
// fixture gives its tests a folder each, where files are planted byte for byte and then read or
// saved through the card functions. The form and update tests stay in memory: form texts are gated
// and parsed, then merged with strategy, data and run details into a JSON card, which goes back in
// as the previous card of the next call. Many expectations compare whole JSON or message texts, so
// member order and wording are held fixed too.
class Cards : public ::testing::Test {
 protected:
  // The process id and the test name keep tests that run in parallel apart. Process ids are
  // reused, so a folder left by a run that died is cleared before the new one is made.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qx_bt_cards_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Replaces a file of the same name. Binary mode keeps line ends as given, and the temporary
  // stream closes at the end of its statement, so the bytes are on file before the path is
  // returned.
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::filesystem::path dir_;
};

TEST_F(Cards, ReadRefusals) {
  // Whitespace around the object is accepted, but a byte order mark before it or other text after
  // it is not. A missing schema reads; a wrong one is quoted back in its JSON form, so the text
  // keeps its quotes and the number 2 has none.
  const struct {
    std::string bytes;
    const char* error;  // prefix; nullptr: reads
  } cases[] = {
      {R"({"schema":"qx.card/1","id":"A"})", nullptr},
      {" \n{\"id\":\"A\"}\r\n\t", nullptr},
      {"\xEF\xBB\xBF{}", "the card is not JSON: "},
      {"{} x", "the card is not JSON: "},
      {"[1]", "a card is one JSON object"},
      {R"({"schema":"qx.card/2"})", "this card's schema is \"qx.card/2\", not qx.card/1"},
      {R"({"schema":2})", "this card's schema is 2, not qx.card/1"},
      {"{\"a\":\"\xff\"}", "the card file is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    auto r = card_read(write("c.card.json", c.bytes));
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.bytes;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.bytes;
    // Looking backwards from position 0 can match only at the start, so this is a prefix test;
    // what the JSON parser adds after the prefix stays free to change.
    EXPECT_EQ(r.error().text.rfind(c.error, 0), 0u) << r.error().text;
  }
  // Exactly 4 MiB reads; one byte more is refused by its size.
  std::string big = "{\"pad\":\"" + std::string(kCardMaxBytes - 10, 'x') + "\"}";
  // The opening text is 8 bytes and the closing one 2, hence the 10 taken off the padding; if the
  // wrapper changes, that number must change with it.
  ASSERT_EQ(big.size(), kCardMaxBytes);
  EXPECT_TRUE(card_read(write("big.card.json", big)).has_value());
  // The extra byte is a space, which is allowed after the object, so only the size can be the
  // reason for the refusal.
  auto over = card_read(write("big.card.json", big + " "));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text, "the card file is 4194305 bytes; a card is at most 4194304");
  EXPECT_TRUE(card_read(dir_ / "missing.card.json").error().io);
}

// Letters are raised to capitals, and a run of anything else becomes one underscore, with none
// kept at either end. In the accented title the two bytes of the letter and the space after it
// fold into a single underscore. A title with nothing usable falls back to a fixed id, and long
// ones are cut at 48, well inside the 64 a save accepts.
TEST_F(Cards, IdsFromTitles) {
  const std::pair<std::string, std::string> cases[] = {{"My first test!", "MY_FIRST_TEST"},
                                                       {"a -- b", "A_B"},
                                                       {"--x", "X"},
                                                       {"!!!", "CARD"},
                                                       {"caf\xC3\xA9 1", "CAF_1"},
                                                       {std::string(60, 'a'), std::string(48, 'A')}};
  for (const auto& [title, id] : cases) EXPECT_EQ(card_id_from_title(title), id) << title;
  EXPECT_EQ(card_file_path("/c", "X_1"), std::filesystem::path("/c/X_1.card.json"));
}

TEST_F(Cards, MemberHelpers) {
  auto card = core::json_parse(
      R"({"costs":{"model":"venue_fees","commission_per_side":" 1.5 ","slippage_ticks":true,"no_costs":true},
          "sign_off":{"owner_signed":true},"list":["a",1,"b"],"t":"x"})");
  ASSERT_TRUE(card.has_value());
  // Reading a card's costs leaves the numbers as stored: the commission stays 1.5 although no
  // costs is set, whereas parsing the form with that box ticked gives zeros. A boolean is not
  // taken as a number, so the slippage reads 0.
  const CardCosts c = card_costs(*card);
  EXPECT_EQ(c.commission_per_side, 1.5);
  EXPECT_EQ(c.slippage_ticks, 0);
  EXPECT_TRUE(c.no_costs);
  EXPECT_EQ(c.model, "venue_fees");
  EXPECT_TRUE(card_is_signed(*card));
  // Members of the wrong type are passed over quietly: the 1 inside the list is skipped, and
  // asking for the list as a text gives an empty one.
  EXPECT_EQ(card_string_list(*card, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(card_text(*card, "t"), "x");
  EXPECT_EQ(card_text(*card, "list"), "");
  // Texts that are not decimal numbers read 0, hexadecimal and "nan(...)" forms included, and
  // so do numbers past the range of a 64-bit float.
  for (const char* t : {"abc", "0x10", "nan(1)", "1.5.2", "1e", "inf", "-Infinity", "nan", "NAN", "1e999", "-1e400"}) {
    const core::JsonValue v = core::JsonValue::string(t);
    EXPECT_EQ(card_number(&v), 0) << t;
  }
  const core::JsonValue spaced = core::JsonValue::string(
      "\xC2\xA0"
      "2.5\xE2\x80\x83");  // no-break and em spaces
  EXPECT_EQ(card_number(&spaced), 2.5);
  for (const auto& [t, want] : std::vector<std::pair<const char*, double>>{{"-3", -3}, {"+.5", 0.5}, {"1e3", 1000}}) {
    const core::JsonValue v = core::JsonValue::string(t);
    EXPECT_EQ(card_number(&v), want) << t;
  }
  // The list setter leaves the owner's notes alone, so no caller can write them this way; the same
  // call with another name does store its list.
  card_set_list(*card, "owner_notes", {"x"});
  EXPECT_EQ(core::json_object_get(*card, "owner_notes"), nullptr);
  card_set_list(*card, "controls", {"c1"});
  EXPECT_EQ(card_string_list(*card, "controls"), (std::vector<std::string>{"c1"}));
}

TEST_F(Cards, SaveKeepsTheOwnersVerdictAndNotes) {
  // The form carries owner members on purpose: the saves below must neither store them in a new
  // card nor let them replace what the file holds.
  auto given = core::json_parse(R"({"id":"TREND_1","title":"t","owner_verdict":"mine","owner_notes":"n"})");
  ASSERT_TRUE(given.has_value());
  // No previous file: the owner's members are not taken from the form.
  auto path = card_save(dir_, *given);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "TREND_1.card.json");
  auto first = card_read(*path);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(core::json_to_string(*first), R"({"id":"TREND_1","title":"t","schema":"qx.card/1"})");
  // The owner writes a verdict and notes; a later save keeps them, last, verdict first.
  write("TREND_1.card.json", R"({"id":"TREND_1","owner_notes":"keep","owner_verdict":"good"})");
  auto again = card_save(dir_, *given);
  ASSERT_TRUE(again.has_value());
  // The title comes from the form, since the file on disk had none, while the verdict is the
  // file's and not the form's. The file listed the notes first, so the order seen here is made by
  // the save.
  EXPECT_EQ(core::json_to_string(*card_read(*again)),
            R"({"id":"TREND_1","title":"t","schema":"qx.card/1","owner_verdict":"good","owner_notes":"keep"})");
  // A previous file that is no card blocks the save and stays as it is.
  write("TREND_1.card.json", "[1]");
  // Overwriting an unreadable card could lose the owner's words, so the save has to fail before it
  // writes.
  auto blocked = card_save(dir_, *given);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(backtest_error_text(blocked.error()), "a card is one JSON object");
  // Ids: capitals, digits and _ only, 1 to 64.
  const std::pair<std::string, bool> ids[] = {
      {std::string(64, 'A'), true}, {std::string(65, 'A'), false}, {"trend_1", false}, {"", false}};
  for (const auto& [id, ok] : ids) {
    core::JsonValue c = core::JsonValue::object();
    // The empty id is tested by leaving the member out; the refusal then quotes an empty text.
    if (!id.empty()) core::json_object_insert(c, "id", core::JsonValue::string(id));
    auto r = card_save(dir_, c);
    EXPECT_EQ(r.has_value(), ok) << id;
    if (!ok) {
      EXPECT_EQ(backtest_error_text(r.error()),
                "backtest configuration error: a card id is capital letters, digits and _ only, not \"" + id + "\"");
    }
  }
  EXPECT_FALSE(card_load(std::nullopt, "A").has_value());
  EXPECT_FALSE(card_load(dir_, "NOPE").has_value());
  // Finds the card that the first round of the loop above saved, so this line depends on that
  // loop.
  EXPECT_TRUE(card_load(dir_, std::string(64, 'A')).has_value());
}

TEST_F(Cards, ASaveGoesThroughTheCardsOwnTemporaryFile) {
  auto given = core::json_parse(R"({"id":"TREND_1","title":"t"})");
  ASSERT_TRUE(given.has_value());
  const auto tmp = dir_ / "TREND_1.card.json.tmp";
  const auto victim = write("victim.txt", "precious");
  // A link planted under the card's temporary name is removed, never written through.
  std::filesystem::create_symlink(victim, tmp);
  auto path = card_save(dir_, *given);
  ASSERT_TRUE(path.has_value());
  // The status of the link itself is asked for, because a plain existence check follows links and
  // would miss one whose target is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_EQ(core::json_to_string(*card_read(*path)), R"({"id":"TREND_1","title":"t","schema":"qx.card/1"})");
  // The save goes through that very name: a folder there stops it with an I/O error
  // and the card keeps what it had.
  std::filesystem::create_directories(tmp / "inside");
  core::json_object_insert(*given, "title", core::JsonValue::string("changed"));
  auto blocked = card_save(dir_, *given);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(backtest_error_text(blocked.error()).starts_with("backtest I/O error: "));
  EXPECT_EQ(core::json_to_string(*card_read(*path)), R"({"id":"TREND_1","title":"t","schema":"qx.card/1"})");
  size_t others = 0;
  // Counts temporary files under any other name, leaving out the folder planted above; one found
  // here would mean the save had switched to a different name.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    others += e.path().filename().string().ends_with(".tmp") && e.path() != tmp;
  EXPECT_EQ(others, 0u);
}

TEST(CardForm, GateCheckAndCosts) {
  TestCardForm empty;
  // A range text of one blank counts as missing, just like an empty one. The message names
  // everything that is missing at once, in a fixed order.
  EXPECT_EQ(card_gate_check(empty, " ", ""),
            "No test runs without a signed card. Still missing: title, hypothesis, rule, entry, stop, target, exit, "
            "controls plan, success text, data range, costs (commission or slippage, or tick no costs), owner "
            "sign-off (Card tab)");
  // Two texts are left empty, the ninth and the slippage, and the gate still opens: the ninth is
  // not required, and a commission of 0.5 is enough as a cost.
  TestCardForm f{"t", "h", "r", "e", "s", "g", "x", "ok", "", "c", "0.5", "", true, false};
  EXPECT_FALSE(card_gate_check(f, "2024-01-01", "2024-01-02").has_value());
  f.commission = "abc";
  // A text that is not a number gets its own wording, so it is told apart from costs that were not
  // filled in.
  EXPECT_EQ(card_gate_check(f, "a", "b"),
            "No test runs without a signed card. Still missing: costs (not a number) (Card tab)");
  EXPECT_EQ(card_costs_parse(f).error(), "commission must be a number, 0 or more");
  const struct {
    const char* commission;
    const char* slippage;
    bool no_costs;
    const char* error;
    double c, s;
  } cases[] = {
      {"-0.5", "2", false, "commission must be a number, 0 or more", 0, 0},
      {"1", "inf", false, "slippage must be a number, 0 or more", 0, 0},
      {"NaN", "1", false, "commission must be a number, 0 or more", 0, 0},
      {"1e-3", "", false, nullptr, 0.001, 0},
      {"-0", "2", false, nullptr, 0, 2},
      {"3", "4", true, nullptr, 0, 0},
      {"abc", "-1", true, "commission must be a number, 0 or more", 0, 0},  // no costs: the texts are still read
      {"1", "x", true, "slippage must be a number, 0 or more", 0, 0},
  };
  for (const auto& c : cases) {
    TestCardForm g = f;
    g.commission = c.commission, g.slippage = c.slippage, g.no_costs = c.no_costs;
    auto r = card_costs_parse(g);
    if (c.error) {
      EXPECT_EQ(r.error(), c.error) << c.commission;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.commission;
    EXPECT_EQ(r->commission_per_side, c.c);
    EXPECT_EQ(r->slippage_ticks, c.s);
    EXPECT_EQ(r->model, "venue_fees");
  }
  // A zero is a valid number but no cost: an empty commission and a slippage of 0 leave nothing
  // charged, so the gate asks for a cost above zero or the tick.
  f.commission = "", f.slippage = "0", f.no_costs = false;
  EXPECT_EQ(card_gate_check(f, "a", "b"),
            "No test runs without a signed card. Still missing: costs (commission or slippage, or tick no costs) (Card "
            "tab)");
  f.no_costs = true, f.owner_signed = false;
  EXPECT_EQ(card_gate_check(f, "a", "b"),
            "No test runs without a signed card. Still missing: owner sign-off (Card tab)");
  // Ticking "no costs" does not excuse a cost text that is not a number.
  f.commission = "abc", f.slippage = "lots", f.owner_signed = true;
  EXPECT_EQ(card_gate_check(f, "a", "b"),
            "No test runs without a signed card. Still missing: costs (not a number) (Card tab)");
  f.commission = "2", f.slippage = "";
  EXPECT_FALSE(card_gate_check(f, "a", "b").has_value());
  // Each line is trimmed, which also removes the carriage return, and lines left empty are
  // dropped.
  EXPECT_EQ(card_text_lines(" a \r\n\n  \nb"), (std::vector<std::string>{"a", "b"}));
}

TEST(CardUpdate, NewCardSignOffStrategyDataAndRuns) {
  constexpr int64_t kNow = 1'709'544'600'123'456'789;  // 2024-03-04 09:30:00.123456789 UTC
  TestCardForm form{"Trend", "h", "r", "e", "s", "g", "x", "ok", "fine", " c1 \n\n c2", "1e-3", "", true, false};
  // The small hash shows the padding to 16 hexadecimal digits, and the NaN parameter is there
  // because JSON has no such number: it must come out as null.
  CardStrategyInfo strategy{"trend.vantle", 0xabc, 0, {{"len", 20}, {"k", std::nan("")}}};
  CardDataInfo data{22, "BTCUSDT", "2024-03-04", "2024-03-05", "UTC"};
  // Only the last extension is cut, so the inner dot turns into an underscore. A leading dot does
  // not start an extension, and an empty name falls back to its own fixed id.
  EXPECT_EQ(card_id_for_strategy_file("my strategy.final.vantle"), "MY_STRATEGY_FINAL");
  EXPECT_EQ(card_id_for_strategy_file(".hidden"), "HIDDEN");
  EXPECT_EQ(card_id_for_strategy_file(""), "STRATEGY");
  // The raw text of the error is compared here; the prefix with the kind of error seen in the save
  // test is added by backtest_error_text.
  EXPECT_EQ(card_update_for_run(std::nullopt, "bad id", form, strategy, data, std::nullopt, kNow).error().text,
            "a card id is capital letters, digits and _ only, not \"bad id\"");
  auto card = card_update_for_run(std::nullopt, "TREND", form, strategy, data, std::nullopt, kNow);
  ASSERT_TRUE(card.has_value());
  std::vector<std::string> keys;
  for (const auto& m : card->obj) keys.push_back(m.key);
  // Pins the order in which a new card is written. There is no runs member, because no run was
  // passed in.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema",     "id",         "title",   "date",      "file",
                                            "sign_off",   "hypothesis", "rule",    "entry",     "stop",
                                            "target",     "exit_trail", "success", "signed_at", "strategy",
                                            "parameters", "data",       "costs",   "controls",  "instruments"}));
  EXPECT_EQ(card_text(*card, "date"), "2024-03-04");
  EXPECT_EQ(card_text(*card, "signed_at"), "2024-03-04T09:30:00.123456789Z");
  EXPECT_TRUE(card_is_signed(*card));
  EXPECT_EQ(core::json_to_string(*core::json_object_get(*card, "strategy")),
            R"({"file":"trend.vantle","source_hash":"0000000000000abc","identity_hash":"0000000000000000"})");
  EXPECT_TRUE(core::json_get_path(*card, "parameters.1.value")->is_null());
  EXPECT_EQ(core::json_get_path(*card, "data.venue")->s, "binance");
  EXPECT_EQ(core::json_get_path(*card, "costs.commission_per_side")->f, 0.001);
  EXPECT_EQ(card_string_list(*card, "controls"), (std::vector<std::string>{"c1", "c2"}));
  // The card had no instruments yet, so the symbol of the data became its only one.
  EXPECT_EQ(card_string_list(*card, "instruments"), (std::vector<std::string>{"BTCUSDT"}));
  // Saving again while signed keeps the signing time; a run is appended.
  CardRunEntry run{"00ff", "t", 1.5, 3, true, "line", "report.json"};
  // The clock is moved on by one second, so a signing time taken anew would end in 01 and show up
  // below.
  auto again = card_update_for_run(*card, "TREND", form, strategy, data, run, kNow + 1'000'000'000);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(card_text(*again, "signed_at"), "2024-03-04T09:30:00.123456789Z");
  EXPECT_EQ(
      core::json_to_string(*core::json_get_path(*again, "runs.0")),
      R"({"run_hash":"00ff","time":"t","net":1.5,"trades":3,"halves_both_positive":true,"controls_line":"line","report":"report.json"})");
  // Un-signing empties both times; a card whose runs is no list gets a new one.
  form.owner_signed = false;
  // This also throws away the run stored by the previous call, so the single entry expected below
  // is the new one and the 4 is gone.
  core::json_object_insert(*again, "runs", core::JsonValue::integer(4));
  auto unsigned_card = card_update_for_run(*again, "TREND", form, strategy, data, run, kNow);
  ASSERT_TRUE(unsigned_card.has_value());
  EXPECT_FALSE(card_is_signed(*unsigned_card));
  EXPECT_EQ(card_text(*unsigned_card, "signed_at"), "");
  EXPECT_EQ(core::json_get_path(*unsigned_card, "runs")->arr.size(), 1u);
  // A card that lists instruments keeps them.
  card_set_list(*unsigned_card, "instruments", {"ETHUSDT"});
  auto kept = card_update_for_run(*unsigned_card, "TREND", form, strategy, data, std::nullopt, kNow);
  EXPECT_EQ(card_string_list(*kept, "instruments"), (std::vector<std::string>{"ETHUSDT"}));
}

}  // namespace
}  // namespace qx::backtest
