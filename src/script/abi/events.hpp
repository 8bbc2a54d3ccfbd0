// The events a script reacts to in `on` blocks and the fields of the record
// each event carries. The host fills the event record (256 bytes at 0x2400 of
// module memory) by these slots before an event call: slot k is the 8-byte
// little-endian float at 0x2400 + 8k. For a touch, slot 6 holds the label's
// length and its bytes (at most 200) start at 0x2438. The checker, the lowering
// and the host all read this one table; the numbering of the kinds crosses the
// module boundary and never changes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qx::script {

inline constexpr uint32_t kEventRecordAddr = 0x2400;
inline constexpr uint32_t kEventRecordBytes = 256;
inline constexpr uint32_t kEventTextLenAddr = 0x2430;
inline constexpr uint32_t kEventTextAddr = 0x2438;
inline constexpr uint32_t kEventTextMax = 200;
static_assert(kEventTextLenAddr == kEventRecordAddr + 8 * 6);
static_assert(kEventTextAddr + kEventTextMax <= kEventRecordAddr + kEventRecordBytes);

// Which record an event carries; the session and bar events carry none.
enum class RecordKind : uint8_t {
  Trade = 0,
  AggressorOrder = 1,
  IcebergRefill = 2,
  Absorption = 3,
  BookChange = 4,
  Fill = 5,
  OrderStatus = 6,
  Touch = 7,
  Fundamental = 8,
  None = 9,
};

struct EventKindSpec {
  std::string_view name;
  std::string_view description;
  RecordKind record;
  uint8_t strategy_only;  // 1 for the strategy's own fills and orders
  uint8_t from_book;      // 1 for kinds that come from order-book data
};

inline constexpr std::array<EventKindSpec, 14> kEventKinds = {{
    {"trade", "Every print of the instrument.", RecordKind::Trade, 0, 0},
    {"sweep", "A closed aggressor order that took 2 or more prices.", RecordKind::AggressorOrder, 0, 0},
    {"market_order", "Every closed aggressor order.", RecordKind::AggressorOrder, 0, 0},
    {"iceberg", "A counted iceberg refill.", RecordKind::IcebergRefill, 0, 1},
    {"absorption", "Once per absorption episode (first update satisfying where).", RecordKind::Absorption, 0, 1},
    {"book", "Every book level change.", RecordKind::BookChange, 0, 1},
    {"fill", "A fill of this strategy's orders.", RecordKind::Fill, 1, 0},
    {"order", "A status change of this strategy's orders.", RecordKind::OrderStatus, 1, 0},
    {"session_start", "A new session starts.", RecordKind::None, 0, 0},
    {"session_end", "The session ends.", RecordKind::None, 0, 0},
    {"bar_open", "A new bar opens (reset per-bar counters here).", RecordKind::None, 0, 0},
    {"bar_close", "Right after the bar body's close.", RecordKind::None, 0, 0},
    {"touch", "A zone or ray of this script ended by touched or crossed.", RecordKind::Touch, 0, 0},
    {"event", "A fundamental event (release, decision, earnings): fires when its record becomes known.",
     RecordKind::Fundamental, 0, 0},
}};

// How a field is read: a number in its slot, a test that the slot equals a
// constant, an order tag (the slot holds the tag's position counted from 1), or
// the event's text.
enum class FieldForm : uint8_t { Plain = 0, Test = 1, Tag = 2, Text = 3 };
enum class FieldType : uint8_t { Number = 0, Bool = 1, Text = 2 };

struct FieldSpec {
  std::string_view name;
  FieldForm form;
  uint8_t slot;
  uint8_t compare;  // Test: the value the slot is compared with
  FieldType type;
  uint8_t unit;  // unit code of a number (0 none, 1 price, 3 volume, 4 count, 7 time, 8 duration, 10 money)
};

