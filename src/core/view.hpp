#pragma once
// Views: the reader's end of one engine output that the UI, alerts, the
// strategy tester and tools poll.
//
// For each part of a view the engine publishes a `ViewSnapshot` (one 512-byte
// triple-buffer slot) and notifies the view's WakeSignal; `view_read_latest`
// returns the single part's newest slot (no copy) or, for several parts, a
// snapshot combined from all of them: headers are folded word by word, kind 3
// merges its newest-first records, kind 4 concatenates and sorts by
// instrument, every other kind copies the first non-empty part.
//
// What each kind's fields and list records mean belongs to the engine's view
// pipelines; this header fixes the framing, the clock words and the combining.
// A snapshot owns its lists and keeps their capacity from one publication to
// the next, so a warm pipeline fills them without allocating.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/api.hpp"
#include "core/icemarks.hpp"
#include "core/stream.hpp"
#include "spsc/triple.hpp"
#include "spsc/wake.hpp"

namespace qx::core {

// The header every kind carries. Words are filled by the engine; the reader
// relies on word 4 (publication wall-clock time, ns since 1970 UTC), word 5
// (the view's market clock then, replay-aware), word 9a (clock speed in
// thousandths, 1000 = real time), word 2 (base of the publication latency) and
// word 6 (newest series time).
struct ViewHeader {
  uint64_t words[9] = {};
  uint32_t word9a = 0;
  uint32_t word9b = 0;  // a count; summed (saturating) when parts combine
  uint16_t word10 = 0;  // flags; OR-ed when parts combine
};

// The market time now, extrapolated from a header: word 5 + (wall_now −
// word 4) × word 9a / 1000, a negative elapsed time counting as 0, saturating.
int64_t view_market_now(const ViewHeader& h, int64_t wall_now_ns);

// List records of the kinds; their fields are the pipelines'.
using ViewWords = std::vector<uint64_t>;
struct ViewEntry {  // kind 3 entries: 16 bytes
  uint64_t a = 0;
  uint64_t b = 0;
};
struct ViewTimedRecord {  // kind 3 records, newest first
  int64_t word0 = 0;
  int64_t time = 0;  // second 64-bit field: the merge order
  int64_t word2 = 0;
  uint32_t tie_break = 0;  // equal times: the smaller first
  uint32_t word3 = 0;
};
static_assert(sizeof(ViewTimedRecord) == 32);
struct ViewItem {  // kind 2: an item that owns a list
  std::array<uint64_t, 4> fields{};
  ViewWords list;
};
struct ViewBar {  // kind 7: a bar that owns four lists
  std::array<int64_t, 8> fields{};
  ViewWords lists[4];
};

struct ViewEmpty {};
struct ViewKind1 {  // the order-book view
  ViewHeader header;
  uint64_t flags = 0;
  uint32_t price_scale = 0;
  std::vector<IcebergUpdate> icebergs;
  ViewWords lists[4];
  std::array<uint64_t, 8> fields{};
};
struct ViewKind2 {
  ViewHeader header;
  std::vector<ViewItem> items;
  ViewWords lists[3];
  std::array<uint64_t, 8> fields{};
};
struct ViewKind3 {
  ViewHeader header;
  std::vector<ViewEntry> entries;
  std::vector<ViewTimedRecord> records;  // newest first
  double totals[6] = {};
  uint64_t extra[2] = {};  // taken from the last part when combined
  uint32_t record_capacity = 0;
};
struct ViewKind4 {
  ViewHeader header;
  std::vector<StreamRecord> records;  // each names its instrument
  std::array<uint64_t, 8> fields{};
};
struct ViewKind5 {
  ViewHeader header;
  ViewWords lists[4];
  std::array<uint64_t, 8> fields{};
};
struct ViewKind6 {
  ViewHeader header;
  ViewWords lists[3];
  std::array<uint64_t, 8> fields{};
};
struct ViewKind7 {  // the chart view
  ViewHeader header;
  std::vector<ViewBar> bars;
  std::array<uint64_t, 8> fields{};
};
struct ViewKind8 {
  ViewHeader header;
  ViewWords list;
  std::array<uint64_t, 8> fields{};
};
struct ViewKind9 {
  ViewHeader header;
  std::array<uint64_t, 16> fields{};
};

// The ten variants in their fixed order: index 0 is Empty, 1..9 the kinds.
using ViewContent = std::variant<ViewEmpty, ViewKind1, ViewKind2, ViewKind3, ViewKind4, ViewKind5, ViewKind6, ViewKind7,
                                 ViewKind8, ViewKind9>;

// One triple-buffer slot of a view part.
struct ViewSnapshot {
  ViewContent content;
  uint64_t stamp = 0;  // the writer's publish counter, stored when published
};
static_assert(sizeof(ViewSnapshot) <= 512, "a view snapshot fills one 512-byte slot");

// The kind (0 = empty, 1..9) and the header (nullptr when empty).
inline uint8_t view_kind(const ViewSnapshot& s) {
  return static_cast<uint8_t>(s.content.index());
}
const ViewHeader* view_header(const ViewSnapshot& s);
ViewHeader* view_header(ViewSnapshot& s);

using ViewPart = spsc::TripleReader<ViewSnapshot>;

struct View {
  ViewSnapshot combined;  // used when the view has two or more parts
  std::vector<ViewPart> parts;
  std::shared_ptr<spsc::WakeSignal> signal;
  ViewId id;
  uint64_t frame = 0;  // reads at which some part was fresh
};

inline constexpr size_t kViewMaxParts = 64;

// A view over 1 to 64 parts; any other count ends the program with
// "a view has 1..=64 parts".
View view_new(ViewId id, std::vector<ViewPart> parts, std::shared_ptr<spsc::WakeSignal> signal);

// What view_read_latest returns: the snapshot to show now (valid until the
// next call on the same view) and whether anything changed since the last call.
struct ViewRead {
  const ViewSnapshot* snapshot;
  bool fresh;
};
ViewRead view_read_latest(View& view);

// Part iteration used by combining: the index of the n-th (0-based) non-empty
// part from `from`, or parts.size() when there is none.
size_t view_skip_nonempty(View& view, size_t from, size_t n);
// The header of the next non-empty part at or after `from`, or nullptr.
const ViewHeader* view_next_header(View& view, size_t from);

// Output series of an indicator or script instance, filled point by point.
struct SeriesPoint {
  int64_t time = 0;
  double value = 0;
};
struct OutputSeries {
  std::vector<SeriesPoint> points;  // in the order they were put
  std::string title;                // descriptive fields start empty
  uint32_t color = 0;
  uint8_t style = 0;
  uint8_t pane = 0;
  uint32_t id = 0;
  uint32_t aux32 = 0;
  uint16_t aux16 = 0;
};
struct SeriesList {
  std::vector<OutputSeries> series;
};

// Appends (t, v) to series `id` (created at the end when missing); a point at
// the same time as the series' last point replaces its value.
void series_list_put_point(SeriesList& list, uint32_t id, int64_t t, double v);

}  // namespace qx::core
