// Safety limits and posted positions on a shard.
#include "engine/cmd/orders.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "../../shard/tests/fixture.hpp"
#include "engine/cmd/stream_readers.hpp"
#include "engine/shard/stream.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;

std::vector<core::StreamRecord> read_all(core::StreamReader& r) {
  std::vector<core::StreamRecord> out;
  core::StreamRecord rec;
  while (r.read_next(rec).status == spsc::BroadcastStatus::Record) out.push_back(rec);
  return out;
}

void book(ShardState& s, uint32_t id) {
  shard_apply_event(s, test::event(id, K::SnapshotBegin, 0, 1'000, 0, 0), 0);
  shard_apply_event(s, test::event(id, K::BookLevel, 0, 1'000, 499, 10, 0, core::kFlagSnapshot), 0);
  shard_apply_event(s, test::event(id, K::BookLevel, 1, 1'000, 501, 10, 0, core::kFlagSnapshot), 0);
  shard_apply_event(s, test::event(id, K::SnapshotEnd, 0, 1'000, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch),
                    0);
}

oms::OmsReply buy(ShardState& s, uint32_t id, int64_t qty) {
  oms::OrderRequest q;
  q.qty = qty;
  q.instrument_id = id;
  q.side = oms::Side::Buy;
  return shard_handle_order(s, oms::MsgNew{q});
}

TEST(PostedPositions, OneRecordPerInstrumentWhoseReadersFollowOrders) {
  ShardState s = test::make_shard(1, 3);
  for (uint32_t id : {1u, 2u, 3u}) book(s, id);
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(buy(s, 2, 3)));
  auto ring = std::make_shared<StreamRing>(1024);
  stream_ring_install(s, ring);
  // Without readers nothing is written.
  shard_exec_local(s, std::make_unique<PostPositionsCommand>(reply_new<bool>()));
  EXPECT_EQ(ring->write_pos.load(), 0u);
  ASSERT_TRUE(stream_reader_register(s, 1, ReaderOptions{2, 0, 0, 0, 0}, nullptr, {1, 2}));
  ASSERT_TRUE(stream_reader_register(s, 2, ReaderOptions{0, 0, 0, 0, 1}, nullptr, {3}));
  core::StreamReader reader(ring, s.stream_pos);
  auto done = reply_new<bool>();
  shard_exec_local(s, std::make_unique<PostPositionsCommand>(done));
  EXPECT_TRUE(*done->answer);
  const auto recs = read_all(reader);
  ASSERT_EQ(recs.size(), 2u);
  const int64_t expected_position[] = {0, 3};
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(recs[k].instrument, k + 1);
    EXPECT_EQ(recs[k].kind, 17);
    EXPECT_EQ(record_word(recs[k], 2), kPositionReasonLockout);
    EXPECT_EQ(record_word(recs[k], 3), 0);  // owner
    EXPECT_EQ(record_word(recs[k], 4), 0);  // unchanged
    EXPECT_EQ(record_word(recs[k], 5), expected_position[k]);
    EXPECT_EQ(record_word(recs[k], 6), expected_position[k]);
    EXPECT_EQ(recs[k].flags & 1, 1);  // each the instrument's last record of the batch
  }
}

TEST(PostedPositions, NewLimitsApplyToTheNextOrder) {
  ShardState s = test::make_shard(1, 1);
  book(s, 1);
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(buy(s, 1, 5)));
  shard_exec_local(s, std::make_unique<SafetyLimitsCommand>(SafetyLimits{100, 4, 0, 30}, reply_new<bool>()));
  EXPECT_EQ(s.oms.limits.lockout_minutes, 30);
  const oms::OmsReply r = buy(s, 1, 5);
  ASSERT_TRUE(std::holds_alternative<oms::OmsReject>(r));
  EXPECT_EQ(std::get<oms::OmsReject>(r).reason, oms::RejectReason::MaxOrderQty);
  auto stopped = reply_new<bool>();
  SafetyLimitsCommand({}, stopped).complete_stopped();
  EXPECT_TRUE(*stopped->answer);
}

uint64_t tag(uint16_t owner) {
  return uint64_t{owner} << kTagOwnerShift;
}

uint64_t limit_order(ShardState& s, uint64_t tag_word) {
  oms::OrderRequest q;
  q.qty = 1;
  q.instrument_id = 1;
  q.order_type = oms::OrderType::Limit;
  q.limit_price = 450;
  const oms::OmsReply r = shard_handle_ring_order(s, oms::MsgNew{q}, tag_word);
  EXPECT_TRUE(std::holds_alternative<oms::OmsAccepted>(r));
  return std::holds_alternative<oms::OmsAccepted>(r) ? std::get<oms::OmsAccepted>(r).order_id : 0;
}

std::optional<oms::RejectReason> refused(const oms::OmsReply& r) {
  if (const auto* x = std::get_if<oms::OmsReject>(&r)) return x->reason;
  return std::nullopt;
}

TEST(RingOrders, OwnersTouchOnlyTheirOwnOrders) {
  ShardState s = test::make_shard(1, 1);
  book(s, 1);
  const uint64_t mine = limit_order(s, tag(3)), theirs = limit_order(s, tag(4)), also_mine = limit_order(s, tag(3));
  EXPECT_EQ(oms::oms_order_row(s.oms, mine)->owner >> kTagOwnerShift, 3u);
  EXPECT_EQ(refused(shard_handle_ring_order(s, oms::MsgCancel{theirs}, tag(3))), oms::RejectReason::UnknownOrder);
  EXPECT_EQ(refused(shard_handle_ring_order(s, oms::MsgReplace{{}, 452, {}, theirs}, tag(3))),
            oms::RejectReason::UnknownOrder);
  EXPECT_EQ(refused(shard_handle_ring_order(s, oms::MsgFlatten{1}, tag(3))), oms::RejectReason::UnknownOrder);
  EXPECT_EQ(refused(shard_handle_ring_order(s, oms::MsgCancelLeg{mine}, tag(3))), oms::RejectReason::NoRoute);
  oms::MsgNew elsewhere{};
  elsewhere.request.qty = 1;
  elsewhere.request.instrument_id = 2;
  EXPECT_EQ(refused(shard_handle_ring_order(s, elsewhere, tag(3))), oms::RejectReason::UnknownInstrument);
  // A cancel-all of owner 3 leaves owner 4's order working.
  EXPECT_FALSE(refused(shard_handle_ring_order(s, oms::MsgCancelAll{1, 1}, tag(3))));
  std::vector<oms::OrderRow> rows;
  oms::oms_list_open_orders(s.oms, 1, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, theirs);
  EXPECT_FALSE(oms::oms_order_row(s.oms, also_mine) &&
               oms::oms_order_row(s.oms, also_mine)->state == oms::OrderState::Working);
  // The override lets the cancel through.
  EXPECT_FALSE(refused(shard_handle_ring_order(s, oms::MsgCancel{theirs}, tag(3) | kTagOverride)));
  rows.clear();
  oms::oms_list_open_orders(s.oms, 1, rows);
  EXPECT_TRUE(rows.empty());
}

// A submitter without an owner (a tag below the owner bits) reaches only the
// orders nobody owns: cancelling or replacing an owner's order is refused, its
// own ownerless order goes through, and the override lets any through.
TEST(RingOrders, AnOwnerlessTagCannotTouchAnOwnersOrder) {
  struct Case {
    uint64_t order_tag;  // who placed the order
    uint64_t tag;        // who asks
    bool replace;
    bool refused;
  };
  const Case cases[] = {
      {tag(4), 0, false, true},
      {tag(4), 77, true, true},
      {12'345, 0, false, false},
      {12'345, 99, true, false},
      {tag(4), kTagOverride, false, false},
  };
  for (const Case& c : cases) {
    ShardState s = test::make_shard(1, 1);
    book(s, 1);
    const uint64_t id = limit_order(s, c.order_tag);
    const oms::OmsReply r = c.replace ? shard_handle_ring_order(s, oms::MsgReplace{{}, 452, {}, id}, c.tag)
                                      : shard_handle_ring_order(s, oms::MsgCancel{id}, c.tag);
    EXPECT_EQ(refused(r), c.refused ? std::optional(oms::RejectReason::UnknownOrder) : std::nullopt)
        << c.order_tag << " " << c.tag;
  }
}

// The ring's tag becomes a new order's owner word as it is, whatever owner word
// the message carried: with or without an owner in its top bits, with the
// override bit.
TEST(RingOrders, TheTagIsTheNewOrdersOwnerWord) {
  struct Case {
    uint64_t message_owner;  // what the submitter left in the message
    uint64_t tag;
  };
  const Case cases[] = {
      {tag(9), 0},                 // no tag: not owner 9's order
      {0, tag(3)},                 // an owner
      {tag(9), tag(3)},            // the tag wins over the message
      {0, tag(3) | kTagOverride},  // the override bit is kept too
      {tag(9), 12'345},            // below the owner bits: the word as it is
  };
  for (const Case& c : cases) {
    ShardState s = test::make_shard(1, 1);
    book(s, 1);
    oms::OrderRequest q;
    q.qty = 1;
    q.instrument_id = 1;
    q.order_type = oms::OrderType::Limit;
    q.limit_price = 450;
    q.owner = c.message_owner;
    const oms::OmsReply r = shard_handle_ring_order(s, oms::MsgNew{q}, c.tag);
    ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(r)) << c.tag;
    const auto row = oms::oms_order_row(s.oms, std::get<oms::OmsAccepted>(r).order_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->owner, c.tag) << c.message_owner << " " << c.tag;
    // Owner 9's release never touches an order the tag did not give it.
    EXPECT_EQ(shard_release_owner(s, 9, false, 0, true), 0u) << c.tag;
  }
}

// A shard whose instrument 1 is followed by a reader in order mode (and 2 by
// none), with a book on both.
struct FollowedShard {
  ShardState s = test::make_shard(1, 2);
  std::shared_ptr<StreamRing> ring = std::make_shared<StreamRing>(1024);
  std::optional<core::StreamReader> reader;
  FollowedShard() {
    book(s, 1);
    book(s, 2);
    stream_ring_install(s, ring);
    EXPECT_TRUE(stream_reader_register(s, 1, ReaderOptions{2, 0, 0, 0, 0}, nullptr, {1}));
    reader.emplace(ring, s.stream_pos);
  }
  std::vector<core::StreamRecord> records() { return read_all(*reader); }
};

// Records of one kind.
std::vector<core::StreamRecord> of_kind(const std::vector<core::StreamRecord>& all, uint8_t kind) {
  std::vector<core::StreamRecord> out;
  for (const auto& r : all)
    if (r.kind == kind) out.push_back(r);
  return out;
}

TEST(RingOrders, AnswersGoOutAsAcceptedAndRefusedRecords) {
  FollowedShard f;
  ShardState& s = f.s;
  oms::OrderRequest q;
  q.qty = 4;
  q.instrument_id = 1;
  q.order_type = oms::OrderType::StopLimit;
  q.limit_price = 505;
  q.stop_price = 503;
  q.side = oms::Side::Buy;
  const uint64_t t = tag(3) | 77;
  const oms::OmsReply r = shard_handle_ring_order(s, oms::MsgNew{q}, t);
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(r));
  const uint64_t id = std::get<oms::OmsAccepted>(r).order_id;
  auto recs = f.records();
  auto accepted = of_kind(recs, 9);
  ASSERT_EQ(accepted.size(), 1u);               // the order's own new-order event is not repeated
  EXPECT_EQ(record_word(accepted[0], 0), 503);  // a stop-limit shows its stop price
  EXPECT_EQ(record_word(accepted[0], 1), 4);
  EXPECT_EQ(static_cast<uint64_t>(record_word(accepted[0], 2)), id);
  EXPECT_EQ(static_cast<uint64_t>(record_word(accepted[0], 3)), t);
  EXPECT_EQ(record_word(accepted[0], 6), 3);
  EXPECT_EQ(accepted[0].side, static_cast<uint8_t>(oms::Side::Buy));
  EXPECT_EQ(accepted[0].sub_key, 3);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.back().flags & core::kStreamFlagEndOfBatch, core::kStreamFlagEndOfBatch);
  EXPECT_EQ(s.last_submitted_order, 0u);  // the batch end forgets it

  // Another owner's cancel is refused with a record naming the order.
  EXPECT_EQ(refused(shard_handle_ring_order(s, oms::MsgCancel{id}, tag(4))), oms::RejectReason::UnknownOrder);
  recs = f.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, 10);
  EXPECT_EQ(static_cast<uint64_t>(record_word(recs[0], 2)), id);
  EXPECT_EQ(recs[0].aux2, static_cast<uint8_t>(oms::RejectReason::UnknownOrder) + 1);
  EXPECT_EQ(recs[0].sub_key, 4);
  EXPECT_EQ(recs[0].flags & core::kStreamFlagEndOfBatch, core::kStreamFlagEndOfBatch);

  // An order for an instrument the reader does not follow, or one on another
  // shard, writes nothing.
  q.instrument_id = 2;
  EXPECT_FALSE(refused(shard_handle_ring_order(s, oms::MsgNew{q}, tag(3))));
  q.instrument_id = 9;
  EXPECT_EQ(refused(shard_handle_ring_order(s, oms::MsgNew{q}, tag(3))), oms::RejectReason::UnknownInstrument);
  EXPECT_EQ(refused(shard_handle_ring_order(s, oms::MsgFlatten{9}, tag(3))), oms::RejectReason::UnknownInstrument);
  EXPECT_TRUE(of_kind(f.records(), 9).empty());
}

TEST(RingOrders, PositionWideMessagesReportPositionsBeforeAndAfter) {
  FollowedShard f;
  ShardState& s = f.s;
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(buy(s, 1, 3)));
  (void)f.records();
  // Flatten without an owner: the position goes from 3 to 0.
  ASSERT_FALSE(refused(shard_handle_ring_order(s, oms::MsgFlatten{1}, 0)));
  auto pos = of_kind(f.records(), 17);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(record_word(pos[0], 2), kPositionReasonFlatten);
  EXPECT_EQ(record_word(pos[0], 4), 1);
  EXPECT_EQ(record_word(pos[0], 5), 3);
  EXPECT_EQ(record_word(pos[0], 6), 0);
  // A flatten of a flat instrument is refused and moved nothing: no position record.
  EXPECT_TRUE(refused(shard_handle_ring_order(s, oms::MsgFlatten{1}, 0)));
  EXPECT_TRUE(of_kind(f.records(), 17).empty());
  // A cancel-all over the shard reports every followed instrument, unchanged.
  ASSERT_FALSE(refused(shard_handle_ring_order(s, oms::MsgCancelAll{}, tag(2) | kTagOverride)));
  pos = of_kind(f.records(), 17);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(record_word(pos[0], 2), kPositionReasonCancelAll);
  EXPECT_EQ(record_word(pos[0], 3), 2);
  EXPECT_EQ(record_word(pos[0], 4), 0);
}

TEST(CommandOrders, SubmittedOrdersAndPositionsReachReadersInOneBatch) {
  FollowedShard f;
  ShardState& s = f.s;
  auto reply = reply_new<oms::OmsReply>();
  shard_exec_local(s, std::make_unique<OrderMessageCommand>(oms::MsgNew{[] {
                                                              oms::OrderRequest q;
                                                              q.qty = 2;
                                                              q.instrument_id = 1;
                                                              return q;
                                                            }()},
                                                            reply));
  ASSERT_TRUE(reply->answer && std::holds_alternative<oms::OmsAccepted>(*reply->answer));
  auto recs = f.records();
  const auto accepted = of_kind(recs, 9);
  ASSERT_EQ(accepted.size(), 1u);  // the submitted order is shown once
  EXPECT_EQ(static_cast<uint64_t>(record_word(accepted[0], 2)), std::get<oms::OmsAccepted>(*reply->answer).order_id);
  EXPECT_EQ(record_word(accepted[0], 3), 0);  // no request tag
  EXPECT_EQ(recs.back().flags & core::kStreamFlagEndOfBatch, core::kStreamFlagEndOfBatch);
  EXPECT_EQ(s.last_submitted_order, 0u);
  // A refusal goes to the caller only.
  auto no = reply_new<oms::OmsReply>();
  shard_exec_local(s, std::make_unique<OrderMessageCommand>(oms::MsgCancel{12345}, no));
  ASSERT_TRUE(no->answer && std::holds_alternative<oms::OmsReject>(*no->answer));
  EXPECT_TRUE(of_kind(f.records(), 10).empty());
  // Reverse: the position record shows 2 before and -2 after, for owner 0.
  auto rev = reply_new<oms::OmsReply>();
  shard_exec_local(s, std::make_unique<OrderMessageCommand>(oms::MsgReverse{1}, rev));
  ASSERT_TRUE(rev->answer && std::holds_alternative<oms::OmsAccepted>(*rev->answer));
  const auto pos = of_kind(f.records(), 17);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(record_word(pos[0], 2), kPositionReasonReverse);
  EXPECT_EQ(record_word(pos[0], 3), 0);
  EXPECT_EQ(record_word(pos[0], 5), 2);
  EXPECT_EQ(record_word(pos[0], 6), -2);
}

TEST(RingOrders, AnswerRecordComesBeforeTheOrderEventsItCaused) {
  FollowedShard f;
  oms::OrderRequest q;
  q.qty = 2;
  q.instrument_id = 1;
  q.side = oms::Side::Buy;  // a market order: fills at once against the book
  ASSERT_FALSE(refused(shard_handle_ring_order(f.s, oms::MsgNew{q}, tag(3))));
  const auto recs = f.records();
  const auto first = [&](uint8_t kind) {
    return std::find_if(recs.begin(), recs.end(), [&](const core::StreamRecord& r) { return r.kind == kind; });
  };
  ASSERT_NE(first(9), recs.end());
  ASSERT_NE(first(11), recs.end());
  EXPECT_LT(first(9), first(11));  // accepted, then its fill
}

TEST(RingOrders, FillsSetThePositionMarkerThatPositionRecordsCarry) {
  FollowedShard f;
  ShardState& s = f.s;
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(buy(s, 1, 3)));
  EXPECT_EQ(s.instruments[0].position_marker, 1u);  // set by the fill
  EXPECT_EQ(s.instruments[1].position_marker, 0u);
  (void)f.records();
  // Posted positions clear it and carry it cleared.
  stream_post_positions(s, kPositionReasonLockout, 5);
  auto pos = of_kind(f.records(), 17);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(record_word(pos[0], 4), 0);
  EXPECT_EQ(s.instruments[0].position_marker, 0u);
  // A cancel-all moves nothing: the marker stays clear in its record.
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(buy(s, 1, 1)));
  ASSERT_FALSE(refused(shard_handle_ring_order(s, oms::MsgCancelAll{1, 1}, 0)));
  pos = of_kind(f.records(), 17);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(record_word(pos[0], 4), 0);
  EXPECT_EQ(record_word(pos[0], 5), 4);
  EXPECT_EQ(record_word(pos[0], 6), 4);
  // A flatten's fill sets it again.
  ASSERT_FALSE(refused(shard_handle_ring_order(s, oms::MsgFlatten{1}, 0)));
  pos = of_kind(f.records(), 17);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(record_word(pos[0], 4), 1);
}

