// The Alerts window and the alert editor without a screen: the form's checks as a
// table, the expiry at its limit, and the frame carrying out what a driven body answers.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "alert/store.hpp"
#include "app/alerts/alert_windows.hpp"
#include "app/windows/tests/imgui_test_context.hpp"

namespace qx::app {
namespace {

// One fixed clock value in nanoseconds, so expiry and creation times can be compared exactly: two
// hours later is this plus 7,200,000,000,000.
constexpr int64_t kNow = 1'700'000'000'000'000'000;

// The symbol most tests share: a tick of 0.01 and, as the last value, two price decimals. Its
// label is the text the form tests look for in the Symbol row.
app::AlertSymbolChoice btc() {
  return {"binanceus_BTCUSDT", "BTC/USDT (Binance.US)", 0.01, 1e-5, 1, 2};
}

// The form of a new rule as a chart with a last price of 100 would open it, then switched to the
// asked kind. The price field therefore starts as "100", so tests that set no price of their own
// still get past the price check.
AlertEditor editor_with(uint8_t kind) {
  AlertEditor e = alert_editor_new(btc(), 100.0);
  e.kind_choice = kind;
  return e;
}

// Each row fills all the text fields of one form and states either the exact refusal or that the
// form builds. The texts are compared in full, so changing a message in the form means changing it
// here too.
TEST(AlertEditorBuild, ChecksInOrderWithTheirTexts) {
  struct Case {
    const char* what;
    uint8_t kind;
    const char* price;
    const char* amount;
    const char* band;
    const char* size;
    const char* bar;
    const char* wait;
    const char* error;  // nullptr: saves
  };
  // Fields that a kind does not use are left empty and must not cause a refusal: kind 1 saves
  // without amount, band or size, and kind 3 without a price. Where two fields are wrong at once,
  // as in "band before price", the row fixes which of them is reported. The limits are tried on
  // both sides: a bar length of 86400 passes while 0 and 86401 do not, but a wait of 0 is allowed.
  const Case cases[] = {
      {"grouped price", 1, "1,234.5", "", "", "", "60", "10", nullptr},
      {"letters", 1, "abc", "", "", "", "60", "10", "Price: type a number."},
      {"empty price", 0, "  ", "", "", "", "60", "10", "Price: type a number."},
      {"negative volume", 3, "", "-5", "", "", "60", "10", "Volume cannot be negative."},
      {"negative delta", 4, "", "-5", "", "", "60", "10", nullptr},
      {"negative band", 5, "100", "5", "-1", "", "60", "10", "The band cannot be negative."},
      {"band before price", 6, "x", "5", "y", "", "60", "10", "Band: type a number."},
      {"zero size", 7, "", "", "", "0", "60", "10", "Size must be more than zero."},
      {"bar 0", 3, "", "5", "", "", "0", "10", "Bar length: type a number of seconds from 1 to 86400."},
      {"bar 86401", 3, "", "5", "", "", "86401", "10", "Bar length: type a number of seconds from 1 to 86400."},
      {"bar 86400", 3, "", "5", "", "", "86400", "10", nullptr},
      {"bar +60", 3, "", "5", "", "", " +60 ", "10", nullptr},
      {"bar -5", 3, "", "5", "", "", "-5", "10", "Bar length: type a number of seconds from 1 to 86400."},
      {"bar +", 3, "", "5", "", "", "+", "10", "Bar length: type a number of seconds from 1 to 86400."},
      {"bar empty", 3, "", "5", "", "", "", "10", "Bar length: type a number of seconds from 1 to 86400."},
      {"bar 60.0", 3, "", "5", "", "", "60.0", "10", "Bar length: type a number of seconds from 1 to 86400."},
      {"bar ++60", 3, "", "5", "", "", "++60", "10", "Bar length: type a number of seconds from 1 to 86400."},
      {"wait 0", 3, "", "5", "", "", "60", "0", nullptr},
      {"wait -1", 3, "", "5", "", "", "60", "-1", "Wait: type a number of seconds from 0 to 86400."},
      {"inf", 1, "inf", "", "", "", "60", "10", "Price: type a number."},
      {"two signs", 1, "+-5", "", "", "", "60", "10", "Price: type a number."},
      {"plus sign", 1, "+5", "", "", "", "60", "10", nullptr},
      {"exponent", 1, "1e3", "", "", "", "60", "10", nullptr},
      // White space around a number is any Unicode white space: a no-break space pasted
      // from a web page, a line feed.
      {"no-break spaces", 1,
       "\xC2\xA0"
       "1,234.5\xE2\x80\xAF",
       "", "", "", "60", "10", nullptr},
      {"line feed", 1, "5\n", "", "", "", "60", "10", nullptr},
      {"spaced bar", 3, "", "5", "", "",
       "\xC2\xA0"
       "60",
       "\xE3\x80\x80"
       "10",
       nullptr},
  };
  for (const Case& c : cases) {
    // A new form for each row, so nothing typed for one row can leak into the next.
    AlertEditor e = editor_with(c.kind);
    e.price = c.price;
    e.amount = c.amount;
    e.band = c.band;
    e.size = c.size;
    e.bar_secs = c.bar;
    e.wait_secs = c.wait;
    auto r = alert_editor_build(e, kNow);
    if (c.error) {
      // A row that wrongly builds ends the whole test here, because there would be no error to
      // read below; the streamed name tells which row it was.
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    } else {
      // The message after the assertion is evaluated only when the assertion fails, so the error
      // is read only when the result holds one.
      ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    }
  }
  AlertEditor e = editor_with(1);
  e.price = "1,234.5";
  // The table shows only that a grouped number is accepted. This checks its value: the comma is
  // dropped and "1,234.5" becomes 1234.5, not 1 or 1.234.
  EXPECT_EQ(alert_editor_build(e, kNow)->kind.level.fixed, 1234.5);
}

// Which symbol a rule is stored under when it has no chart or applies to more than one: "_global"
// stands in for the symbol, with a label that depends on the kind.
TEST(AlertEditorBuild, SymbolsOfGlobalAndChartlessRules) {
  AlertEditor ev = alert_editor_new(std::nullopt, std::nullopt);
  ev.kind_choice = 9;
  auto r = alert_editor_build(ev, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->symbol, "_global");
  EXPECT_EQ(r->label, "Economic events");

  // The price is valid here, so the missing symbol is the only thing left to refuse.
  AlertEditor px = alert_editor_new(std::nullopt, std::nullopt);
  px.kind_choice = 1;
  px.price = "5";
  EXPECT_EQ(alert_editor_build(px, kNow).error(),
            "This alert needs a symbol: create it from a chart (the + beside the price).");

  // This editor does have a symbol, but ticking any chart overrides it: the rule goes under
  // "_global" instead of the BTC symbol. The script name loses the no-break space, the space and
  // the tab around it.
  AlertEditor sc = editor_with(8);
  sc.any_chart = true;
  sc.script_name = "\xC2\xA0 breakout\t";
  r = alert_editor_build(sc, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->symbol, "_global");
  EXPECT_EQ(r->label, "Any chart");
  EXPECT_EQ(r->kind.script, "breakout");
}

// The name is limited to 80 bytes, not 80 characters, and a cut never leaves part of a UTF-8
// sequence behind.
TEST(AlertEditorBuild, NamesAndNotesAreCutAtCharacterBoundaries) {
  AlertEditor e = editor_with(1);
  e.rule.name = std::string(100, 'a');
  EXPECT_EQ(alert_editor_build(e, kNow)->name, std::string(80, 'a'));
  // The two bytes of the accented letter are bytes 80 and 81. A plain cut at 80 would keep only
  // the first of them, so the whole letter goes and 79 bytes remain.
  e.rule.name = std::string(79, 'a') + "\xC3\xA9" + "zz";  // the 80th byte is inside "é"
  EXPECT_EQ(alert_editor_build(e, kNow)->name, std::string(79, 'a'));
  // The same rule for the note: 199 bytes and a three-byte euro sign make 202, and the sign is
  // dropped whole instead of being split.
  e.rule.note = std::string(199, 'n') + "\xE2\x82\xAC";
  EXPECT_EQ(alert_editor_build(e, kNow)->note, std::string(199, 'n'));
}

// Hours become nanoseconds by a factor of 3.6e12. The largest 32-bit hour count gives about
// 1.5e22, far past the 64-bit maximum of about 9.2e18, so the sum has to stop at that maximum; a
// wrapped value could lie in the past and expire the rule at once.
TEST(AlertEditorBuild, ExpirySaturatesInsteadOfWrapping) {
  EXPECT_EQ(alert_expiry_at(kNow, 2), kNow + 7'200'000'000'000);
  EXPECT_EQ(alert_expiry_at(kNow, 0xFFFFFFFFu), std::numeric_limits<int64_t>::max());
  AlertEditor e = editor_with(1);
  e.expiry = AlertExpiry::hours;
  e.expiry_hours = 0xFFFFFFFFu;
  auto r = alert_editor_build(e, kNow);
  ASSERT_TRUE(r);
  EXPECT_GT(*r->expires_ns, kNow);
  // The expiry choice decides, not the value left in the record: "never" clears a stored expiry,
  // while "keep" passes the same value through unchanged.
  e.expiry = AlertExpiry::never;
  e.rule.expires_ns = kNow;
  EXPECT_FALSE(alert_editor_build(e, kNow)->expires_ns);
  e.expiry = AlertExpiry::keep;
  EXPECT_EQ(alert_editor_build(e, kNow)->expires_ns, kNow);
}

// Saving the edits of a rule that was deleted from the list while its editor was open keeps
// them: the rule comes back with its id and creation time, so "Alert saved" is true, instead
// of the edits vanishing behind that toast; the next new rule still gets an id of its own.
TEST(AlertEditorSave, ARuleDeletedMeanwhileComesBackWithTheEdits) {
  alert::AlertStore store;
  std::vector<std::string> toasts;
  AlertEditor first = editor_with(1);
  first.price = "100";
  first.rule.name = "Level";
  ASSERT_TRUE(alert_editor_save(first, store, kNow, toasts));
  ASSERT_EQ(store.rules.size(), 1u);
  // The editor holds its own copy of the rule, id and creation time included, which is why the
  // removal two lines below cannot take the edits with it.
  AlertEditor edit = alert_editor_edit(store.rules[0]);
  edit.rule.name = "Level, edited";
  alert::alerts_remove_rule(store, store.rules[0].id);
  ASSERT_TRUE(store.rules.empty());
  // Saved with a later clock than the first save, so the creation time checked below can equal
  // kNow only if it was carried over and not stamped again.
  ASSERT_TRUE(alert_editor_save(edit, store, kNow + 1, toasts));
  ASSERT_EQ(store.rules.size(), 1u);
  EXPECT_EQ(store.rules[0].name, "Level, edited");
  EXPECT_EQ(store.rules[0].id, 1u);
  EXPECT_EQ(store.rules[0].created_ns, kNow);
  EXPECT_EQ(toasts.back(), "Alert saved: Level, edited");
  AlertEditor another = editor_with(1);
  another.price = "200";
  ASSERT_TRUE(alert_editor_save(another, store, kNow + 2, toasts));
  ASSERT_EQ(store.rules.size(), 2u);
  // The returned rule took id 1 back, and the next new rule must not collide with it.
  EXPECT_EQ(store.rules[1].id, 2u);
}

TEST(AlertEditorNew, DefaultsAndPricesFromTheChart) {
  // A tick of 0.5: 300 ticks are 150, the band two ticks.
  app::AlertSymbolChoice half{"synth_BTCUSDT", "BTC/USDT (Synthetic)", 0.5, 1, 1, 2};
  // The chart's price arrives as a price, not in ticks, and the last argument is the chart's bar
  // length in seconds. It fills both the text field and the rule's own number, which the next
  // checks compare separately.
  AlertEditor e = alert_editor_new(half, 300 * 0.5, 15);
  EXPECT_EQ(e.price, "150");
  EXPECT_EQ(e.band, "1");
  EXPECT_EQ(e.bar_secs, "15");
  EXPECT_EQ(e.rule.bar_secs, 15u);
  EXPECT_EQ(e.wait_secs, "10");
  EXPECT_EQ(e.kind_choice, 0);
  EXPECT_EQ(e.cross_dir, alert::AlertDir::any);
  EXPECT_EQ(e.cmp, alert::AlertCmp::at_least);
  EXPECT_EQ(e.side, alert::AlertSide::any);
  EXPECT_EQ(e.rule.trigger, alert::AlertRepeat::once);
  EXPECT_EQ(e.expiry, AlertExpiry::never);
  EXPECT_TRUE(e.is_new);
  EXPECT_FALSE(e.near_price || e.any_chart || e.line);
  EXPECT_EQ(alert_expiry_text(e), "Never");

  // No last price: both fields start empty and Save names the Price field.
  AlertEditor none = alert_editor_new(half, std::nullopt);
  EXPECT_EQ(none.price, "");
  EXPECT_EQ(none.band, "");
  EXPECT_EQ(none.bar_secs, "60");
  EXPECT_EQ(alert_editor_build(none, kNow).error(), "Price: type a number.");
  // The position in this list is the kind_choice number used throughout these tests, so reordering
  // the texts would change what the stored choice means.
  EXPECT_STREQ(kAlertKindChoices[0], "Price crosses a level");
  EXPECT_STREQ(kAlertKindChoices[8], "A Vantle script raises an alert");
  EXPECT_STREQ(kAlertKindChoices[9], "An economic event is near");
}

// The value is rounded to the given decimals first and trailing zeros go afterwards: 1234.5678 at
// 2 gives 1234.57, and 3 at 3 goes from 3.000 to 3. Zeros before the point stay, so 100 at 0
// decimals is not cut to 1, and -0.001 at 2 rounds to plain 0 without a minus sign.
TEST(AlertEditorNew, DecimalsTrimmed) {
  const std::tuple<double, uint8_t, const char*> cases[] = {
      {1.25, 4, "1.25"},         {3, 3, "3"},      {150, 2, "150"}, {0.1, 0, "0"},           {-2.5, 1, "-2.5"},
      {1234.5678, 2, "1234.57"}, {-0.001, 2, "0"}, {100, 0, "100"}, {0.00012, 5, "0.00012"},
  };
  // The decimals are cast for the message because a uint8_t would be streamed as a character.
  for (const auto& [v, d, want] : cases) EXPECT_EQ(format_decimal_trimmed(v, d), want) << v << " at " << int(d);
}

TEST(AlertEditorNew, ExpiryListAndItsChoices) {
  AlertEditor fresh = editor_with(1);
  // Joins the offered choices into one string, so a single comparison covers their texts, their
  // order and the absence of extra ones.
  auto texts = [](const AlertEditor& e) {
    std::string t;
    for (const auto& o : alert_expiry_options(e)) t += std::string(o.text) + "|";
    return t;
  };
  EXPECT_EQ(texts(fresh), "Never|In 1 hour|In 1 day|In 1 week|In 30 days|");
  // A listed choice is recognised by its hour count: 24 hours reads as "In 1 day" and builds an
  // expiry 86,400 seconds ahead. A count outside the list, such as 5 below, has no text to show.
  fresh.expiry = AlertExpiry::hours;
  fresh.expiry_hours = 24;
  EXPECT_EQ(alert_expiry_text(fresh), "In 1 day");
  fresh.price = "5";
  EXPECT_EQ(*alert_editor_build(fresh, kNow)->expires_ns, kNow + 86'400'000'000'000);
  fresh.expiry_hours = 5;
  EXPECT_EQ(alert_expiry_text(fresh), "");

  auto built = alert_editor_build(editor_with(1), kNow);
  ASSERT_TRUE(built);
  alert::AlertRule stored = *built;
  stored.id = 7;
  EXPECT_EQ(texts(alert_editor_edit(stored)), texts(editor_with(1)));  // no expiry: no "Keep as it is"
  EXPECT_EQ(alert_editor_edit(stored).expiry, AlertExpiry::never);
  // With an expiry in the rule, the form opens on "Keep as it is", so saving an unrelated edit
  // does not move or clear the expiry.
  stored.expires_ns = kNow + 5;
  const AlertEditor kept = alert_editor_edit(stored);
  EXPECT_EQ(kept.expiry, AlertExpiry::keep);
  EXPECT_EQ(texts(kept), "Keep as it is|Never|In 1 hour|In 1 day|In 1 week|In 30 days|");
  EXPECT_EQ(alert_editor_build(kept, kNow)->expires_ns, kNow + 5);
}

// A rule built from the form and opened again must give back the same choices. The cases here are
// those where the record and the form do not match one to one.
TEST(AlertEditorEdit, StoredRulesComeBackIntoTheForm) {
  AlertEditor sc = editor_with(8);
  sc.any_chart = true;
  // The script name is still empty here, and the build is dereferenced directly: a script rule
  // needs no name to be accepted.
  alert::AlertRule global = *alert_editor_build(sc, kNow);
  AlertEditor e = alert_editor_edit(global);
  EXPECT_EQ(e.kind_choice, 8);
  EXPECT_TRUE(e.any_chart);
  e.any_chart = false;  // unticked: the symbol of the rule stays "_global"
  EXPECT_EQ(alert_editor_build(e, kNow)->symbol, "_global");
  // Turning the "_global" rule into a price rule leaves it without a market to watch, so it is
  // refused with the same text as a form that never had a symbol.
  e.kind_choice = 0;
  e.price = "10";
  EXPECT_EQ(alert_editor_build(e, kNow).error(),
            "This alert needs a symbol: create it from a chart (the + beside the price).");

  // Scripts and calendar reminders repeat, whatever was chosen under another kind.
  for (uint8_t kind : {8, 9}) {
    AlertEditor f = editor_with(kind);
    // Puts in a choice that these two kinds do not offer, to show that the build replaces it. The
    // cooldown of 10 comes from the form's default wait.
    f.rule.trigger = alert::AlertRepeat::once;
    auto r = alert_editor_build(f, kNow);
    ASSERT_TRUE(r) << int(kind);
    EXPECT_EQ(r->trigger, alert::AlertRepeat::every_time);
    EXPECT_EQ(r->cooldown_s, 10u);
  }

  // A price rule on a line shows the line's first price, at the rule's decimals.
  AlertEditor px = editor_with(1);
  px.price = "1,234.5";
  alert::AlertRule fixed = *alert_editor_build(px, kNow);
  EXPECT_EQ(alert_editor_edit(fixed).price, "1234.5");
  fixed.kind.level.is_line = true;
  fixed.kind.level.horizontal = true;
  // Three decimals, while the symbol has two: the form must show 99.13, the rounded price.
  fixed.kind.level.p0 = 99.126;
  const AlertEditor line = alert_editor_edit(fixed);
  EXPECT_EQ(line.price, "99.13");
  EXPECT_EQ(line.line_text, "horizontal line");
  ASSERT_TRUE(line.line);

  // A cross rule keeps its direction; a cross turned into "gets to or above" keeps the old
  // direction in its record, but the form shows "Either way" should it become a cross again.
  AlertEditor up = editor_with(0);
  up.price = "100";
  up.cross_dir = alert::AlertDir::up;
  alert::AlertRule crossing = *alert_editor_build(up, kNow);
  EXPECT_EQ(alert_editor_edit(crossing).cross_dir, alert::AlertDir::up);
  AlertEditor to_above = alert_editor_edit(crossing);
  to_above.kind_choice = 1;
  alert::AlertRule above = *alert_editor_build(to_above, kNow);
  ASSERT_EQ(above.kind.dir, alert::AlertDir::up);
  EXPECT_EQ(alert_editor_edit(above).cross_dir, alert::AlertDir::any);

  // Large print near a price with an empty "within" names the Band field.
  AlertEditor lp = editor_with(7);
  lp.size = "5";
  lp.near_price = true;
  lp.band = "";
  EXPECT_EQ(alert_editor_build(lp, kNow).error(), "Band: type a number.");
  lp.band = "2";
  lp.price = "1e3";
  // In the form near_price is a tick box, but in the built rule it holds the price itself, here
  // "1e3" read as 1000.
  EXPECT_EQ(alert_editor_build(lp, kNow)->kind.near_price, 1000);
}

// A body the test drives: it answers what it is told, once.
struct DrivenBody final : AlertWindowsBody {
  std::vector<AlertListAnswer> list_answers;
  AlertEditorAnswers editor_answers;
  std::function<void(AlertEditor&)> fill;
  int lists = 0, editors = 0;
  void list(const alert::AlertStore&, AlertWindowsState&, std::vector<AlertListAnswer>& out) override {
    ++lists;
    // The answers are moved out and replaced by empty ones, so a later frame does not repeat a
    // delete or a save.
    out = std::exchange(list_answers, {});
  }
  void editor(AlertEditor& e, std::span<const app::AlertSymbolChoice>, bool, bool, AlertEditorAnswers& out) override {
    ++editors;
    // Edits the form as typing would, before the answer is handed back, so a save in the same
    // frame already sees the new values. The function is taken out of the member before it is
    // called and so runs once.
    if (fill) std::exchange(fill, nullptr)(e);
    out = std::exchange(editor_answers, {});
  }
};

// One session from start to end; each step relies on the state the previous one left in the store,
// the open editor and the toasts.
TEST(AlertWindowsFrame, NewEditSaveAndDeleteInOrder) {
  test::ImGuiTestContext ui;
  alert::AlertStore store;
  AlertWindowsState st;
  DrivenBody body;
  std::vector<std::string> toasts;
  const app::AlertSymbolChoice choices[] = {btc()};
  auto frame = [&] { ui.frame([&] { alert_windows_frame(st, store, body, choices, kNow, toasts); }); };
  frame();
  EXPECT_EQ(body.lists, 0);  // closed: nothing drawn
  st.window_open = true;
  body.list_answers = {{AlertListAnswer::Kind::new_alert, 0}};
  frame();
  // "+ New alert" asks the caller, which knows the layout's charts, to open the editor.
  EXPECT_TRUE(st.new_alert_asked);
  EXPECT_FALSE(st.editor);
  // The caller clears the request and opens the editor itself, as the next lines do; the frame
  // only raises the flag.
  st.new_alert_asked = false;
  st.editor = alert_editor_new(btc(), std::nullopt);
  EXPECT_TRUE(st.editor->is_new);
  EXPECT_EQ(st.editor->symbol, "binanceus_BTCUSDT");

  // A refused save keeps the editor and every typed value.
  body.fill = [](AlertEditor& e) {
    e.kind_choice = 1;
    e.price = "oops";
    e.rule.name = "Breakout";
  };
  body.editor_answers.save = true;
  frame();
  ASSERT_TRUE(st.editor);
  EXPECT_EQ(st.editor->error, "Price: type a number.");
  EXPECT_EQ(st.editor->price, "oops");
  EXPECT_TRUE(toasts.empty());

  // Only the price is corrected. The kind and the name "Breakout" come from the refused attempt,
  // so the toast below also proves that they were kept.
  body.fill = [](AlertEditor& e) { e.price = "65,000"; };
  body.editor_answers.save = true;
  frame();
  EXPECT_FALSE(st.editor);
  ASSERT_EQ(store.rules.size(), 1u);
  EXPECT_EQ(store.rules[0].id, 1u);
  EXPECT_EQ(store.rules[0].kind.level.fixed, 65000.0);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], "Alert saved: Breakout");

