/*
 * Checks the saved text of a strategy's inputs in both directions: a form of inputs written out as
 * lines of name=value, and such text read back into a form with a report of what was applied,
 * clamped or not understood. Fixed tables come first, then files on disk, then a Python model of
 * the reader that is run as a separate program on the same case and must give the same result. A
 * form keeps two lists that are indexed differently: `values` by an entry's own index, `sweeps` by
 * the entry's position. The random forms and lines come from fixed seeds, so a failing case can be
 * run again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <sys/stat.h>

#include "app/runs/inputs.hpp"
#include "app/runs/tests/test_util.hpp"
#include "core/json.hpp"

namespace qx::app {
namespace {

using test::TempDir;

// Leaves min and max unset, so a test that wants clamping sets them on the returned entry. `index`
// is the slot in the form's values, which need not be the entry's position in the list.
InputEntry entry(std::string name, InputKind kind, uint64_t index, double def = 0.0,
                 std::vector<std::string> options = {}) {
  InputEntry e;
  e.name = std::move(name);
  e.label = e.name;
  e.kind = kind;
  e.index = index;
  e.default_value = def;
  e.options = std::move(options);
  return e;
}

InputsForm form_of(std::vector<InputEntry> entries) {
  InputsForm f;
  f.entries = std::move(entries);
  // Must follow the entries, since the reset sizes both lists from them: values up to the highest
  // index, sweeps one per entry. Two entries that both have index 2 give three values and two
  // sweeps.
  inputs_reset_to_defaults(f);
  return f;
}

// Choice and Source round to the nearest item before the name is looked up: 1.6 becomes 2, "fast",
// and 0.5 becomes 1, "mid". Below zero the first name is used, while a number past the last name
// is written as a number, as with 7 and 11. Colours are held between 00000000 and FFFFFFFF, and
// NaN gives zero. Numbers are written without an exponent, with as many digits as they need to
// read back the same.
TEST(SetText, ValueTexts) {
  const std::vector<std::string> three = {"slow", "mid", "fast"};
  struct Case {
    InputKind kind;
    double v;
    const char* text;
  } cases[] = {
      {InputKind::Bool, 0.0, "false"},         {InputKind::Bool, 0.5, "true"},
      {InputKind::Bool, -1, "true"},           {InputKind::Bool, NAN, "true"},
      {InputKind::Choice, 1.6, "fast"},        {InputKind::Choice, 7, "7"},
      {InputKind::Choice, -2, "slow"},         {InputKind::Choice, 0.5, "mid"},
      {InputKind::Source, 10, "sell_volume"},  {InputKind::Source, 11, "11"},
      {InputKind::Source, 3.4, "close"},       {InputKind::Color, 4278190335.0, "FF0000FF"},
      {InputKind::Color, -5, "00000000"},      {InputKind::Color, 1e30, "FFFFFFFF"},
      {InputKind::Color, NAN, "00000000"},     {InputKind::Number, 14, "14"},
      {InputKind::Number, 0.5, "0.5"},         {InputKind::Number, 0.0001, "0.0001"},
      {InputKind::Number, 1000000, "1000000"}, {InputKind::Number, 1e20, "100000000000000000000"},
      {InputKind::Number, -1.5, "-1.5"},       {InputKind::Number, NAN, "NaN"},
      {InputKind::Duration, INFINITY, "inf"},  {InputKind::Number, -INFINITY, "-inf"},
      {InputKind::Number, 1e-7, "0.0000001"},  {InputKind::Number, 0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    const InputEntry e = entry("x", c.kind, 0, 0, three);
    EXPECT_EQ(input_value_text(e, c.v), c.text) << static_cast<int>(c.kind) << " " << c.v;
  }
}

TEST(SetText, Writer) {
  InputsForm empty;
  EXPECT_EQ(inputs_to_set_text(empty), std::string(kSetHeader) + "\n");

  InputsForm f = form_of({entry("length", InputKind::Number, 0, 14), entry("source", InputKind::Source, 1, 3),
                          entry("fast", InputKind::Number, 2, 9), entry("slow", InputKind::Number, 7, 30)});
  f.values.resize(3);  // "slow" lies past the values: its default is written
  // The position in `sweeps` is that of "fast" in the entry list. The writer puts the range after
  // the value as start, step, stop and a closing Y, hence 9||5||1||20||Y.
  f.sweeps[2] = SweepRange{5, 1, 20};
  EXPECT_EQ(inputs_to_set_text(f),
            std::string(kSetHeader) + "\nlength=14\nsource=close\nfast=9||5||1||20||Y\nslow=30\n");
}

// Each case applies one text to a fresh form and checks one input's value and the summary.
TEST(SetText, ReaderCases) {
  // "length" has a maximum of 200 and no minimum, and "Stop" starts at 1, so a line that turns it
  // off visibly changes the value.
  const auto make = [] {
    InputEntry len = entry("length", InputKind::Number, 0, 14);
    len.max = 200;
    InputsForm f = form_of({len, entry("Stop", InputKind::Bool, 1, 1),
                            entry("speed", InputKind::Choice, 2, 0, {"slow", "mid", "fast"}),
                            entry("src", InputKind::Source, 3, 0), entry("col", InputKind::Color, 4, 0)});
    return f;
  };
  // Names must match in case, but option, source and yes/no words need not. A clamped line still
  // counts as applied: speed=1.5 is stored as 2 and reported, with `applied` at 1. A line that is
  // not understood leaves the value alone and is not counted. Repeated lines for one input count
  // separately and the last one wins, so length=3 then length=4 gives 4 with `applied` at 2.
  struct Case {
    const char* text;
    size_t index;
    double value;
    const char* summary;
    uint64_t applied;
  } cases[] = {
      {"", 0, 14, "", 0},
      {"# only\n; comments\n\n  \n", 0, 14, "", 0},
      {"  length = 20  \n", 0, 20, "", 1},
      {"length=20\r\n", 0, 20, "", 1},
      {"Length=20\n", 0, 14, "not in this strategy: Length", 0},
      {"Stop=off\n", 1, 0, "", 1},
      {"stop=off\n", 1, 1, "not in this strategy: stop", 0},
      {"Stop=Yes\n", 1, 1, "", 1},
      {"Stop=ON\n", 1, 1, "", 1},
      {"Stop=2\n", 1, 1, "not understood: Stop=2", 0},
      {"speed=FAST\n", 2, 2, "", 1},
      {"speed=7\n", 2, 2, "out of range, clamped: speed=7", 1},
      {"speed=1.5\n", 2, 2, "out of range, clamped: speed=1.5", 1},
      {"speed=-3\n", 2, 0, "out of range, clamped: speed=-3", 1},
      {"src=Close\n", 3, 3, "", 1},
      {"src=12\n", 3, 10, "out of range, clamped: src=12", 1},
      {"col=#FF8800\n", 4, 0xFF8800, "", 1},
      {"col=##ff8800\n", 4, 0xFF8800, "", 1},
      {"col=ff8800\n", 4, 0xFF8800, "", 1},
      {"col=+00ff8800\n", 4, 0xFF8800, "", 1},
      {"col=-1\n", 4, 0, "not understood: col=-1", 0},
      {"col=#\n", 4, 0, "not understood: col=#", 0},
      {"col=1FF8800FF\n", 4, 0, "not understood: col=1FF8800FF", 0},
      {"length=500\n", 0, 200, "out of range, clamped: length=500", 1},
      {"length=nan\n", 0, 14, "out of range, clamped: length=nan", 1},
      {"length=5.\nlength=.5\n", 0, 0.5, "", 2},
      {"length=1e2\n", 0, 100, "", 1},
      {"length=0x10\n", 0, 14, "not understood: length=0x10", 0},
      {"length\n", 0, 14, "not understood: length", 0},
      {"a=1\nb=2\nlength=500\nlength=abc\n", 0, 200,
       "not in this strategy: a, b; out of range, clamped: length=500; not understood: length=abc", 1},
      {"length=3\nlength=4\n", 0, 4, "", 2},
      {"length=3\u00a0\n\u3000length=5", 0, 5, "", 2},
  };
  for (const Case& c : cases) {
    // A new form for each case, as a value set by one text would otherwise carry over into the
    // next.
    InputsForm f = make();
    const SavedInputsReport r = inputs_apply_saved_text(f, c.text);
    EXPECT_EQ(f.values[c.index], c.value) << c.text;
    EXPECT_EQ(saved_inputs_summary(r), c.summary) << c.text;
    EXPECT_EQ(r.applied, c.applied) << c.text;
  }
  // A line without "=" is noted as its first 40 characters.
  InputsForm f = make();
  const std::string long_line(50, 'z');
  EXPECT_EQ(inputs_apply_saved_text(f, long_line).not_understood, std::vector<std::string>{std::string(40, 'z')});
}

TEST(SetText, Ranges) {
  InputsForm f = form_of({entry("fast", InputKind::Number, 0, 9)});
  inputs_apply_saved_text(f, "fast=10||5||1||20||Y\n");
  EXPECT_EQ(f.values[0], 10);
  // An assertion that stops the test, because the next line dereferences the optional range.
  ASSERT_TRUE(f.sweeps[0]);
  EXPECT_EQ(*f.sweeps[0], (SweepRange{5, 1, 20}));
  inputs_apply_saved_text(f, "fast=11||6||1||30||N\n");  // N keeps the range it had
  EXPECT_EQ(f.values[0], 11);
  EXPECT_EQ(*f.sweeps[0], (SweepRange{5, 1, 20}));
  inputs_apply_saved_text(f, "fast=12||6||x||30||y\n");  // a step that is not a number: no range, value applied
  EXPECT_EQ(f.values[0], 12);
  EXPECT_EQ(*f.sweeps[0], (SweepRange{5, 1, 20}));
  // Spaces around the fields and around the y are dropped, and a field after the Y is ignored.
  inputs_apply_saved_text(f, "fast=13|| 7 ||1||30|| y ||extra\n");
  EXPECT_EQ(*f.sweeps[0], (SweepRange{7, 1, 30}));
  f.sweeps.clear();  // a form that keeps no ranges
  // With no slot for the entry's position the range is dropped and the list is not grown, while
  // the value 14 is still applied.
  inputs_apply_saved_text(f, "fast=14||1||1||2||Y\n");
  EXPECT_EQ(f.values[0], 14);
  EXPECT_TRUE(f.sweeps.empty());
}

TEST(SetText, LineLimit) {
  InputsForm f = form_of({entry("n", InputKind::Number, 0, 0)});
  std::string text;
  // Each line sets n to its own line number, so the final value names the last line that was read:
  // 10000 shows that reading stops there and that the first lines are the ones kept.
  for (int i = 1; i <= 12000; ++i) text += "n=" + std::to_string(i) + "\n";
  const SavedInputsReport r = inputs_apply_saved_text(f, text);
  EXPECT_EQ(r.applied, 10000u);
  EXPECT_EQ(f.values[0], 10000);
}

TEST(SetText, ResetAndSharedIndex) {
  InputsForm f = form_of({entry("a", InputKind::Number, 2, 5), entry("b", InputKind::Number, 2, 7)});
  // Slots 0 and 1 belong to no entry and stay 0. Both entries share slot 2, where the later
  // default, 7, replaces 5.
  EXPECT_EQ(f.values, (std::vector<double>{0, 0, 7}));
  EXPECT_EQ(f.sweeps.size(), 2u);
  InputsForm none;
  inputs_reset_to_defaults(none);
  EXPECT_TRUE(none.values.empty() && none.sweeps.empty());
}

// Names and option names that would not read back plainly are quoted; texts
// without them are written exactly as before.
TEST(SetText, QuotedTextsRoundTrip) {
  const std::vector<std::string> odd = {"a||b",  "x=y",      "two\nlines", "#tag",       ";semi", "\"q\"",
                                        " pad ", "cr\r\nlf", "plain",      "mid\"quote", "",      "é ü"};
  std::vector<InputEntry> entries;
  for (size_t i = 0; i < odd.size(); ++i) {
    // The odd text is both the input's name and its option 1, so with the value 1 it is written on
    // both sides of the equals sign and has to survive in both places.
    entries.push_back(entry(odd[i], InputKind::Choice, i, 0, {"zero", odd[i], "two"}));
  }
  InputsForm f = form_of(entries);
  for (size_t i = 0; i < odd.size(); ++i) f.values[i] = 1;
  // Puts a range behind a quoted value, "#tag", so the reader has to find the end of the quotes
  // before it splits the fields.
  f.sweeps[3] = SweepRange{1, 0.5, 2};
  const std::string text = inputs_to_set_text(f);
  EXPECT_NE(text.find("\nplain=plain\n"), std::string::npos);
  // A quote in the middle of a text needs no quoting; a text that begins with one does.
  EXPECT_NE(text.find("\nmid\"quote=mid\"quote\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"x=y\"=\"x=y\"\n"), std::string::npos);
  // Starts from the defaults, all 0, so the values of 1 compared below can only have come from the
  // text.
  InputsForm g = form_of(entries);
  const SavedInputsReport r = inputs_apply_saved_text(g, text);
  EXPECT_EQ(saved_inputs_summary(r), "");
  EXPECT_EQ(g.values, f.values);
  EXPECT_EQ(g.sweeps, f.sweeps);
  // An unclosed quote reads as before quoting existed.
  InputsForm h = form_of({entry("s", InputKind::Choice, 0, 0, {"\"a", "b"})});
  inputs_apply_saved_text(h, "s=\"a\n");
  EXPECT_EQ(h.values[0], 0);
  inputs_apply_saved_text(h, "s=b\ns=\"a\" tail\n");
  // Text after the closing quote makes this neither a quoted text nor an option's name, so the
  // line is reported as it stands.
  EXPECT_EQ(saved_inputs_summary(inputs_apply_saved_text(h, "s=\"a\" tail\n")), "not understood: s=\"a\" tail");
}

TEST(SetText, LoadFile) {
  TempDir t("qx_set_load");
  InputEntry len = entry("length", InputKind::Number, 0, 14);
  len.max = 100;
  const auto make = [&] {
    return form_of({len, entry("fast", InputKind::Number, 1, 1), entry("slow", InputKind::Number, 2, 2)});
  };
  struct Case {
    const char* content;
    const char* status;
  } cases[] = {
      {"", "Loaded 0 values"},
      {"fast=3\n", "Loaded 1 value"},
      {"length=5\nfast=3\nslow=4\nfast_len=9\nthis line has no equals sign at all, and it goes on\n",
       "Loaded 3 values (not in this strategy: fast_len; not understood: this line has no equals sign at all, and)"},
      {"length=500\n", "Loaded 1 value (out of range, clamped: length=500)"},
  };
  for (const Case& c : cases) {
    test::write_file(t.dir / "in.set", c.content);
    InputsForm f = make();
    const LoadInputsResult r = load_inputs_file(f, t.path("in.set"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, c.status);
  }
  InputsForm f = make();
  // Taken before the three failing loads and compared after the last, so a failed load must leave
  // the values as they were.
  const std::vector<double> before = f.values;
  // Without a file name the path is the temporary folder itself, which cannot be read as a file.
  LoadInputsResult r = load_inputs_file(f, t.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "could not read the file: Is a directory");
  r = load_inputs_file(f, t.path("missing.set"));
  EXPECT_EQ(r.text, "could not read the file: No such file or directory");
  // The first line is valid by itself and 0xFF never occurs in UTF-8. The values staying as they
  // were shows that the encoding of the whole file is checked before a line is applied.
  test::write_file(t.dir / "bad.set", "length=5\n\xff\n");
  r = load_inputs_file(f, t.path("bad.set"));
  EXPECT_EQ(r.text, "could not read the file: stream did not contain valid UTF-8");
  EXPECT_EQ(f.values, before);
}

// A pipe picked in the file dialog has no end to read to: the load is refused at
// once instead of holding the window's thread until some writer closes it.
TEST(SetText, LoadFileRefusesAPipe) {
  TempDir t("qx_set_fifo");
  // Nothing here opens the pipe for writing, so a loader that opened it in the ordinary blocking
  // way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(t.path("pipe.set").c_str(), 0600), 0);
  InputsForm f = form_of({entry("fast", InputKind::Number, 0, 1)});
  const std::vector<double> before = f.values;
  const LoadInputsResult r = load_inputs_file(f, t.path("pipe.set"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "could not read the file: not a regular file");
  EXPECT_EQ(f.values, before);
}

// --- Against the Python model of the reader grammar ---

const char* kind_word(InputKind k) {
  // These words are the names under which the model is told the kinds. There is no default case,
  // so a compiler that warns about unhandled enum values can point here when a kind is added.
  switch (k) {
    case InputKind::Number:
      return "number";
    case InputKind::Bool:
      return "bool";
    case InputKind::Choice:
      return "choice";
    case InputKind::Duration:
      return "duration";
    case InputKind::Source:
      return "source";
    case InputKind::Color:
      return "color";
  }
  return "";
}

core::JsonValue num(double v) {
  // Passed as text because JSON has no NaN or infinity, and because this text reads back as the
  // same double.
  return core::JsonValue::string(input_number_text(v));
}

// Runs the model over the form and text; checks our reader gives the same.
void check_against_model(const InputsForm& start, const std::string& text, const TempDir& t) {
  using core::JsonValue;
  // The case file holds the form as it was before reading, plus the text, so both readers start
  // from the same state.
  JsonValue c = JsonValue::object();
  JsonValue entries = JsonValue::array();
  for (const InputEntry& e : start.entries) {
    JsonValue o = JsonValue::object();
    o.obj.emplace_back("name", JsonValue::string(e.name));
    o.obj.emplace_back("kind", JsonValue::string(kind_word(e.kind)));
    o.obj.emplace_back("index", JsonValue::integer(static_cast<int64_t>(e.index)));
    o.obj.emplace_back("default", num(e.default_value));
    // A null stands for a missing limit, which differs from a limit of 0.
    o.obj.emplace_back("min", e.min ? num(*e.min) : JsonValue::null());
    o.obj.emplace_back("max", e.max ? num(*e.max) : JsonValue::null());
    JsonValue opts = JsonValue::array();
    for (const auto& s : e.options) opts.arr.push_back(JsonValue::string(s));
    o.obj.emplace_back("options", std::move(opts));
    entries.arr.push_back(std::move(o));
  }
  c.obj.emplace_back("entries", std::move(entries));
  JsonValue values = JsonValue::array();
  for (double v : start.values) values.arr.push_back(num(v));
  c.obj.emplace_back("values", std::move(values));
  JsonValue sweeps = JsonValue::array();
  // One item per entry, with null for an entry without a range, so that positions still line up in
  // the model's answer.
  for (const auto& s : start.sweeps) {
    if (!s) {
      sweeps.arr.push_back(JsonValue::null());
      continue;
    }
    JsonValue a = JsonValue::array();
    for (double x : {s->start, s->step, s->stop}) a.arr.push_back(num(x));
    sweeps.arr.push_back(std::move(a));
  }
  c.obj.emplace_back("sweeps", std::move(sweeps));
  c.obj.emplace_back("text", JsonValue::string(text));
  test::write_file(t.dir / "case.json", core::json_to_string(c));

  int status = 0;
  const std::string out =
      test::run_command("/usr/bin/python3 " + test::data_path("set_model.py") + " " + t.path("case.json"), status);
  // Ends this helper only; the calling test goes on, and the random test moves to its next seed.
  ASSERT_EQ(status, 0) << out;
  const auto model = core::json_parse(out);
  ASSERT_TRUE(model);

  // Reads into a copy, leaving the caller's form unchanged.
  InputsForm ours = start;
  const SavedInputsReport r = inputs_apply_saved_text(ours, text);
  // Expects the key to be present in the model's answer and to hold a list of strings.
  const auto strings = [&](const char* key) {
    std::vector<std::string> v;
    for (const auto& x : core::json_object_get(*model, key)->arr) v.push_back(x.s);
    return v;
  };
  // Python prints these three special values in lower case; they are matched by hand, and the rest
  // goes through strtod.
  const auto py_float = [](const std::string& s) {
    if (s == "nan") return std::nan("");
    if (s == "inf") return static_cast<double>(INFINITY);
    if (s == "-inf") return -static_cast<double>(INFINITY);
    return std::strtod(s.c_str(), nullptr);
  };
  EXPECT_EQ(r.unknown_names, strings("unknown"));
  EXPECT_EQ(r.clamped, strings("clamped"));
  EXPECT_EQ(r.not_understood, strings("not_understood"));
  EXPECT_EQ(static_cast<int64_t>(r.applied), core::json_object_get(*model, "applied")->i);
  const auto& mv = core::json_object_get(*model, "values")->arr;
  ASSERT_EQ(mv.size(), ours.values.size());
  // Values are compared bit by bit, which tells -0 from 0 and lets a NaN match a NaN of the same
  // pattern. Mismatches are counted, so a wrong form gives one failure and not one per value.
  size_t differ = 0;
  for (size_t i = 0; i < mv.size(); ++i)
    differ += std::bit_cast<uint64_t>(py_float(mv[i].s)) != std::bit_cast<uint64_t>(ours.values[i]);
  EXPECT_EQ(differ, 0u);
  const auto& ms = core::json_object_get(*model, "sweeps")->arr;
  ASSERT_EQ(ms.size(), ours.sweeps.size());
  for (size_t i = 0; i < ms.size(); ++i) {
    // Both sides must agree on whether a range exists before either one is opened below.
    ASSERT_EQ(ms[i].is_null(), !ours.sweeps[i]) << i;
    if (!ours.sweeps[i]) continue;
    const double m[3] = {py_float(ms[i].arr[0].s), py_float(ms[i].arr[1].s), py_float(ms[i].arr[2].s)};
    const double o[3] = {ours.sweeps[i]->start, ours.sweeps[i]->step, ours.sweeps[i]->stop};
    // NaN is not equal to itself, so a pair of NaN bounds is accepted explicitly. Unlike the
    // values above, 0 and -0 count as equal here.
    for (int k = 0; k < 3; ++k) EXPECT_TRUE((std::isnan(m[k]) && std::isnan(o[k])) || m[k] == o[k]) << i;
  }
}

std::string random_name(std::mt19937_64& rng, size_t i) {
  static const std::vector<std::string> odd = {"a||b", "x=y", "#h", ";s", "\"q", " sp", "n\nl", "é", "\u3000w"};
  // About one name in 16 holds a separator, comment mark, quote, space or non-ASCII letter. The
  // number at the end keeps names distinct within a form, as in "x=y3" and "x=y4".
  if (rng() % 16 == 0) return odd[rng() % odd.size()] + std::to_string(i);
  return "in" + std::to_string(i);
}

// With `share_indexes`, about one entry in eight takes a random slot that may belong to another
// entry; without it, entry i owns slot i.
InputsForm random_form(std::mt19937_64& rng, size_t count, bool share_indexes) {
  std::uniform_real_distribution<double> u(-1000, 1000);
  std::vector<InputEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    // Relies on the six kinds being numbered 0 to 5.
    const auto kind = static_cast<InputKind>(rng() % 6);
    InputEntry e = entry(random_name(rng, i), kind, share_indexes && rng() % 8 == 0 ? rng() % count : i, 0);
    if (kind == InputKind::Choice) {
      // Gives 0 to 3 options, so a choice with nothing to choose from also occurs.
      const size_t n = rng() % 4;
      for (size_t k = 0; k < n; ++k)
        e.options.push_back(rng() % 5 == 0 ? "o||" + std::to_string(k) : "Opt" + std::to_string(k));
    }
    if (kind == InputKind::Number || kind == InputKind::Duration) {
      e.default_value = std::round(u(rng) * 100) / 100;
      // The limits lie inside the range of -1000 to 1000 from which values are drawn, so some
      // draws fall outside them.
      if (rng() % 3 == 0) e.min = -500;
      if (rng() % 3 == 0) e.max = 500;
    }
    entries.push_back(std::move(e));
  }
  InputsForm f = form_of(std::move(entries));
  for (size_t i = 0; i < f.entries.size(); ++i) {
    const InputEntry& e = f.entries[i];
    double v = 0;
    switch (e.kind) {
      case InputKind::Number:
      case InputKind::Duration:
        // Mixes whole numbers with fractions that need many digits to read back the same.
        v = rng() % 2 ? u(rng) : std::round(u(rng));
        break;
      case InputKind::Bool:
        v = static_cast<double>(rng() % 2);
        break;
      case InputKind::Choice:
        // The check for an empty list also avoids a remainder by zero.
        v = e.options.empty() ? 0 : static_cast<double>(rng() % e.options.size());
        break;
      case InputKind::Source:
        v = static_cast<double>(rng() % 11);
        break;
      case InputKind::Color:
        // Keeps the low 32 bits, which a double holds exactly.
        v = static_cast<double>(static_cast<uint32_t>(rng()));
        break;
    }
    // Stores a value the input accepts, since the round trip expects no line to be reported as
    // clamped. The value goes to the entry's index, but the range below goes to its position.
    f.values[e.index] = normalize_input_value(e, v);
    if (rng() % 4 == 0) f.sweeps[i] = SweepRange{u(rng), u(rng), u(rng)};
  }
  return f;
}

TEST(SetText, RoundTripAgainstModel) {
  TempDir t("qx_set_model_rt");
  std::mt19937_64 rng(7);
  // Uses no shared indexes: two entries on one slot would both write the value of whichever was
  // set last, and it might not suit the other's kind.
  const InputsForm f = random_form(rng, kMaxInputs, false);
  const std::string text = inputs_to_set_text(f);
  // Ours reads back exactly what was written.
  InputsForm g = f;
  // Lies outside what `random_form` produces, so an input the reader skipped would show up in the
  // comparison.
  for (auto& v : g.values) v = -7777;
  for (auto& s : g.sweeps) s.reset();
  // Copied before the text is applied, so that the model starts from the cleared form and not from
  // the finished one.
  InputsForm blank = g;
  const SavedInputsReport r = inputs_apply_saved_text(g, text);
  EXPECT_TRUE(r.clamped.empty());
  EXPECT_TRUE(r.not_understood.empty());
  // Also covers names: a line whose name was not recognised would lower the count.
  EXPECT_EQ(r.applied, kMaxInputs);
  EXPECT_EQ(g.sweeps, f.sweeps);
  EXPECT_EQ(g.values, f.values);
  // And the model agrees line for line.
  check_against_model(blank, text, t);
}

std::string random_line(std::mt19937_64& rng, const InputsForm& f) {
  static const std::vector<std::string> values = {
      "1",         " 2.5 ", "-3",     "+4",   ".5",        "5.",       "1e3",       "1E-2",       "inf",
      "-Infinity", "NaN",   "nan(1)", "0x1F", "true",      "OFF",      "Yes",       "2",          "#FF00",
      "##a",       "+ff",   "-1",     "#",    "123456789", "close",    "CLOSE",     "opt1",       "o||1",
      "",          "abc",   "1_0",    "１",   "1 2",       "\"opt0\"", "\"o||2\" ", "\"unclosed", "\"a\"\"b\""};
  static const std::vector<std::string> suffixes = {
      "",          "||1||2||3||Y",        "||1||2||3||y",          "||1||2||3||N", "||1||x||3||Y",
      "||1||2||3", "|| 1 ||2||3|| Y ||z", "||inf||nan||-1e400||Y", "|||"};
  // Five picks of the twenty give a comment, an empty line, a line without an equals sign or an
  // unknown name; the other fifteen address a real input.
  const size_t pick = rng() % 20;
  if (pick == 0) return "# comment";
  if (pick == 1) return "  ;x=1";
  if (pick == 2) return "";
  if (pick == 3) return "no equals here " + std::to_string(rng() % 100);
  if (pick == 4) return "unknown" + std::to_string(rng() % 10) + "=1";
  const InputEntry& e = f.entries[rng() % f.entries.size()];
  std::string name = e.name;
  // Names that would be misread bare must be quoted. About one in eight of the others is quoted as
  // well, since both spellings have to be read.
  if (name.find_first_of("=|#;\"\n ") != std::string::npos || rng() % 8 == 0) {
    std::string q = "\"";
    // A quote inside the name is doubled, so "q3 with its leading quote becomes """q3" in the
    // text.
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    name = q + "\"";
  }
  const std::string pad = rng() % 5 == 0 ? "\u00a0 " : "";
  // The optional carriage return makes a Windows line ending together with the newline the caller
  // adds.
  return pad + name + (rng() % 3 ? "=" : " = ") + values[rng() % values.size()] + suffixes[rng() % suffixes.size()] +
         (rng() % 6 == 0 ? "\r" : "");
}

TEST(SetText, RandomTextsAgainstModel) {
  TempDir t("qx_set_model_rand");
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    std::mt19937_64 rng(seed);
    // Shared slots let lines for inputs of different kinds overwrite one another, so the order in
    // which lines are applied matters too.
    const InputsForm f = random_form(rng, 64, true);
    std::string text;
    // Even if names containing a newline split some of these lines in two, the text stays below
    // the 10000 lines at which reading stops.
    for (int i = 0; i < 3000; ++i) text += random_line(rng, f) + "\n";
    check_against_model(f, text, t);
  }
}

}  // namespace
}  // namespace qx::app