TEST(RingOrders, PositionsReportedAreCappedByTheShardsReservedList) {
  FollowedShard f;
  ShardState& s = f.s;
  EXPECT_GE(s.position_before.capacity(), s.instruments.size());  // reserved by the shard
  ASSERT_TRUE(stream_reader_register(s, 2, ReaderOptions{2, 0, 0, 0, 0}, nullptr, {2}));
  (void)f.records();
  // A list with room for one: a cancel-all over the shard reports only the
  // first followed instrument and never grows the list.
  std::vector<std::pair<uint32_t, int64_t>>().swap(s.position_before);
  s.position_before.reserve(1);
  const auto* room = s.position_before.data();
  ASSERT_FALSE(refused(shard_handle_ring_order(s, oms::MsgCancelAll{}, 0)));
  const auto pos = of_kind(f.records(), 17);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0].instrument, 1u);
  EXPECT_EQ(s.position_before.data(), room);
  EXPECT_TRUE(s.position_before.empty());
}

TEST(RingOrders, WithoutReadersNoRecordAndNoBatch) {
  ShardState s = test::make_shard(1, 1);
  book(s, 1);
  auto ring = std::make_shared<StreamRing>(64);
  stream_ring_install(s, ring);
  ASSERT_NE(limit_order(s, tag(3)), 0u);
  (void)shard_handle_ring_order(s, oms::MsgFlatten{1}, 0);
  EXPECT_EQ(s.record_list_mode, 0);
  EXPECT_EQ(ring->write_pos.load(), 0u);
}

}  // namespace
}  // namespace qx::engine