  // Edit keeps the id; disable, then the editor's save enables again.
  body.list_answers = {{AlertListAnswer::Kind::disable, 1}, {AlertListAnswer::Kind::edit, 1}};
  frame();
  ASSERT_TRUE(st.editor);
  EXPECT_FALSE(st.editor->is_new);
  EXPECT_FALSE(store.rules[0].enabled);
  // Draws the open editor once more, with no answers waiting, before the windows are counted.
  frame();
  // "New alert" and "Edit alert" were one window, not two.
  size_t editors = 0;
  // ImGui keeps a window in this list after it is no longer drawn. If the changed title had given
  // the editor a new identity, the earlier "New alert" window would still be here and the count
  // would be 2.
  for (const ImGuiWindow* w : ui.ctx->Windows) {
    const std::string_view name = w->Name;
    editors += name.starts_with("New alert") || name.starts_with("Edit alert");
  }
  EXPECT_EQ(editors, 1u);
  body.fill = [](AlertEditor& e) { e.rule.name = "Renamed"; };
  body.editor_answers.save = true;
  frame();
  ASSERT_EQ(store.rules.size(), 1u);
  EXPECT_EQ(store.rules[0].id, 1u);
  EXPECT_TRUE(store.rules[0].enabled);
  EXPECT_EQ(toasts.back(), "Alert saved: Renamed");

