#include "engine/views/read.hpp"

#include <algorithm>

namespace qx::engine {

namespace {

void fold(SnapshotHeader& acc, const SnapshotHeader& h) {
  acc.sequence = acc.sequence > UINT64_MAX - h.sequence ? UINT64_MAX : acc.sequence + h.sequence;
  acc.newest_recv_ns = std::max(acc.newest_recv_ns, h.newest_recv_ns);
  acc.newest_exch_ns = std::max(acc.newest_exch_ns, h.newest_exch_ns);
  acc.published_ns = std::max(acc.published_ns, h.published_ns);
  acc.market_time_ns = std::max(acc.market_time_ns, h.market_time_ns);
  acc.newest_change_ns = std::max(acc.newest_change_ns, h.newest_change_ns);
  acc.oldest_unseen_ns = 0;
  acc.session_first_ns =
      acc.session_first_ns == 0 || h.session_first_ns == 0 ? 0 : std::min(acc.session_first_ns, h.session_first_ns);
  const uint64_t gaps = uint64_t{acc.gaps} + h.gaps;
  acc.gaps = gaps > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(gaps);
  acc.flags |= h.flags;
}

}  // namespace

void view_read_latest(std::span<spsc::TripleReader<ViewSlot>> parts, ViewLatest& out) {
  // The requesting side makes a part's slots of the view's kind with their
  // lists reserved; until the shard has published into one (its stamp is set
  // by the publish), the reader gets this Empty slot instead, so a panel never
  // takes those blank reservations for the view's first data.
  static const ViewSlot kNeverPublished{};
  out.slots.clear();
  out.header = SnapshotHeader{};
  out.published_parts = 0;
  out.fresh = false;
  for (spsc::TripleReader<ViewSlot>& p : parts) {
    out.fresh |= p.refresh();
    const ViewSlot& slot = p.front().stamp == 0 ? kNeverPublished : p.front();
    out.slots.push_back(&slot);
    const SnapshotHeader* h = slot_header(slot);
    if (h == nullptr) continue;  // never published
    if (out.published_parts++ == 0)
      out.header = *h;
    else
      fold(out.header, *h);
  }
}

ViewLatest view_read_latest(std::span<spsc::TripleReader<ViewSlot>> parts) {
  ViewLatest out;
  out.slots.reserve(parts.size());
  view_read_latest(parts, out);
  return out;
}

}  // namespace qx::engine
