// The language's fixed tables: counts, lookups, and agreement with the kernel
// table, the bar-context record and the event record.
#include <gtest/gtest.h>

#include <set>

#include "script/abi/ctx.hpp"
#include "script/abi/events.hpp"
#include "script/kernels/kernel_table.hpp"
#include "script/sema/tables/tables.hpp"

namespace qx::script {
namespace {

// Pins the language's fixed tables: their sizes, the position of chosen rows, and how lookups
// behave for exact, dotted, empty and misspelt names. The tests share no state; each reads the
// constant tables through the lookup functions and compares the results with numbers written here
// by hand. Later tests walk whole tables to prove that names and offsets are unique and that
// functions, bar values and kernels refer to each other consistently. Adding a row therefore means
// updating the counts and positions as well.
TEST(Tables, BuiltinLookups) {
  ASSERT_EQ(builtin_table().size(), 132u);
  const BuiltinSpec* log = builtin_by_name("log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->kind, BuiltinKind::MathFn);
  // Subtracting the table's start turns the returned pointer into a row number. Two rows are named
  // log: the lookup by name must give the math function at 54, not the output call at 77.
  EXPECT_EQ(log - builtin_table().data(), 54);
  EXPECT_EQ(builtin_table()[77].kind, BuiltinKind::OutputCall);
  EXPECT_EQ(builtin_table()[77].name, "log");

  const BuiltinSpec* next = builtin_by_member("events", "next");
  const BuiltinSpec* at = builtin_by_member("event", "at");
  ASSERT_TRUE(next && at);
  EXPECT_NE(next, at);
  EXPECT_EQ(builtin_by_member("book", "wall"), &builtin_table()[116]);
  // An empty member finds nothing, whether the first word is a group or a plain function.
  EXPECT_EQ(builtin_by_member("book", ""), nullptr);
  EXPECT_EQ(builtin_by_member("sma", ""), nullptr);
  EXPECT_EQ(builtin_by_name("true_range"), nullptr);
  EXPECT_EQ(builtin_by_name("obv"), nullptr);
  EXPECT_EQ(builtin_by_name("book.wall"), &builtin_table()[116]);

  const BuiltinSpec* higher = builtin_by_name("higher");
  ASSERT_NE(higher, nullptr);
  EXPECT_EQ(higher->kind, BuiltinKind::Later);
  EXPECT_STREQ(higher->note, "comes in a later version");
  EXPECT_EQ(higher->example, "");

  // Rows per kind and per namespace, as the language fixes them.
  size_t per_kind[13] = {};
  std::map<std::string_view, int> per_ns;
  for (const BuiltinSpec& b : builtin_table()) {
    // The kind is used as an index, so a kind numbered 13 or more would write past the array.
    per_kind[static_cast<size_t>(b.kind)]++;
    size_t dot = b.name.find('.');
    if (dot != std::string_view::npos) per_ns[b.name.substr(0, dot)]++;
    EXPECT_EQ(b.note != nullptr, b.kind == BuiltinKind::Later) << b.name;
  }
  // The counts add up to 132, the table size checked above, so a new row changes both that total
  // and one entry here.
  const size_t want[13] = {44, 17, 3, 1, 2, 5, 6, 10, 5, 22, 11, 3, 3};
  for (int k = 0; k < 13; k++) EXPECT_EQ(per_kind[k], want[k]) << k;
  std::map<std::string_view, int> want_ns = {{"book", 14},   {"footprint", 9}, {"session", 6},
                                             {"recent", 10}, {"events", 1},    {"event", 1}};
  EXPECT_EQ(per_ns, want_ns);
}

TEST(Tables, EveryIndicatorFunctionHasItsKernel) {
  std::set<std::string_view> builtin_kernels;
  for (const BuiltinSpec& b : builtin_table())
    if (b.kind == BuiltinKind::KernelFn) {
      EXPECT_NE(kernel_lookup(b.name), nullptr) << b.name;
      builtin_kernels.insert(b.name);
    }
  // The two kernels no function names are reached as bar values.
  for (const KernelSpec& k : kernel_table()) {
    // Kernels already matched to a function are skipped; what is left must be found as a bar value
    // that names the same kernel.
    if (builtin_kernels.count(k.name)) continue;
    const BuiltinVar* v = builtin_var_lookup(k.name);
    ASSERT_NE(v, nullptr) << k.name;
    EXPECT_EQ(v->source, 7u);
    EXPECT_EQ(v->kernel, k.name);
  }
}

TEST(Tables, NamedConstants) {
  ASSERT_EQ(named_constants().size(), 69u);
  std::set<std::string_view> names;
  for (const NamedConst& c : named_constants()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
  const NamedConst* teal = named_const_lookup("teal");
  ASSERT_NE(teal, nullptr);
  // Colours are stored as alpha, blue, green, red: 0xFF7B8900 is opaque #00897B.
  EXPECT_EQ(teal->color, 0xFF7B8900u);
  EXPECT_EQ(named_const_lookup("canceled")->number, 3.0);
  const NamedConst* keep = named_const_lookup("keep");
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(keep->option_group, 10);
  EXPECT_EQ(option_value_lookup(7, "bar_close"), 2);
  // Option values count within their group, so one word can be looked up in several groups, as
  // exit is in 9 and 10.
  EXPECT_EQ(option_value_lookup(8, "both"), 3);
  EXPECT_EQ(option_value_lookup(10, "exit"), 2);
  EXPECT_EQ(option_value_lookup(9, "exit"), 2);
  EXPECT_EQ(option_value_lookup(8, "short"), 2);
  EXPECT_EQ(option_value_lookup(3, "line"), std::nullopt);
  EXPECT_EQ(side_constant_value("both"), 5);
  EXPECT_EQ(side_constant_value("Buy"), std::nullopt);
  EXPECT_EQ(side_constant_value("side.buy"), std::nullopt);
}

TEST(Tables, BarValuesMatchTheContextRecord) {
  ASSERT_EQ(builtin_vars().size(), 109u);
  std::set<uint32_t> offsets;
  size_t strategy_only = 0;
  for (const BuiltinVar& v : builtin_vars()) {
    // Comparing addresses also catches duplicate names: two rows with one name would both resolve
    // to the same row, and one of them would fail.
    EXPECT_EQ(builtin_var_lookup(v.name), &v);
    strategy_only += v.strategies_only;
    // Only source 0 is held to the rules below: offsets on 8-byte steps, inside the record and
    // used once.
    if (v.source != 0) continue;
    EXPECT_EQ(v.offset % 8, 0u) << v.name;
    EXPECT_LE(v.offset + 8, ctx::kRecordBytes) << v.name;
    EXPECT_TRUE(offsets.insert(v.offset).second) << v.name << " shares an offset";
  }
  EXPECT_EQ(strategy_only, 19u);
  // A few rows against the record layout written out by hand.
  struct Row {
    const char* name;
    uint32_t offset;
  } rows[] = {{"open", 128},    {"close", 152},     {"bar_number", 16},       {"session.vwap", 416},
              {"book.ok", 624}, {"tick_size", 832}, {"event.surprise", 1016}, {"is_armed", 816}};
  for (const Row& r : rows) EXPECT_EQ(builtin_var_lookup(r.name)->offset, r.offset) << r.name;
  // Offset 4 is no multiple of 8, so this row can pass the loop above only because its source is
  // not 0.
  EXPECT_EQ(builtin_var_lookup("is_realtime")->offset, 4u);
  EXPECT_EQ(builtin_var_lookup("session.vwap")->unit, 1);
  EXPECT_EQ(builtin_var_lookup("position.size")->strategies_only, 1);
  EXPECT_EQ(builtin_var_lookup("sesion.vwap"), nullptr);
}

TEST(Tables, KindAndUnitNames) {
  EXPECT_EQ(kind_name(ValueKind::Unknown), "?");
  EXPECT_EQ(kind_name(ValueKind::Na), "na");
  EXPECT_EQ(kind_name(ValueKind::Item, 1), "a stacked-imbalance run");
  // A number outside the named kinds must still give a printable word.
  EXPECT_EQ(kind_name(static_cast<ValueKind>(40)), "na");
  EXPECT_EQ(unit_name(8), "duration");
  EXPECT_EQ(unit_name(11), "none");
}

TEST(Tables, EventKindsAndFields) {
  const EventKindSpec* bc = event_kind_index().find("bar_close");
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->record, RecordKind::None);
  // The sum is zero only when both flags are off.
  EXPECT_EQ(bc->strategy_only + bc->from_book, 0);
  EXPECT_EQ(event_kind_index().find("fill")->strategy_only, 1);
  EXPECT_EQ(event_kind_index().find("book")->from_book, 1);
  EXPECT_EQ(event_kind_index().find("Trade"), nullptr);
  EXPECT_EQ(event_kind_index().find("trades"), nullptr);

  EXPECT_EQ(record_fields(RecordKind::None).size(), 0u);
  const FieldSpec* dur = event_field(RecordKind::AggressorOrder, "duration");
  ASSERT_NE(dur, nullptr);
  EXPECT_EQ(dur->slot, 8);
  EXPECT_EQ(dur->unit, 8);
  const FieldSpec* episode = event_field(RecordKind::Absorption, "episode");
  ASSERT_NE(episode, nullptr);
  EXPECT_EQ(episode->slot, 9);
  const FieldSpec* is_ask = event_field(RecordKind::BookChange, "is_ask");
  ASSERT_NE(is_ask, nullptr);
  EXPECT_EQ(is_ask->form, FieldForm::Test);
  EXPECT_EQ(is_ask->compare, 4);
  EXPECT_EQ(event_field(RecordKind::Fill, "tag")->form, FieldForm::Tag);
  EXPECT_EQ(event_field(RecordKind::Touch, "label")->form, FieldForm::Text);
  // No two fields of one record share a name; plain fields of a record never share a slot.
  for (size_t k = 0; k < 10; k++) {
    std::set<std::string_view> names;
    std::set<uint8_t> slots;
    for (const FieldSpec& f : record_fields(static_cast<RecordKind>(k))) {
      EXPECT_TRUE(names.insert(f.name).second) << f.name;
      // Slots are compared for plain fields only; a field of another form may read a slot that a
      // plain field also uses.
      if (f.form == FieldForm::Plain) {
        EXPECT_TRUE(slots.insert(f.slot).second) << f.name;
      }
    }
  }
}

}  // namespace
}  // namespace qx::script