  // Delete from the editor; cancel drops an editor without storing anything.
  body.list_answers = {{AlertListAnswer::Kind::edit, 1}};
  frame();
  // Deletion from the editor removes the stored rule and also closes the editor, since nothing is
  // left to edit.
  body.editor_answers.remove = true;
  frame();
  EXPECT_TRUE(store.rules.empty());
  EXPECT_FALSE(st.editor);
  body.list_answers = {{AlertListAnswer::Kind::new_alert, 0}};
  frame();
  // Reads the request and clears it in one step, as the caller has to before opening the editor.
  ASSERT_TRUE(std::exchange(st.new_alert_asked, false));
  st.editor = alert_editor_new(btc(), std::nullopt);
  body.editor_answers.cancel = true;
  frame();
  EXPECT_FALSE(st.editor);
  EXPECT_TRUE(store.rules.empty());
}

// The list's delete while the rule's editor is open beside it, then the editor's save: the
// rule comes back under its own id with the edits, so "Alert saved: " is true.
TEST(AlertWindowsFrame, ARuleDeletedFromTheListWhileItsEditorIsOpenIsSavedBack) {
  test::ImGuiTestContext ui;
  alert::AlertStore store;
  AlertWindowsState st;
  DrivenBody body;
  std::vector<std::string> toasts;
  const app::AlertSymbolChoice choices[] = {btc()};
  auto frame = [&] { ui.frame([&] { alert_windows_frame(st, store, body, choices, kNow, toasts); }); };
  st.window_open = true;
  st.editor = alert_editor_new(btc(), std::nullopt);
  body.fill = [](AlertEditor& e) {
    e.kind_choice = 1;
    e.price = "65000";
    e.rule.name = "Breakout";
  };
  body.editor_answers.save = true;
  frame();
  ASSERT_EQ(store.rules.size(), 1u);
  // Noted before the deletion, because the stored rule it is read from is about to disappear.
  const int64_t created = store.rules[0].created_ns;
  body.list_answers = {{AlertListAnswer::Kind::edit, 1}};
  frame();
  ASSERT_TRUE(st.editor);
  // The editor is open on rule 1 while the list removes that same rule; the frame must not close
  // the editor or lose its contents.
  body.list_answers = {{AlertListAnswer::Kind::remove, 1}};
  frame();
  EXPECT_TRUE(store.rules.empty());
  ASSERT_TRUE(st.editor) << "the editor stays open";
  body.fill = [](AlertEditor& e) { e.rule.name = "Breakout, edited"; };
  body.editor_answers.save = true;
  frame();
  EXPECT_FALSE(st.editor);
  ASSERT_EQ(store.rules.size(), 1u);
  EXPECT_EQ(store.rules[0].id, 1u);
  EXPECT_EQ(store.rules[0].created_ns, created);
  EXPECT_EQ(store.rules[0].name, "Breakout, edited");
  EXPECT_TRUE(store.dirty.contains(store.rules[0].symbol));
  EXPECT_EQ(toasts.back(), "Alert saved: Breakout, edited");
}