inline constexpr std::array<FieldSpec, 98> kEventFields = {{
    {"price", FieldForm::Plain, 0, 0, FieldType::Number, 1},
    {"size", FieldForm::Plain, 1, 0, FieldType::Number, 3},
    {"time", FieldForm::Plain, 2, 0, FieldType::Number, 7},
    {"side", FieldForm::Plain, 3, 0, FieldType::Number, 0},
    {"is_buy", FieldForm::Test, 3, 1, FieldType::Bool, 0},
    {"is_sell", FieldForm::Test, 3, 2, FieldType::Bool, 0},
    {"is_big", FieldForm::Plain, 4, 0, FieldType::Bool, 0},
    {"order_size", FieldForm::Plain, 5, 0, FieldType::Number, 3},
    {"levels", FieldForm::Plain, 6, 0, FieldType::Number, 4},
    {"is_sweep", FieldForm::Plain, 7, 0, FieldType::Bool, 0},
    {"resting", FieldForm::Plain, 8, 0, FieldType::Number, 3},
    {"bid", FieldForm::Plain, 9, 0, FieldType::Number, 1},
    {"ask", FieldForm::Plain, 10, 0, FieldType::Number, 1},
    {"inferred", FieldForm::Plain, 11, 0, FieldType::Bool, 0},
    {"group", FieldForm::Plain, 12, 0, FieldType::Number, 0},
    {"side", FieldForm::Plain, 0, 0, FieldType::Number, 0},
    {"is_buy", FieldForm::Test, 0, 1, FieldType::Bool, 0},
    {"is_sell", FieldForm::Test, 0, 2, FieldType::Bool, 0},
    {"from", FieldForm::Plain, 1, 0, FieldType::Number, 1},
    {"to", FieldForm::Plain, 2, 0, FieldType::Number, 1},
    {"levels", FieldForm::Plain, 3, 0, FieldType::Number, 4},
    {"size", FieldForm::Plain, 4, 0, FieldType::Number, 3},
    {"trades", FieldForm::Plain, 5, 0, FieldType::Number, 4},
    {"time", FieldForm::Plain, 6, 0, FieldType::Number, 7},
    {"end_time", FieldForm::Plain, 7, 0, FieldType::Number, 7},
    {"duration", FieldForm::Plain, 8, 0, FieldType::Number, 8},
    {"group", FieldForm::Plain, 9, 0, FieldType::Number, 0},
    {"side", FieldForm::Plain, 0, 0, FieldType::Number, 0},
    {"is_bid", FieldForm::Test, 0, 3, FieldType::Bool, 0},
    {"is_ask", FieldForm::Test, 0, 4, FieldType::Bool, 0},
    {"price", FieldForm::Plain, 1, 0, FieldType::Number, 1},
    {"refills", FieldForm::Plain, 2, 0, FieldType::Number, 4},
    {"hidden", FieldForm::Plain, 3, 0, FieldType::Number, 3},
    {"time", FieldForm::Plain, 4, 0, FieldType::Number, 7},
    {"side", FieldForm::Plain, 0, 0, FieldType::Number, 0},
    {"is_bid", FieldForm::Test, 0, 3, FieldType::Bool, 0},
    {"is_ask", FieldForm::Test, 0, 4, FieldType::Bool, 0},
    {"price", FieldForm::Plain, 1, 0, FieldType::Number, 1},
    {"volume", FieldForm::Plain, 2, 0, FieldType::Number, 3},
    {"hidden", FieldForm::Plain, 3, 0, FieldType::Number, 3},
    {"held_for", FieldForm::Plain, 4, 0, FieldType::Number, 8},
    {"trades", FieldForm::Plain, 5, 0, FieldType::Number, 4},
    {"state", FieldForm::Plain, 6, 0, FieldType::Number, 0},
    {"time", FieldForm::Plain, 7, 0, FieldType::Number, 7},
    {"start", FieldForm::Plain, 8, 0, FieldType::Number, 7},
    {"episode", FieldForm::Plain, 9, 0, FieldType::Number, 0},
    {"side", FieldForm::Plain, 0, 0, FieldType::Number, 0},
    {"is_bid", FieldForm::Test, 0, 3, FieldType::Bool, 0},
    {"is_ask", FieldForm::Test, 0, 4, FieldType::Bool, 0},
    {"price", FieldForm::Plain, 1, 0, FieldType::Number, 1},
    {"size", FieldForm::Plain, 2, 0, FieldType::Number, 3},
    {"old", FieldForm::Plain, 3, 0, FieldType::Number, 3},
    {"change", FieldForm::Plain, 4, 0, FieldType::Number, 3},
    {"pulled", FieldForm::Plain, 5, 0, FieldType::Number, 3},
    {"stacked", FieldForm::Plain, 6, 0, FieldType::Number, 3},
    {"traded", FieldForm::Plain, 7, 0, FieldType::Number, 3},
    {"distance", FieldForm::Plain, 8, 0, FieldType::Number, 4},
    {"is_best", FieldForm::Plain, 9, 0, FieldType::Bool, 0},
    {"orders", FieldForm::Plain, 10, 0, FieldType::Number, 4},
    {"time", FieldForm::Plain, 11, 0, FieldType::Number, 7},
    {"side", FieldForm::Plain, 0, 0, FieldType::Number, 0},
    {"is_buy", FieldForm::Test, 0, 1, FieldType::Bool, 0},
    {"is_sell", FieldForm::Test, 0, 2, FieldType::Bool, 0},
    {"price", FieldForm::Plain, 1, 0, FieldType::Number, 1},
    {"size", FieldForm::Plain, 2, 0, FieldType::Number, 3},
    {"fee", FieldForm::Plain, 3, 0, FieldType::Number, 10},
    {"is_maker", FieldForm::Plain, 4, 0, FieldType::Bool, 0},
    {"tag", FieldForm::Tag, 5, 0, FieldType::Text, 0},
    {"time", FieldForm::Plain, 6, 0, FieldType::Number, 7},
    {"kind", FieldForm::Plain, 0, 0, FieldType::Number, 0},
    {"tag", FieldForm::Tag, 1, 0, FieldType::Text, 0},
    {"reason", FieldForm::Plain, 2, 0, FieldType::Number, 0},
    {"side", FieldForm::Plain, 3, 0, FieldType::Number, 0},
    {"price", FieldForm::Plain, 4, 0, FieldType::Number, 1},
    {"size", FieldForm::Plain, 5, 0, FieldType::Number, 3},
    {"filled", FieldForm::Plain, 6, 0, FieldType::Number, 3},
    {"time", FieldForm::Plain, 7, 0, FieldType::Number, 7},
    {"label", FieldForm::Text, 6, 0, FieldType::Text, 0},
    {"price", FieldForm::Plain, 4, 0, FieldType::Number, 1},
    {"lo", FieldForm::Plain, 2, 0, FieldType::Number, 1},
    {"hi", FieldForm::Plain, 3, 0, FieldType::Number, 1},
    {"site", FieldForm::Plain, 0, 0, FieldType::Number, 0},
    {"kind", FieldForm::Plain, 1, 0, FieldType::Number, 0},
    {"touched", FieldForm::Test, 1, 1, FieldType::Bool, 0},
    {"crossed", FieldForm::Test, 1, 2, FieldType::Bool, 0},
    {"time", FieldForm::Plain, 5, 0, FieldType::Number, 7},
    {"kind", FieldForm::Plain, 0, 0, FieldType::Number, 0},
    {"importance", FieldForm::Plain, 1, 0, FieldType::Number, 0},
    {"time", FieldForm::Plain, 2, 0, FieldType::Number, 7},
    {"known", FieldForm::Plain, 3, 0, FieldType::Number, 7},
    {"value", FieldForm::Plain, 4, 0, FieldType::Number, 0},
    {"forecast", FieldForm::Plain, 5, 0, FieldType::Number, 0},
    {"previous", FieldForm::Plain, 6, 0, FieldType::Number, 0},
    {"surprise", FieldForm::Plain, 7, 0, FieldType::Number, 0},
    {"has_result", FieldForm::Plain, 8, 0, FieldType::Bool, 0},
    {"revision", FieldForm::Plain, 9, 0, FieldType::Number, 4},
    {"country", FieldForm::Plain, 10, 0, FieldType::Number, 0},
    {"id", FieldForm::Plain, 11, 0, FieldType::Number, 0},
}};

