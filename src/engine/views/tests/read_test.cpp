// Reading a view of several parts: each part's newest slot, the headers of
// the parts that published merged into one, parts never published skipped.
#include "engine/views/read.hpp"

#include <gtest/gtest.h>

#include "../../runtime/tests/engine_fixture.hpp"
#include "engine/api/engine_api.hpp"

namespace qx::engine {
namespace {

SnapshotHeader header(uint64_t seq, int64_t t, int64_t first, uint32_t gaps, uint16_t flags, uint32_t speed) {
  SnapshotHeader h;
  h.view_id = 9;
  h.sequence = seq;
  h.newest_recv_ns = t;
  h.newest_exch_ns = t - 5;
  h.published_ns = t + 7;
  h.market_time_ns = t - 1;
  h.newest_change_ns = t - 2;
  h.oldest_unseen_ns = t - 100;
  h.session_first_ns = first;
  h.replay_speed = speed;
  h.gaps = gaps;
  h.flags = flags;
  return h;
}

struct Parts {
  std::vector<spsc::TripleWriter<ViewSlot>> writers;
  std::vector<spsc::TripleReader<ViewSlot>> readers;
  explicit Parts(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      auto c = spsc::triple_buffer(ViewSlot{});
      writers.push_back(std::move(c.writer));
      readers.push_back(std::move(c.reader));
    }
  }
  void publish(size_t i, const SnapshotHeader& h) {
    WatchlistSnapshot w;
    w.header = h;
    w.rows.resize(i + 1);
    writers[i].back_mut().content = std::move(w);
    writers[i].publish();
  }
};

TEST(ViewRead, PartsMergeTheirHeadersAndSkipPartsNeverPublished) {
  Parts p(3);
  ViewLatest r = view_read_latest(p.readers);
  EXPECT_FALSE(r.fresh);
  EXPECT_EQ(r.published_parts, 0u);
  ASSERT_EQ(r.slots.size(), 3u);
  for (const ViewSlot* s : r.slots) EXPECT_EQ(s->content.index(), 0u);  // Empty until the first publish
  EXPECT_EQ(r.header.sequence, 0u);

  // Part 1 stays empty; parts 0 and 2 publish.
  p.publish(0, header(3, 1'000, 400, 2, kHeaderStale, 1500));
  p.publish(2, header(5, 2'000, 300, UINT32_MAX, kHeaderGaps | kHeaderPartial, 0));
  view_read_latest(p.readers, r);
  EXPECT_TRUE(r.fresh);
  EXPECT_EQ(r.published_parts, 2u);
  EXPECT_EQ(std::get<WatchlistSnapshot>(r.slots[0]->content).rows.size(), 1u);
  EXPECT_EQ(r.slots[1]->content.index(), 0u);
  EXPECT_EQ(std::get<WatchlistSnapshot>(r.slots[2]->content).rows.size(), 3u);
  const SnapshotHeader& h = r.header;
  EXPECT_EQ(h.view_id, 9u);
  EXPECT_EQ(h.sequence, 8u);
  EXPECT_EQ(h.newest_recv_ns, 2'000);
  EXPECT_EQ(h.newest_exch_ns, 1'995);
  EXPECT_EQ(h.published_ns, 2'007);
  EXPECT_EQ(h.market_time_ns, 1'999);
  EXPECT_EQ(h.newest_change_ns, 1'998);
  EXPECT_EQ(h.oldest_unseen_ns, 0);  // two parts: several instruments
  EXPECT_EQ(h.session_first_ns, 300);
  EXPECT_EQ(h.gaps, UINT32_MAX);     // saturating sum
  EXPECT_EQ(h.replay_speed, 1500u);  // the first part's clock
  EXPECT_EQ(h.flags, kHeaderStale | kHeaderGaps | kHeaderPartial);

  // Nothing new: the same slots, not fresh. A part whose session start is
  // unknown (0) makes the merged one 0.
  view_read_latest(p.readers, r);
  EXPECT_FALSE(r.fresh);
  EXPECT_EQ(r.header.sequence, 8u);
  p.publish(1, header(1, 500, 0, 0, 0, 0));
  view_read_latest(p.readers, r);
  EXPECT_TRUE(r.fresh);
  EXPECT_EQ(r.published_parts, 3u);
  EXPECT_EQ(r.header.sequence, 9u);
  EXPECT_EQ(r.header.session_first_ns, 0);
  EXPECT_EQ(r.header.newest_recv_ns, 2'000);

  // A single part keeps its oldest unseen change.
  Parts one(1);
  one.publish(0, header(1, 50, 10, 0, 0, 0));
  EXPECT_EQ(view_read_latest(one.readers).header.oldest_unseen_ns, -50);
}

// Slots made by the requesting side are of the view's kind, their lists
// reserved; until the shard publishes into one, the part still reads as Empty
// and adds nothing to the header.
TEST(ViewRead, ReservedSlotsReadEmptyUntilTheFirstPublish) {
  for (const NeedKind kind : {NeedKind::Dom, NeedKind::Chart, NeedKind::Tape, NeedKind::Watchlist}) {
    PanelDataNeed need;
    need.kind = kind;
    need.instruments = {1};
    need.dom.rows = 20;
    spsc::TripleReader<ViewSlot> reader(view_buffer_new(need, 1));
    std::vector<spsc::TripleReader<ViewSlot>> parts;
    parts.push_back(std::move(reader));
    ViewLatest r = view_read_latest(parts);
    ASSERT_EQ(r.slots.size(), 1u);
    EXPECT_EQ(r.slots[0]->content.index(), 0u) << static_cast<int>(kind);
    EXPECT_EQ(r.published_parts, 0u) << static_cast<int>(kind);
    EXPECT_FALSE(r.fresh);
  }
  // Once published the part's own slot comes back, with its header.
  PanelDataNeed need;
  need.kind = NeedKind::Watchlist;
  need.instruments = {1, 2};
  auto buffer = view_buffer_new(need, 2);
  spsc::TripleWriter<ViewSlot> writer(buffer);
  std::vector<spsc::TripleReader<ViewSlot>> parts;
  parts.emplace_back(buffer);
  WatchlistSnapshot& w = std::get<WatchlistSnapshot>(writer.back_mut().content);
  w.header = header(1, 700, 5, 0, 0, 0);
  w.rows.resize(2);
  writer.publish();
  const ViewLatest r = view_read_latest(parts);
  EXPECT_TRUE(r.fresh);
  EXPECT_EQ(r.published_parts, 1u);
  EXPECT_EQ(std::get<WatchlistSnapshot>(r.slots[0]->content).rows.size(), 2u);
  EXPECT_EQ(r.header.newest_recv_ns, 700);
}

TEST(ViewRead, AViewOverTwoShardsReadsBothParts) {
  EngineConfig c = test::small_config(4, 2);
  c.feeds.push_back(std::make_unique<test::ScriptedFeed>("f", std::vector<uint32_t>{1, 2, 3, 4}));
  auto built = engine_build(std::move(c), test::null_log());
  ASSERT_TRUE(built) << engine_error_text(built.error());
  EngineApiHandle api(*built);
  PanelDataNeed need;
  need.kind = NeedKind::Watchlist;
  need.instruments = {1, 2, 3, 4};
  auto v = api.subscribe(need);
  ASSERT_TRUE(v) << core::api_error_text(v.error());
  ASSERT_EQ(v->parts.size(), 2u);
  const ViewLatest r = view_read_latest(v->parts);
  EXPECT_TRUE(r.fresh);
  EXPECT_EQ(r.published_parts, 2u);  // each shard published its part at the subscription
  EXPECT_EQ(r.header.view_id, v->handle);
  size_t rows = 0;
  for (const ViewSlot* s : r.slots) rows += std::get<WatchlistSnapshot>(s->content).rows.size();
  EXPECT_EQ(rows, 4u);
}

}  // namespace
}  // namespace qx::engine