// Runs the real drawing code with no mouse or keyboard input. Drawing alone must not close a
// window, raise a toast or alter a form.
TEST(AlertWindowsFrame, DefaultBodiesDrawWithoutAnswers) {
  test::ImGuiTestContext ui;
  alert::AlertStore store;
  AlertWindowsState st;
  st.window_open = true;
  st.editor = alert_editor_new(btc(), 100.0);
  std::vector<std::string> toasts;
  const app::AlertSymbolChoice choices[] = {btc()};
  for (int i = 0; i < 3; ++i)
    ui.frame([&] { alert_windows_frame(st, store, alert_windows_default_body(), choices, kNow, toasts); });
  EXPECT_TRUE(st.window_open);
  EXPECT_TRUE(st.editor);
  EXPECT_TRUE(toasts.empty());

  // Every kind's rows, with a line, near a price, from any chart, each repeat mode, and
  // for a stored rule with an address saved: drawn without changing the form.
  store.webhook_url = "https://hooks.example.com/a";
  // Ten kinds by three repeat modes give 30 forms, each drawn for one frame from a newly built
  // editor.
  for (uint8_t kind = 0; kind < 10; ++kind)
    for (uint8_t repeat = 0; repeat < 3; ++repeat) {
      AlertEditor e = alert_editor_new(btc(), 100.0);
      e.kind_choice = kind;
      e.rule.trigger = alert::AlertRepeat(repeat);
      e.near_price = e.any_chart = true;
      // The middle repeat mode is drawn as a stored rule and the other two as new ones, so both
      // versions of the form appear for each kind.
      e.is_new = repeat != 1;
      // Only kind 0 gets a line, and the last check in the loop expects exactly that: drawing must
      // neither drop a line nor invent one.
      if (kind == 0) {
        e.line = alert::AlertLevel{};
        e.line->is_line = true;
        e.line->p0 = 101.5;
        e.line_text = "Trend line";
      }
      e.error = "Price: type a number.";
      // A copy goes into the window state, so the local editor stays as the reference for the
      // comparison after the frame.
      st.editor = e;
      ui.frame([&] { alert_windows_frame(st, store, alert_windows_default_body(), choices, kNow, toasts); });
      ASSERT_TRUE(st.editor) << int(kind);
      EXPECT_EQ(st.editor->kind_choice, kind);
      EXPECT_EQ(st.editor->price, e.price);
      EXPECT_EQ(bool(st.editor->line), kind == 0);
    }
  EXPECT_TRUE(toasts.empty());
}