// Where each record kind's fields sit in kEventFields.
struct FieldRange {
  uint16_t first;
  uint16_t count;
};
inline constexpr std::array<FieldRange, 10> kRecordFields = {{
    {0, 15},
    {15, 12},
    {27, 7},
    {34, 12},
    {46, 14},
    {60, 9},
    {69, 8},
    {77, 9},
    {86, 12},
    {98, 0},
}};

// The fields of one record kind, in table order.
constexpr std::span<const FieldSpec> record_fields(RecordKind k) {
  FieldRange r = kRecordFields[static_cast<size_t>(k)];
  return std::span<const FieldSpec>(kEventFields).subspan(r.first, r.count);
}

// Every slot lies inside the record; a touch's slots stay below its label.
constexpr bool slots_fit() {
  for (const FieldSpec& f : kEventFields)
    if (8u * f.slot + 8u > kEventRecordBytes) return false;
  for (const FieldSpec& f : record_fields(RecordKind::Touch))
    if (f.form != FieldForm::Text && kEventRecordAddr + 8u * f.slot + 8u > kEventTextLenAddr) return false;
  return true;
}
static_assert(slots_fit());

// The event kinds by name. Fourteen short names: a scan is as fast as any map
// and needs no start-up, so the index is a constant every thread shares.
struct EventKindIndex {
  // The event kind of that exact name (case matters, no trimming), or null.
  constexpr const EventKindSpec* find(std::string_view name) const {
    for (const EventKindSpec& e : kEventKinds)
      if (e.name == name) return &e;
    return nullptr;
  }
};
inline constexpr EventKindIndex kEventKindIndex{};
// The one index; the same object on every call, from any thread.
constexpr const EventKindIndex& event_kind_index() {
  return kEventKindIndex;
}
// The field of that name in a record kind, or null.
constexpr const FieldSpec* event_field(RecordKind k, std::string_view name) {
  for (const FieldSpec& f : record_fields(k))
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace qx::script
