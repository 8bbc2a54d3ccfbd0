// Streams on a real two-shard engine whose commands run on the caller's thread.
#include <gtest/gtest.h>

#include "../../runtime/tests/engine_fixture.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/api/requests.hpp"

namespace qx::engine {
namespace {

// Turns any result into a string, so one comparison checks both that a call passed and, when it
// failed, its exact error text. The value itself is dropped.
template <class T>
std::string text(const ApiResult<T>& r) {
  return r ? "ok" : core::api_error_text(r.error());
}

// Four instruments over two shards, one feed.
EngineHandle build_engine(uint64_t max_streams = 32) {
  EngineConfig c = test::small_config(4, 2);
  c.settings.max_stream_readers = max_streams;
  c.settings.stream_ring_capacity = 1024;
  c.feeds.push_back(std::make_unique<test::ScriptedFeed>("f", std::vector<uint32_t>{1, 2, 3, 4}));
  auto e = engine_build(std::move(c), test::null_log());
  EXPECT_TRUE(e.has_value());
  return *e;
}

// (shard 0's instrument, shard 1's instrument)
std::pair<uint32_t, uint32_t> one_per_shard(const Engine& e) {
  // Ids start at 1 and index instrument_shard at id - 1, so 0 is free to mean that a shard got no
  // instrument. When a shard has several, the highest id wins.
  uint32_t a = 0, b = 0;
  for (uint32_t id = 1; id <= e.instrument_shard.size(); ++id) (e.instrument_shard[id - 1] == 0 ? a : b) = id;
  return {a, b};
}

// The ids go in as given, duplicates and order included, because the tests check how the engine
// orders and merges them.
StreamRequest request(std::vector<uint32_t> ids, uint32_t clock_ms = 0) {
  StreamRequest r;
  r.instruments = std::move(ids);
  r.clock_ms = clock_ms;
  r.depth = 2;
  r.order_mode = 2;
  return r;
}

std::shared_ptr<spsc::WakeSignal> signal() {
  return std::make_shared<spsc::WakeSignal>();
}

// Runs with room for two streams only, so a place or a ring that a close fails to hand back shows
// up at a later open.
TEST(EngineStreams, OpenChecksItsRequestAndCloseHandsTheRingsBack) {
  EngineApiHandle api(build_engine(2));
  auto [a, b] = one_per_shard(api.engine());
  ASSERT_TRUE(a && b);

  // The first bad id in request order is the one reported: {a, 5, 0} names 5, which is past the
  // four instruments, and not the 0 behind it.
  const struct {
    StreamRequest r;
    std::string want;
  } refused[] = {
      {request({a}, 50), R"(Invalid("clock_ms must be 0, 10, 100 or 1000"))"},
      {request({a}, 1), R"(Invalid("clock_ms must be 0, 10, 100 or 1000"))"},
      {request({a, 0}), "UnknownInstrument(InstrumentId(0))"},
      {request({a, 5, 0}), "UnknownInstrument(InstrumentId(5))"},
  };
  for (const auto& c : refused) EXPECT_EQ(text(api.open_stream(c.r, signal())), c.want);

  // Four opens in a row under a limit of two pass only if each close gives its place back.
  for (uint32_t clock : {0u, 10u, 100u, 1000u}) {
    // b comes twice and ahead of a. The stream keeps the first mention of each id in request
    // order, giving {b, a}, and the records follow that same order.
    auto s = api.open_stream(request({b, b, a}, clock), signal());
    ASSERT_TRUE(s) << text(s);
    EXPECT_EQ(s->stream.instruments, (std::vector<core::InstrumentId>{b, a}));
    ASSERT_EQ(s->records.size(), 2u);
    EXPECT_EQ(s->records[0].instrument_id, b);
    EXPECT_EQ(s->records[1].instrument_id, a);
    EXPECT_EQ(s->records[0].level_capacity, 1024u);
    EXPECT_EQ(s->records[0].order_capacity, 64u);
    EXPECT_EQ(s->stream.parts.size(), 2u);
    EXPECT_EQ(text(api.close_stream(s->key)), "ok");
    EXPECT_EQ(text(api.close_stream(s->key)), "UnknownView(ViewId(" + std::to_string(s->key) + "))");
  }
  // Four accepted opens move the next key to 5; had the four refused ones each taken a key as
  // well, it would be 9.
  EXPECT_EQ(api.engine().next_key.load(), 5u);  // refused opens took no key

  // An empty stream reads every shard; the second stream shares the rings.
  auto first = api.open_stream(request({}), signal());
  ASSERT_TRUE(first) << text(first);
  ASSERT_EQ(first->stream.parts.size(), 2u);
  // Records belong to listed instruments, so an empty list has none, although the stream still has
  // a reader part for both shards.
  EXPECT_TRUE(first->records.empty());
  auto second = api.open_stream(request({a}), signal());
  ASSERT_TRUE(second) << text(second);
  EXPECT_EQ(text(api.open_stream(request({b}), signal())), "TooManyViews");

  EXPECT_EQ(text(api.close_stream(first->key)), "ok");
  EXPECT_TRUE(second->stream.parts[0].reader.writer_alive());  // a stream is still open
  EXPECT_TRUE(api.engine().streams.any_stream);
  EXPECT_EQ(text(api.close_stream(second->key)), "ok");
  // The closed stream's readers are still held here, and they are how a consumer learns that the
  // writer has gone once the last stream closes.
  for (const auto& part : second->stream.parts) EXPECT_FALSE(part.reader.writer_alive());
  EXPECT_FALSE(api.engine().streams.any_stream);

  // The next stream installs new rings.
  auto third = api.open_stream(request({a, b}), signal());
  ASSERT_TRUE(third) << text(third);
  for (const auto& part : third->stream.parts) EXPECT_TRUE(part.reader.writer_alive());
  EXPECT_EQ(text(api.close_stream(third->key)), "ok");
}

// The registry's instrument list of stream `key`.
std::vector<uint32_t> listed(Engine& e, uint64_t key) {
  // The list is copied while the lock is held, so the caller compares its own copy and not the
  // registry's.
  std::lock_guard g(e.streams.lock);
  return e.streams.entries.at(key).instruments;
}

// A consumer the shard found too small grows with a quarter of headroom, so a
// book still growing between two fills fits the next one.
TEST(EngineStreams, ConsumerRoomGrowsWithHeadroom) {
  EngineApiHandle api(build_engine());
  Engine& e = api.engine();
  const uint32_t a = one_per_shard(e).first;
  auto s = api.open_stream(request({a}), signal());
  ASSERT_TRUE(s) << text(s);
  ASSERT_EQ(s->records.size(), 1u);
  // The cases run in order on one record and room does not shrink: the second asks for no levels
  // yet still expects the 2,500 of the first. The figures are need plus a quarter, so 2,000 gives
  // 2,500 and 400 gives 500; 64 is the room for orders the record opened with.
  const struct {
    uint32_t levels_needed, orders_needed;
    uint32_t level_room, order_room;  // at least
  } cases[] = {
      {2'000, 0, 2'500, 64},
      {0, 400, 2'500, 500},
      {4'000, 4'000, 5'000, 5'000},
  };
  // The record is moved out of the stream, so from here on only s->key is used from it.
  StreamConsumerRecord rec = std::move(s->records[0]);
  for (const auto& c : cases) {
    rec.levels_room_needed = c.levels_needed;
    rec.orders_room_needed = c.orders_needed;
    ASSERT_EQ(text(engine_fill_stream_consumer(e, s->key, rec, false)), "ok");
    EXPECT_GE(rec.level_capacity, c.level_room) << c.levels_needed;
    EXPECT_GE(rec.bids.capacity(), c.level_room) << c.levels_needed;
    EXPECT_GE(rec.asks.capacity(), c.level_room) << c.levels_needed;
    EXPECT_GE(rec.order_capacity, c.order_room) << c.orders_needed;
    EXPECT_GE(rec.orders.capacity(), c.order_room) << c.orders_needed;
    // A fill that succeeds also clears both needs, so they stay zero until a new shortage is
    // noted.
    EXPECT_EQ(rec.levels_room_needed, 0u);
    EXPECT_EQ(rec.orders_room_needed, 0u);
  }
  EXPECT_EQ(text(api.close_stream(s->key)), "ok");
}

// The stream opens with no instruments, so whatever the registry lists later came from the add and
// remove calls.
TEST(EngineStreams, InstrumentsJoinAndLeaveAnOpenStream) {
  EngineApiHandle api(build_engine());
  Engine& e = api.engine();
  auto [a, b] = one_per_shard(e);
  auto s = api.open_stream(request({}), signal());
  ASSERT_TRUE(s) << text(s);

  auto added = api.stream_add_instrument(s->key, b, {});
  ASSERT_TRUE(added) << text(added);
  EXPECT_EQ(added->instrument_id, b);
  ASSERT_TRUE(api.stream_add_instrument(s->key, a, {}));
  ASSERT_TRUE(api.stream_add_instrument(s->key, b, {}));  // listed once
  EXPECT_EQ(listed(e, s->key), (std::vector<uint32_t>{b, a}));

  // A resync of b's shard now refills b.
  auto r = api.stream_resync(s->key, b, {});
  // Both a and b are listed by now, but they sit on different shards, and a resync returns records
  // for the shard of the named instrument alone.
  ASSERT_TRUE(r) << text(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].instrument_id, b);

  EXPECT_EQ(text(api.stream_remove_instrument(s->key, b)), "ok");
  EXPECT_EQ(listed(e, s->key), (std::vector<uint32_t>{a}));
  EXPECT_EQ(text(api.stream_remove_instrument(s->key, b)), "ok");  // not followed any more: nothing to do

  const std::string unknown = "UnknownView(ViewId(99))";
  EXPECT_EQ(text(api.stream_add_instrument(99, a, {})), unknown);
  EXPECT_EQ(text(api.stream_remove_instrument(99, a)), unknown);
  EXPECT_EQ(text(api.stream_add_instrument(s->key, 0, {})), "UnknownInstrument(InstrumentId(0))");
  EXPECT_EQ(text(api.stream_remove_instrument(s->key, 5)), "UnknownInstrument(InstrumentId(5))");
  EXPECT_EQ(text(api.close_stream(s->key)), "ok");
}

// Nanoseconds returned by test_clock. The value outlives a single test, so each test that installs
// the clock sets it before its first resync.
int64_t g_now = 0;
int64_t test_clock() {
  return g_now;
}
constexpr int64_t kSecond = 1'000'000'000;

// Resyncs on a's shard are accepted at 100, 101, 103 and 107 s. The fifth, at 115 s, is still
// within 60 s of the first, so it closes the stream instead of refilling it.
TEST(EngineStreams, ResyncIsThrottledAndTheFifthLapWithinAMinuteClosesTheStream) {
  EngineApiHandle api(build_engine());
  api.set_clock(&test_clock);
  auto [a, b] = one_per_shard(api.engine());
  auto s = api.open_stream(request({b, a}), signal());
  ASSERT_TRUE(s) << text(s);
  // The busy value is the wait left in microseconds: 500,000 ns before the time gives 500, while
  // 200 ns is rounded up to 1 and not down to 0.
  const std::string busy500 = core::api_error_text(core::ApiError::busy(500));
  const std::string busy1 = core::api_error_text(core::ApiError::busy(1));

  // The caller's list is cut or grown to the shard's instruments.
  g_now = 100 * kSecond;
  // Three empty records go in for a shard that holds one instrument of this stream, and one comes
  // back.
  std::vector<StreamConsumerRecord> list(3);
  auto r = api.stream_resync(s->key, a, std::move(list));
  ASSERT_TRUE(r) << text(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].instrument_id, a);