// The default editor drawn headless, with what it drew recorded.
struct DrawnEditor {
  test::ImGuiTestContext ui;
  alert::AlertStore store;
  AlertWindowsState st;
  std::vector<std::string> toasts;
  std::vector<AlertFormItem> log;
  explicit DrawnEditor(AlertEditor e) { st.editor = std::move(e); }
  // Draws one frame with the given mouse state and leaves in the log just what that frame drew.
  // The default position is outside the window, so nothing is hovered.
  void frame(ImVec2 mouse = ImVec2(-1, -1), bool down = false) {
    ImGui::GetIO().MousePos = mouse;
    ImGui::GetIO().MouseDown[0] = down;
    log.clear();
    alert_editor_set_item_log(&log);
    const app::AlertSymbolChoice choices[] = {btc()};
    ui.frame([&] { alert_windows_frame(st, store, alert_windows_default_body(), choices, kNow, toasts); });
    // The log belongs to this object, so the form must not keep pointing at it once the frame is
    // done.
    alert_editor_set_item_log(nullptr);
  }
  // Matches the full text and returns the first hit, or null when the item was not drawn. The
  // pointer leads into the log and is valid only until the next frame clears it.
  const AlertFormItem* find(std::string_view text) const {
    for (const AlertFormItem& i : log)
      if (i.text == text) return &i;
    return nullptr;
  }
  bool click(std::string_view text) {
    const AlertFormItem* i = find(text);
    if (!i) return false;
    // The middle of the item is worked out before any frame runs, because the first one clears the
    // log that the item lives in.
    const ImVec2 at((i->x0 + i->x1) / 2, (i->y0 + i->y1) / 2);
    // Hover, press and release take a frame each, since an ImGui button acts on a release over the
    // item it was pressed on. The last frame moves the mouse away and logs the form as it looks
    // after the change.
    frame(at);
    frame(at, true);
    frame(at);
    frame();
    return true;
  }
};

