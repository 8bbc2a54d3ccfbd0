#pragma once
// The reader's end of a view: one snapshot reader per part (each shard that
// holds some of the view's instruments publishes its own part). A read takes
// each part's newest slot and folds the parts' headers into one, so a panel
// over instruments of several shards sees one set of clocks and flags.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/views/pipeline.hpp"

namespace qx::engine {

struct ViewLatest {
  // Per part, in part order: its newest slot (an Empty slot while the part
  // has never published). Valid until the next read of that part.
  std::vector<const ViewSlot*> slots;
  // The parts' headers merged: largest times, flags combined, gaps summed
  // (saturating), sequences summed so it moves whenever any part publishes;
  // view id and replay speed of the first part that published; session first
  // the smallest, 0 when any part's is 0; oldest unseen change kept only when
  // a single part has published (several parts hold several instruments).
  // Parts that never published are skipped; all zero when none did.
  SnapshotHeader header;
  uint32_t published_parts = 0;  // parts whose slot is not Empty
  bool fresh = false;            // some part had a publication not taken before
};

// Reads every part's newest slot into `out` (its list keeps its capacity, so a
// reader that reuses `out` does not allocate).
void view_read_latest(std::span<spsc::TripleReader<ViewSlot>> parts, ViewLatest& out);
ViewLatest view_read_latest(std::span<spsc::TripleReader<ViewSlot>> parts);

}  // namespace qx::engine