  // Back-offs 1, 2, 4 and 8 s; early requests are not counted.
  int64_t t = g_now;
  for (int64_t backoff : {1, 2, 4}) {
    g_now = t + backoff * kSecond - 500'000;
    // The list is moved into a call that is refused. r gets a new result below, and the
    // ASSERT_TRUE at the end of the round makes *r valid for the next one.
    EXPECT_EQ(text(api.stream_resync(s->key, a, std::move(*r))), busy500);
    g_now = t + backoff * kSecond - 200;
    r = api.stream_resync(s->key, a, {});
    EXPECT_EQ(text(r), busy1);
    // t moves only here, on an accepted resync, so each back-off is measured from the last
    // accepted one and not from the refused tries in between.
    g_now = t += backoff * kSecond;
    r = api.stream_resync(s->key, a, {});
    ASSERT_TRUE(r) << text(r);
    EXPECT_EQ(r->size(), 1u);
  }
  // The other shard keeps its own count.
  auto other = api.stream_resync(s->key, b, {});
  // At 107 s a's shard has just begun its 8 s back-off, yet b's first resync passes at once.
  ASSERT_TRUE(other) << text(other);
  EXPECT_EQ(other->at(0).instrument_id, b);

  g_now = t + 8 * kSecond - 1000;
  EXPECT_EQ(text(api.stream_resync(s->key, a, {})), busy1);
  g_now = t + 8 * kSecond;
  EXPECT_EQ(text(api.stream_resync(s->key, a, {})),
            R"(Invalid("slow consumer: lapped 5 times within 60 s, the stream was closed"))");
  EXPECT_EQ(text(api.stream_resync(s->key, a, {})), "UnknownView(ViewId(" + std::to_string(s->key) + "))");
  EXPECT_EQ(text(api.close_stream(s->key)), "UnknownView(ViewId(" + std::to_string(s->key) + "))");
  EXPECT_FALSE(api.engine().streams.any_stream);
  // The stream is gone and the instrument does not exist either; the error names the instrument,
  // so that check comes first.
  EXPECT_EQ(text(api.stream_resync(s->key, 9, {})), "UnknownInstrument(InstrumentId(9))");
}

// Eight laps are well past the five that close a stream, but at exactly 60 s apart they do not add
// up.
TEST(EngineStreams, LapsAMinuteApartNeverCloseAStream) {
  EngineApiHandle api(build_engine());
  api.set_clock(&test_clock);
  auto [a, b] = one_per_shard(api.engine());
  auto s = api.open_stream(request({a, b}), signal());
  ASSERT_TRUE(s) << text(s);
  // The first resync happens at time 0, which must count as a real time: the try 1,000 ns later is
  // already refused.
  g_now = 0;
  for (int k = 0; k < 8; ++k, g_now += 60 * kSecond) {
    ASSERT_TRUE(api.stream_resync(s->key, b, {})) << k;
    // The back-off is back at 1 s after a quiet minute.
    g_now += 1000;
    // 1 s less 1,000 ns leaves 999,999 microseconds. A back-off that had doubled to 2 s would give
    // a larger number.
    EXPECT_EQ(text(api.stream_resync(s->key, b, {})), core::api_error_text(core::ApiError::busy(999'999)));
    // Takes back the 1,000 ns step, so that the accepted resyncs stay exactly 60 s apart.
    g_now -= 1000;
  }
  EXPECT_EQ(text(api.close_stream(s->key)), "ok");
}

}  // namespace
}  // namespace qx::engine