// Where a row's label and widgets are not label first, then the widgets left to right on
// the label's line: the first fault, or "" when the row reads right.
std::string row_fault(const DrawnEditor& d, std::string_view label, const std::vector<std::string>& widgets) {
  const AlertFormItem* l = d.find(label);
  if (!l) return "no label " + std::string(label);
  // The right edge of whatever came last. With a label ending at 80, a widget from 90 to 200
  // passes, and the next one must then start at 200 or later.
  float x = l->x1;
  const float mid = (l->y0 + l->y1) / 2;
  for (const std::string& w : widgets) {
    const AlertFormItem* i = d.find(w);
    if (!i) return "no " + w;
    if (i->x0 < x) return w + " not right of what comes before it";
    // The label's vertical middle has to fall inside the widget's box. Comparing top edges instead
    // would fail for a text beside a taller input field.
    if (mid < i->y0 || mid > i->y1) return w + " not on the line of " + std::string(label);
    x = i->x1;
  }
  return "";
}

TEST(AlertEditorForm, LabelsComeFirstAndHowOftenIsAToggleRow) {
  using Rows = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Rows expected for each kind, except that Symbol is skipped for kinds 8 and 9 further down.
  const Rows always = {{"Symbol", {"BTC/USDT (Binance.US)"}},
                       {"Name", {"##name"}},
                       {"When", {"##when"}},
                       {"Expires", {"##expires"}},
                       {"Message", {"##message"}}};
  const std::vector<std::string> how_often = {"Once", "Every time", "Once per bar"};
  // For each kind and trigger: the rows that must read correctly and the texts that must not
  // appear. Bar length shows for the kinds measured over a bar, such as 3, even when the trigger
  // is "Every time".
  struct Case {
    uint8_t kind;
    alert::AlertRepeat trigger;
    Rows rows;
    std::vector<std::string> absent;
  } cases[] = {
      {0,
       alert::AlertRepeat::once,
       {{"Direction", {"Either way", "Up", "Down"}}, {"Price", {"##price"}}, {"How often", how_often}},
       {"Wait at least", "Bar length"}},
      {3,
       alert::AlertRepeat::every_time,
       {{"Fires when it", {"reaches at least", "drops to at most"}},
        {"Amount", {"##amount"}},
        {"How often", how_often},
        {"Wait at least", {"##wait", "seconds between alerts"}},
        {"Bar length", {"##bar", "seconds"}}},
       {}},
      {5,
       alert::AlertRepeat::once_per_bar,
       {{"Price", {"##price", "within", "##band"}},
        {"Fires when it", {"reaches at least", "drops to at most"}},
        {"Amount", {"##amount"}},
        {"Bar length", {"##bar", "seconds"}}},
       {"Wait at least"}},
      {7,
       alert::AlertRepeat::once,
       {{"Size at least", {"##size", "Either side", "Buys", "Sells"}}, {"Price", {"##price", "within", "##band"}}},
       {"Bar length"}},
      {8,
       alert::AlertRepeat::every_time,
       {{"Script name", {"##script"}}, {"Wait at least", {"##wait", "seconds between alerts"}}},
       {"How often", "Once", "Bar length"}},
      {9, alert::AlertRepeat::every_time, {{"Wait at least", {"##wait", "seconds between alerts"}}}, {"How often"}},
  };
  for (const Case& c : cases) {
    AlertEditor e = editor_with(c.kind);
    e.rule.trigger = c.trigger;
    // Set for every case, because kind 7 shows its Price row with the band only when the print has
    // to be near a price.
    e.near_price = true;
    DrawnEditor d(e);
    d.frame();
    // The checks use the second frame, since ImGui may still be settling sizes in the first; the
    // log of the first is discarded.
    d.frame();
    Rows rows = c.rows;
    for (const auto& r : always)
      if (!(c.kind >= 8 && r.first == "Symbol")) rows.push_back(r);
    for (const auto& [label, widgets] : rows)
      EXPECT_EQ(row_fault(d, label, widgets), "") << int(c.kind) << " " << label;
    for (const std::string& a : c.absent) EXPECT_FALSE(d.find(a)) << int(c.kind) << " " << a;
    // Nothing runs past the right edge of the 430-point window at x 120.
    for (const AlertFormItem& i : d.log) EXPECT_LE(i.x1, 120 + 430) << int(c.kind) << " " << i.text;
  }
}

