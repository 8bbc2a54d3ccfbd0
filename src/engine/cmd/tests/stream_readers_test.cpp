// Stream readers registered, filled and released on a shard.
#include "engine/cmd/stream_readers.hpp"

#include <gtest/gtest.h>

#include "../../shard/tests/fixture.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;
using test::event;

// Turns any answer into one string, so a single comparison checks both that a call was refused and
// why; the value of a success is ignored.
template <class T>
std::string text(const ApiResult<T>& r) {
  return r ? "ok" : core::api_error_text(r.error());
}

// The parameters are ordered by how often the tests set them, with depth first, while the struct
// takes depth last; check the order when adding an option.
ReaderOptions opts(uint8_t depth = 0, uint32_t interval_ms = 0, uint16_t order_mode = 0, uint8_t flags = 0,
                   uint16_t owner = 0) {
  return ReaderOptions{order_mode, owner, interval_ms, flags, depth};
}

// Sends a whole book as one snapshot: the given bids of size 10 and a single ask at 1,000. Only
// the closing event carries the end-of-batch flag, so all levels belong to one batch.
void bids(ShardState& s, uint32_t id, const std::vector<int64_t>& prices) {
  shard_apply_event(s, event(id, K::SnapshotBegin, 0, 1'000, 0, 0), 0);
  for (int64_t p : prices) shard_apply_event(s, event(id, K::BookLevel, 0, 1'000, p, 10, 0, core::kFlagSnapshot), 0);
  shard_apply_event(s, event(id, K::BookLevel, 1, 1'000, 1'000, 7, 0, core::kFlagSnapshot), 0);
  shard_apply_event(s, event(id, K::SnapshotEnd, 0, 1'000, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch), 0);
}

TEST(StreamReaders, SlotsAreTakenLowestFirstAndRefusalsChangeNothing) {
  ShardState s = test::make_shard(1, 2);
  // Instrument 9 doesn't exist either, but the missing ring is reported first.
  EXPECT_EQ(text(stream_reader_register(s, 1, opts(), nullptr, {9})), "Invalid(\"stream ring not installed\")");
  stream_ring_install(s, std::make_shared<StreamRing>(1024));
  // Instrument 1 is valid, yet one unknown id refuses the whole registration, and no slot stays
  // taken.
  EXPECT_EQ(text(stream_reader_register(s, 1, opts(), nullptr, {1, 9})), "UnknownInstrument(InstrumentId(9))");
  EXPECT_EQ(s.reader_in_use, 0u);
  // Fills all 32 slots in order, so key k sits in slot k - 1.
  for (uint64_t k = 1; k <= 32; ++k) ASSERT_EQ(text(stream_reader_register(s, k, opts(), nullptr, {1})), "ok");
  // With every slot taken, a key already in use is still reported as a duplicate; only a new key
  // gets TooManyViews.
  EXPECT_EQ(text(stream_reader_register(s, 3, opts(), nullptr, {1})), "Invalid(\"stream already registered\")");
  EXPECT_EQ(text(stream_reader_register(s, 40, opts(), nullptr, {1})), "TooManyViews");
  ASSERT_EQ(text(reader_release(s, 6, false)), "ok");  // slot 5
  ASSERT_EQ(text(stream_reader_register(s, 41, opts(), nullptr, {2})), "ok");
  EXPECT_EQ(s.reader_slots[5].reader_id, 41u);
  // The bit number in an instrument's mask is the slot index, so a reader in slot 5 sets bit 5.
  // Instrument 2 is at index 1.
  EXPECT_EQ(s.instruments[1].stream_mask, 1u << 5);
  EXPECT_EQ(text(reader_release(s, 6, false)), "UnknownView(ViewId(6))");
}

// The instrument keeps the combined kinds of its readers and the shortest interval that any of
// them asks for; both must be worked out again when a reader leaves.
TEST(StreamReaders, InterestIsTheUnionOfTheReaders) {
  ShardState s = test::make_shard(1, 1);
  stream_ring_install(s, std::make_shared<StreamRing>(64));
  InstrumentState& inst = s.instruments[0];
  ASSERT_TRUE(stream_reader_register(s, 1, opts(1, 250), nullptr, {1}));
  EXPECT_EQ(inst.stream_kinds, kInterestBook | kInterestSampled);
  EXPECT_EQ(inst.interval_ns, 250'000'000);
  ASSERT_TRUE(stream_reader_register(s, 2, opts(3, 0), nullptr, {1}));
  EXPECT_EQ(inst.stream_kinds, kInterestBook | kInterestDeepBook | kInterestSampled);
  // An interval of 0 means none was asked for, so it must not win as the smallest: 250 ms stays
  // until a reader asks for 100 ms.
  EXPECT_EQ(inst.interval_ns, 250'000'000);
  ASSERT_TRUE(stream_reader_register(s, 3, opts(0, 100), nullptr, {1}));
  EXPECT_EQ(inst.interval_ns, 100'000'000);
  ASSERT_TRUE(reader_release(s, 2, false));
  ASSERT_TRUE(reader_release(s, 3, false));
  // The deep-book bit goes with reader 2, but the book bit stays because reader 1 still needs it.
  EXPECT_EQ(inst.stream_kinds, kInterestBook | kInterestSampled);
  ASSERT_TRUE(reader_release(s, 1, false));
  EXPECT_EQ(inst.stream_kinds, 0);
  EXPECT_EQ(inst.interval_ns, 0);
  // Option bits the shard also sets are combined, never added into the next bit.
  EXPECT_EQ(reader_interest(opts(0, 5, 1, kInterestOrders | kInterestSampled)), kInterestOrders | kInterestSampled);
  // Depth 2 asks for the book and the deep book. The book bit is also in the flags and must appear
  // once, while the flag 1 passes through as given.
  EXPECT_EQ(reader_interest(opts(2, 0, 0, kInterestBook | 1)), kInterestBook | kInterestDeepBook | 1);
}

TEST(StreamReaders, ConsumerFillAsksForRoomOrFillsEveryLevel) {
  ShardState s = test::make_shard(1, 1);
  stream_ring_install(s, std::make_shared<StreamRing>(64));
  std::vector<int64_t> twelve;
  for (int k = 0; k < 12; ++k) twelve.push_back(900 - k);
  bids(s, 1, twelve);
  ASSERT_TRUE(stream_reader_register(s, 1, opts(2), nullptr, {1}));
  StreamConsumerRecord r;
  r.instrument_id = 1;
  r.level_capacity = 5;
  ASSERT_TRUE(stream_fill_reader_slot(s, 1, r));
  // The room asked for is that of the deeper side, 12 bids against one ask, not the sum of 13. The
  // call succeeds but fills in no levels, so a caller must look at this field before using them.
  EXPECT_EQ(r.levels_room_needed, 12u);
  EXPECT_TRUE(r.bids.empty() && r.asks.empty());
  // A book with a gap of 20 empty ticks is filled whole.
  ShardState g = test::make_shard(1, 1);
  stream_ring_install(g, std::make_shared<StreamRing>(64));
  bids(g, 1, {900, 899, 878, 877});
  ASSERT_TRUE(stream_reader_register(g, 1, opts(2), nullptr, {1}));
  r.level_capacity = 16;
  ASSERT_TRUE(stream_fill_reader_slot(g, 1, r));
  // The record is reused from the call that lacked room, so a fill has to reset this field.
  EXPECT_EQ(r.levels_room_needed, 0u);
  ASSERT_EQ(r.bids.size(), 4u);
  EXPECT_EQ(r.bids[0].price, 900);
  EXPECT_EQ(r.bids[3].price, 877);
  ASSERT_EQ(r.asks.size(), 1u);
  // stream_pos is the index of the next record to write, so the position handed out is that of the
  // last one written.
  EXPECT_EQ(r.ring_position, g.stream_pos - 1);
  EXPECT_EQ(r.last_event_ns, 1'000);
  r.instrument_id = 5;
  EXPECT_EQ(text(stream_fill_reader_slot(s, 1, r)), "UnknownInstrument(InstrumentId(5))");
  // The record still names unknown instrument 5, but the reader is looked up first, so its error
  // is the one returned.
  EXPECT_EQ(text(stream_fill_reader_slot(s, 2, r)), "UnknownView(ViewId(2))");
}

TEST(StreamReaders, OrdersOfOneOwnerOrOfAll) {
  ShardState s = test::make_shard(1, 1);
  stream_ring_install(s, std::make_shared<StreamRing>(64));
  bids(s, 1, {900, 899});
  // The owner number sits in the top 16 bits of the 64-bit owner field: two orders belong to owner
  // 3 and one to owner 4.
  for (uint64_t owner : {uint64_t{3} << 48, uint64_t{4} << 48, uint64_t{3} << 48}) {
    oms::OrderRequest q;
    q.qty = 1;
    q.instrument_id = 1;
    q.order_type = oms::OrderType::Limit;
    q.limit_price = 800;
    q.owner = owner;
    ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(shard_handle_order(s, oms::MsgNew{q})));
  }
  // Order mode 1 limits the reader to the orders of the given owner, here 3; mode 2 gives it the
  // orders of all owners.
  ASSERT_TRUE(stream_reader_register(s, 1, opts(0, 0, 1, 0, 3), nullptr, {1}));
  ASSERT_TRUE(stream_reader_register(s, 2, opts(0, 0, 2), nullptr, {1}));
  StreamConsumerRecord r;
  r.instrument_id = 1;
  r.order_capacity = 2;
  ASSERT_TRUE(stream_fill_reader_slot(s, 1, r));
  EXPECT_EQ(r.orders_room_needed, 3u);  // the instrument's working orders, whoever owns them
  r.order_capacity = 3;
  ASSERT_TRUE(stream_fill_reader_slot(s, 1, r));
  // Three places had to be offered although only the two orders of owner 3 are copied.
  EXPECT_EQ(r.orders.size(), 2u);
  ASSERT_TRUE(stream_fill_reader_slot(s, 2, r));
  EXPECT_EQ(r.orders.size(), 3u);
  EXPECT_EQ(r.position.working_count, 3u);
}

// The trade ids of instrument `id`'s trade records in the ring after `position`.
std::vector<int64_t> trades_after(const std::shared_ptr<StreamRing>& ring, uint64_t position, uint32_t id) {
  // The given position counts as already seen, so reading begins one after it. The loop ends at
  // the first status other than Record, which here means that the reader has caught up.
  spsc::BroadcastReader<core::StreamRecord> reader(ring, position + 1);
  std::vector<int64_t> out;
  core::StreamRecord rec;
  while (reader.read_next(rec).status == spsc::BroadcastStatus::Record)
    if (rec.instrument == id && rec.kind == static_cast<uint8_t>(StreamRecordKind::Trade))
      out.push_back(record_word(rec, 8));
  return out;
}

// A reader filled while a ring is inside a batch (a batch longer than one
// drain, as a deep book snapshot is) gets the ring position of every record
// already written: a record of the batch's earlier events, which its snapshot
// holds, never reaches the ring after that position to be counted twice.
TEST(StreamReaders, AFillInsideAnOpenBatchAnswersThePositionOfEveryRecordBeforeIt) {
  // Records may still be pending when the fill comes, or may have been written by the end of
  // another ring's batch. The answer must be right in both cases.
  for (const bool other_ring_closes : {false, true}) {
    SCOPED_TRACE(other_ring_closes ? "another ring's batch ends in between" : "one ring");
    ShardState s = test::make_shard(2, 2);  // instrument 1 on ring 0, 2 on ring 1
    auto ring = std::make_shared<StreamRing>(1024);
    stream_ring_install(s, ring);
    ASSERT_TRUE(stream_reader_register(s, 1, opts(0, 0, 0, kStreamTrades), nullptr, {1, 2}));
    shard_apply_event(s, event(1, K::Trade, 1, 5'000, 100, 2, 1), 0);  // ring 0's batch stays open
    if (other_ring_closes) shard_apply_event(s, event(2, K::Trade, 1, 5'000, 300, 1, 7, core::kFlagEndOfBatch), 1);
    StreamConsumerRecord r;
    r.instrument_id = 1;
    ASSERT_TRUE(stream_fill_reader_slot(s, 1, r));
    EXPECT_EQ(r.last_trade_price, 100);  // the snapshot holds trade 1
    shard_apply_event(s, event(1, K::Trade, 1, 6'000, 101, 2, 2, core::kFlagEndOfBatch), 0);
    // Trade 1 is already in the snapshot, so only trade 2 may follow the position. Seeing 1 here
    // would mean that a consumer counts it twice.
    EXPECT_EQ(trades_after(ring, r.ring_position, 1), std::vector<int64_t>{2});
    // A reader that registers inside the batch starts after the records written before it.
    shard_apply_event(s, event(1, K::Trade, 1, 7'000, 102, 2, 3), 0);
    auto start = stream_reader_register(s, 2, opts(0, 0, 0, kStreamTrades), nullptr, {1});
    ASSERT_TRUE(start);
    shard_apply_event(s, event(1, K::Trade, 1, 8'000, 103, 2, 4, core::kFlagEndOfBatch), 0);
    // next_index is the first record the new reader will read, and trades_after adds one to its
    // argument, hence the subtraction. Trade 3 came before the registration and is left out.
    EXPECT_EQ(trades_after(ring, start->next_index - 1, 1), std::vector<int64_t>{4});
  }
}

// A batch with more records than the pending list holds is flushed as it
// goes, never growing the list; only its last record carries the end mark.
TEST(StreamReaders, ABatchLongerThanThePendingListIsFlushedAsItGoes) {
  ShardState s = test::make_shard(1, 1);
  // The reader below starts only after the last event, so the ring must hold the records of the
  // whole batch at once.
  auto ring = std::make_shared<StreamRing>(1 << 14);
  stream_ring_install(s, ring);
  ASSERT_TRUE(stream_reader_register(s, 1, opts(0, 0, 0, kStreamTrades), nullptr, {1}));
  // Enough trades to fill the pending list twice and leave a rest for the flush at the end of the
  // batch.
  const size_t n = 2 * kPendingRecordsCapacity + 10;
  for (size_t k = 1; k <= n; ++k) {
    shard_apply_event(s, event(1, K::Trade, 1, 5'000, 100, 1, k, k == n ? core::kFlagEndOfBatch : 0), 0);
    // Checked after each event, since a list that grew in mid-batch could be empty again at the
    // end.
    ASSERT_LE(s.pending_records.size(), kPendingRecordsCapacity);
    ASSERT_EQ(s.pending_records.capacity(), kPendingRecordsCapacity) << "the list grew at record " << k;
  }
  EXPECT_TRUE(s.pending_records.empty());
  spsc::BroadcastReader<core::StreamRecord> reader(ring, 1);
  core::StreamRecord rec;
  std::vector<size_t> marked;
  size_t count = 0, trades = 0;
  while (reader.read_next(rec).status == spsc::BroadcastStatus::Record) {
    ++count;
    trades += rec.kind == static_cast<uint8_t>(StreamRecordKind::Trade);
    if (rec.flags & core::kStreamFlagEndOfBatch) marked.push_back(count);
  }
  EXPECT_EQ(trades, n);
  // Records other than trades are counted too, so the single mark is compared with the position of
  // the last record of any kind, not with n.
  EXPECT_EQ(marked, std::vector<size_t>{count});
}

// An instrument whose last record of a batch went out with another ring's
// flush gets its end mark on a fresh book-top record, also for a reader of
// trades only, which keeps no book summary.
TEST(StreamReaders, AnEndMarkAfterTheLastRecordWasFlushedComesOnABookTopRecord) {
  ShardState s = test::make_shard(2, 2);
  auto ring = std::make_shared<StreamRing>(1024);
  stream_ring_install(s, ring);
  ASSERT_TRUE(stream_reader_register(s, 1, opts(0, 0, 0, kStreamTrades), nullptr, {1, 2}));
  shard_apply_event(s, event(1, K::Trade, 1, 5'000, 100, 2, 1), 0);
  // The end of ring 1's batch flushes the whole pending list, including the trade of instrument 1.
  // That one goes out unmarked because ring 0's batch is still open.
  shard_apply_event(s, event(2, K::Trade, 1, 5'000, 300, 1, 7, core::kFlagEndOfBatch), 1);
  EXPECT_TRUE(s.pending_records.empty());
  // The shard has no instrument 9, so this event adds no trade and serves only to end the batch.
  shard_apply_event(s, event(9, K::Trade, 1, 6'000, 0, 0, 0, core::kFlagEndOfBatch), 0);  // closes ring 0's batch
  spsc::BroadcastReader<core::StreamRecord> reader(ring, 1);
  core::StreamRecord rec;
  std::vector<std::pair<uint32_t, uint8_t>> got;  // (instrument, kind) of each record
  std::vector<bool> final;
  const auto trade = static_cast<uint8_t>(StreamRecordKind::Trade);
  const auto top = static_cast<uint8_t>(StreamRecordKind::BookTop);
  while (reader.read_next(rec).status == spsc::BroadcastStatus::Record) {
    if (rec.kind != trade && rec.kind != top) continue;  // the session records of a first event
    got.emplace_back(rec.instrument, rec.kind);
    final.push_back(rec.flags & core::kStreamFlagEndOfBatch);
  }
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint8_t>>{{1, trade}, {2, trade}, {1, top}}));
  // Instrument 1's trade left without a mark and can't be changed in the ring, so the added
  // book-top record carries it.
  EXPECT_EQ(final, (std::vector<bool>{false, true, true}));
}

TEST(StreamReaders, ReleaseRefusesParkedFillsAndHandsTheRingBack) {
  ShardState s = test::make_shard(1, 2);
  auto ring = std::make_shared<StreamRing>(64);
  RegisterReaderCommand reg;
  reg.key = 7;
  reg.ring = ring;
  reg.options = opts(0, 0, 0, 1);  // trades
  reg.reply = reply_new<ApiResult<Registration>>();
  reg.instruments = {1};
  // Keeps a handle on the reply, because the command is moved into the shard on the next line.
  auto reg_reply = reg.reply;
  shard_exec_local(s, std::make_unique<RegisterReaderCommand>(std::move(reg)));
  {
    std::lock_guard g(reg_reply->lock);
    ASSERT_TRUE(reg_reply->answer && reg_reply->answer->has_value());
    EXPECT_EQ((*reg_reply->answer)->start.ring, ring);
  }
  FillConsumersCommand batch;
  batch.key = 7;
  batch.reply = reply_new<ApiResult<std::vector<StreamConsumerRecord>>>();
  batch.records.resize(2);
  batch.records[0].instrument_id = 1;
  batch.records[1].instrument_id = 2;
  auto batch_reply = batch.reply;
  // The fill waits in the query queue, so the release below meets a request that still depends on
  // the reader.
  batch.execute(s);  // parked, not yet run
  ASSERT_EQ(s.query_queue.size(), 1u);
  shard_apply_event(s, event(1, K::Trade, 1, 5'000, 100, 2, 1, core::kFlagEndOfBatch), 0);
  // Taken after the trade, to compare later with the write position of the ring handed back.
  const uint64_t written = s.stream_pos - 1;
  EXPECT_GT(written, 0u);
  ReleaseReaderCommand rel;
  rel.hand_back = 1;
  rel.key = 7;
  rel.reply = reply_new<ApiResult<std::shared_ptr<StreamRing>>>();
  auto rel_reply = rel.reply;
  shard_exec_local(s, std::make_unique<ReleaseReaderCommand>(std::move(rel)));
  {
    std::lock_guard g(batch_reply->lock);
    ASSERT_TRUE(batch_reply->answer);
    // The parked fill gets an answer instead of being dropped; otherwise its requester would wait
    // for a reader that is gone.
    EXPECT_EQ(text(*batch_reply->answer), "UnknownView(ViewId(7))");
  }
  std::lock_guard g(rel_reply->lock);
  ASSERT_TRUE(rel_reply->answer && rel_reply->answer->has_value());
  EXPECT_EQ(**rel_reply->answer, ring);
  // The ring comes back with its write position at the last record, so whoever takes it next can
  // go on from there.
  EXPECT_EQ(ring->write_pos.load(), written);
  EXPECT_FALSE(s.stream_ring);
  EXPECT_TRUE(s.query_queue.empty());
}

// The registration also carries fills. Nobody would release a reader whose requester has left, so
// the command has to undo its own registration.
TEST(StreamReaders, RegistrationFillWhoseRequesterGaveUpReleasesTheReader) {
  ShardState s = test::make_shard(1, 1);
  RegisterReaderCommand reg;
  reg.key = 4;
  reg.ring = std::make_shared<StreamRing>(64);
  reg.reply = reply_new<ApiResult<Registration>>();
  reg.instruments = {1};
  reg.records.resize(3);
  for (auto& r : reg.records) r.instrument_id = 1;
  // A wait of zero gives up at once. It must come before the command runs, so that the command
  // finds the requester gone when it answers.
  EXPECT_FALSE(reg.reply->wait_for(std::chrono::nanoseconds(0)));
  shard_exec_local(s, std::make_unique<RegisterReaderCommand>(std::move(reg)));
  EXPECT_EQ(s.reader_in_use, 0u);
  EXPECT_EQ(s.instruments[0].stream_mask, 0u);
}

}  // namespace
}  // namespace qx::engine