// The three toggles act as one choice: a click must set the rule's trigger, release the other two
// and swap the rows that depend on it.
TEST(AlertEditorForm, HowOftenTogglesSetTheTriggerAndShowItsRows) {
  DrawnEditor d(editor_with(1));
  d.frame();
  d.frame();
  // Lists every toggle drawn as on, so two lit at once, or none, fails as clearly as the wrong
  // one.
  auto picked = [&] {
    std::vector<std::string> on;
    for (const char* t : {"Once", "Every time", "Once per bar"})
      if (const AlertFormItem* i = d.find(t); i && i->on) on.push_back(t);
    return on;
  };
  EXPECT_EQ(picked(), (std::vector<std::string>{"Once"}));
  EXPECT_FALSE(d.find("Wait at least"));
  ASSERT_TRUE(d.click("Every time"));
  ASSERT_TRUE(d.st.editor);
  EXPECT_EQ(d.st.editor->rule.trigger, alert::AlertRepeat::every_time);
  EXPECT_EQ(picked(), (std::vector<std::string>{"Every time"}));
  EXPECT_TRUE(d.find("Wait at least"));
  EXPECT_FALSE(d.find("Bar length"));
  ASSERT_TRUE(d.click("Once per bar"));
  EXPECT_EQ(d.st.editor->rule.trigger, alert::AlertRepeat::once_per_bar);
  EXPECT_TRUE(d.find("Bar length"));
  EXPECT_FALSE(d.find("Wait at least"));
  ASSERT_TRUE(d.click("Once"));
  EXPECT_EQ(d.st.editor->rule.trigger, alert::AlertRepeat::once);
  EXPECT_FALSE(d.find("Bar length"));
}

TEST(AlertEditorForChart, FirstChartOfTheLayout) {
  using Panels = std::vector<std::pair<uint64_t, std::string>>;
  // A DOM comes first: the chart after it is used; DOM and tape alone have no chart.
  EXPECT_EQ(alert_first_chart(Panels{{4, "dom"}, {7, "chart"}, {2, "chart"}}), 7u);
  EXPECT_EQ(alert_first_chart(Panels{{4, "dom"}, {5, "tape"}}), std::nullopt);
  EXPECT_EQ(alert_first_chart(Panels{}), std::nullopt);
}

TEST(AlertEditorForChart, PriceFromTheChartElseTheLastPrice) {
  // Tick size 0.5 (price_exp 2, tick_units 50) with two decimals.
  const app::AlertSymbolChoice es{"cme_ES", "ES (CME)", 0.5, 1.0, 3, 2};
  struct Case {
    const char* what;
    std::optional<double> given;
    std::optional<int64_t> last;
    const char* price;
    const char* band;
  };
  const Case cases[] = {
      {"chart's price", 300.0, 999, "150", "1"},
      {"last price", std::nullopt, 301, "150.5", "1"},
      {"no price known", std::nullopt, std::nullopt, "", ""},
      {"not a number from the chart", std::numeric_limits<double>::quiet_NaN(), 300, "150", "1"},
  };
  for (const Case& c : cases) {
    auto e = alert_editor_for_chart(es, c.given, c.last, 300);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->price, c.price) << c.what;
    EXPECT_EQ(e->band, c.band) << c.what;
    EXPECT_EQ(e->symbol, "cme_ES") << c.what;
    EXPECT_EQ(e->bar_secs, "300") << c.what;
    EXPECT_EQ(e->rule.bar_secs, 300u) << c.what;
  }
  // Without a price a price condition cannot be saved.
  auto none = alert_editor_for_chart(es, std::nullopt, std::nullopt, 60);
  ASSERT_TRUE(none);
  EXPECT_EQ(alert_editor_build(*none, kNow).error(), "Price: type a number.");
  // A chart without a symbol opens nothing.
  EXPECT_EQ(alert_editor_for_chart(std::nullopt, 300.0, 300, 60).error(),
            "This chart has no symbol yet, so there is nothing to alert on.");
  EXPECT_STREQ(kAlertNoChartToast, "Add a chart first (Layout, Add panel, Chart).");
}

// When the first value is false the length is 60 whatever the seconds say. Otherwise 0 is raised
// to 1, and 2 to the 40th stops at the 32-bit maximum; plain truncation would have turned it into
// 0.
TEST(AlertEditorForChart, BarLengthOfTheChart) {
  const std::tuple<bool, uint64_t, uint32_t> cases[] = {
      {true, 300, 300}, {true, 0, 1}, {false, 300, 60}, {true, uint64_t(1) << 40, 4294967295u}};
  for (const auto& [built, seconds, want] : cases) EXPECT_EQ(alert_chart_bar_seconds(built, seconds), want);
}

// Showing the window opens it and picks the tab by number; a number with no tab, such as 7, falls
// back to the list.
TEST(AlertsWindowShow, OpensOnTheAskedTab) {
  const std::pair<uint8_t, AlertsTab> cases[] = {
      {0, AlertsTab::list}, {1, AlertsTab::fired}, {2, AlertsTab::delivery}, {7, AlertsTab::list}};
  for (const auto& [tab, want] : cases) {
    AlertWindowsState st;
    // Starts on a tab other than the expected one, so a call that leaves the tab alone cannot pass
    // by luck.
    st.tab = AlertsTab::delivery == want ? AlertsTab::fired : AlertsTab::delivery;
    alerts_window_show(st, tab);
    EXPECT_TRUE(st.window_open);
    EXPECT_EQ(st.tab, want) << int(tab);
  }
}

}  // namespace
}  // namespace qx::app
