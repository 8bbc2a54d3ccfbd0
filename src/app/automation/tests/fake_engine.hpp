/*
 * Stands in for the engine and the fundamentals store, so that the backend and the worker loop can
 * run without either. A test fills the scripted fields, the code under test calls the interface,
 * and the test then reads the request lists. Market records take another path: open_stream hands
 * out a reader on the ring and keeps the wake signal, and publish feeds that ring and wakes the
 * reader. The ring, the series and detail reads and the event store have their own mutexes; the
 * account, the post answers and the order request lists have none, so set or read those while no
 * other thread is calling.
 */
#pragma once
// An engine that answers the paper account's operations from scripted tables and
// refuses everything else; records what it was asked.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "core/fund.hpp"
#include "engine/api/engine_api.hpp"
#include "strat/events.hpp"

namespace qx::app::test {

using namespace qx::engine;

class FakeEngine final : public EngineApi {
 public:
  // Scripted answers.
  AccountSnapshot account;
  // While set, account snapshots and instrument state reads both fail with it, before any other
  // check.
  std::optional<core::ApiError> account_error;
  // Entry k answers the k-th post since construction; posts past the end are accepted too.
  std::vector<std::optional<core::ApiError>> post_answers;  // in order; none accepted
  // Each registration takes the current value and raises it by one, so the first owner is 4 and
  // the second 5.
  uint16_t next_owner = 4;
  // Also the list of ids that stream_add_instrument knows; an id not in it is refused as unknown.
  std::vector<core::Instrument> instruments;
  // While set, open_stream fails before it keeps the wake signal, so a later publish wakes nobody.
  std::optional<core::ApiError> stream_error;
  std::optional<core::ApiError> subscribe_error;  // a panel's data need is refused with this (else NoData)
  // The stream's ring; records staged and published here reach the worker.
  std::mutex ring_lock;
  // Guarded by ring_lock, as publish runs on the test's thread while open_stream may run on the
  // worker's.
  spsc::BroadcastWriter<core::StreamRecord> ring = spsc::broadcast<core::StreamRecord>(1024);
  // Null until open_stream succeeds, which is why publish tests it first.
  std::shared_ptr<spsc::WakeSignal> wake;
  // Atomic because the worker's thread may set it while the test reads it.
  std::atomic<bool> closed{false};
  // Stages the whole list and publishes once, so the reader sees the records together. Call it
  // after the stream is open: a reader starts at the next position and misses what was published
  // earlier.
  void publish(const std::vector<core::StreamRecord>& records) {
    std::lock_guard lock(ring_lock);
    for (const auto& r : records) ring.stage(r);
    ring.publish();
    if (wake) wake->notify();
  }
  // Series and history detail reads (asked on the worker): refused while unset.
  std::mutex reads_lock;
  std::optional<std::vector<SeriesBarRow>> series_rows;
  std::optional<history::DetailAnswer> detail_answer;
  // Holds answered reads only; a refused series read leaves no entry, unlike a detail read.
  std::vector<std::array<int64_t, 3>> series_reads;  // view, first key, end key
  std::vector<history::DetailRequest> detail_reads;
  // The one key stream_add_instrument accepts; a backend built with another gets an unknown view
  // error.
  static constexpr uint64_t kStreamKey = 77;
  // What was asked.
  std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> state_reads;  // stream, instrument, order room
  // Its length also picks the next entry of post_answers, so clearing it restarts the script.
  std::vector<std::pair<oms::OmsMessage, uint64_t>> posted;
  std::vector<std::tuple<uint16_t, bool, uint32_t, bool>> cancels;

  ApiResult<uint16_t> register_owner(std::string_view, uint8_t) override { return next_owner++; }
  ApiResult<void> post_order_message(const oms::OmsMessage& m, uint64_t tag) override {
    // Logged before the answer is chosen, so refused posts count as well: the third post has k = 2
    // and gets post_answers[2].
    posted.emplace_back(m, tag);
    const size_t k = posted.size() - 1;
    if (k < post_answers.size() && post_answers[k]) return std::unexpected(*post_answers[k]);
    return {};
  }
  ApiResult<uint32_t> cancel_owner_orders(uint16_t owner, bool one, uint32_t id, bool all) override {
    // Only the request is logged. The orders in `account` stay, so a later state read still lists
    // them.
    cancels.emplace_back(owner, one, id, all);
    return 0u;
  }
  ApiResult<void> read_account_snapshot(AccountSnapshot& s) override {
    if (account_error) return std::unexpected(*account_error);
    s = account;
    return {};
  }

  // Everything else is not offered.
  static core::ApiError no() { return core::ApiError::no_data(); }
  std::vector<core::Instrument> list_instruments() const override { return instruments; }
  ApiResult<EngineView> subscribe_with_signal(PanelDataNeed, std::shared_ptr<spsc::WakeSignal>) override {
    // Without a scripted error this still refuses, with the no-data answer.
    return std::unexpected(subscribe_error.value_or(no()));
  }
  ApiResult<EngineView> subscribe(PanelDataNeed) override { return std::unexpected(no()); }
  ApiResult<void> update_subscription(uint64_t, PanelDataNeed) override { return std::unexpected(no()); }
  ApiResult<void> unsubscribe(uint64_t) override { return std::unexpected(no()); }
  ApiResult<void> read_flow_postings_into(const PostingsRequest&, FlowPostings&) override {
    return std::unexpected(no());
  }
  ApiResult<FlowPostings> read_flow_postings(const PostingsRequest&) override { return std::unexpected(no()); }
  ApiResult<std::vector<flow::FlowGroup>> read_recent_trade_groups(const TradeGroupsRequest&) override {
    return std::unexpected(no());
  }
  EngineStats read_engine_stats() override { return {}; }
  std::vector<MemorySummaryRecord> read_memory_summary() override { return {}; }
  ApiResult<void> control_feed(uint64_t, FeedCommand) override { return std::unexpected(no()); }
  std::shared_ptr<void> feed_shared_handle() const override { return nullptr; }
  std::shared_ptr<void> config_shared_handle() const override { return nullptr; }
  ApiResult<void> read_tape_rows(const TapeRequest&, TapeRowsAnswer&) override { return std::unexpected(no()); }
  std::shared_ptr<void> extension_handle() const override { return nullptr; }
  ApiResult<void> owner_release(uint16_t) override { return {}; }
  std::optional<std::string> owner_name(uint16_t) override { return std::nullopt; }
  ApiResult<void> set_publish_interval(uint64_t, uint32_t) override { return std::unexpected(no()); }
  ApiResult<void> read_series(uint64_t view, uint32_t, int64_t first, int64_t end, SeriesAnswer& out) override {
    std::lock_guard lock(reads_lock);
    if (!series_rows) return std::unexpected(no());
    series_reads.push_back({int64_t(view), first, end});
    out = *series_rows;
    return {};
  }
  ApiResult<EngineStream> open_stream(const StreamRequest& r, std::shared_ptr<spsc::WakeSignal> w) override {
    if (stream_error) return std::unexpected(*stream_error);
    // Held to the end, so a publish from another thread cannot fall between keeping the signal and
    // placing the reader.
    std::lock_guard lock(ring_lock);
    wake = std::move(w);
    std::vector<core::InstrumentId> ids(r.instruments.begin(), r.instruments.end());
    std::vector<core::StreamPartRegistration> parts;
    // The single part covers all requested instruments and starts at the next position, so the
    // stream carries only what is published from here on.
    parts.push_back({ring.reader_at(ring.next_position()), ids});
    EngineStream s;
    s.key = kStreamKey;
    s.stream = core::stream_new(nullptr, ids, std::move(parts), {});
    s.stream.filter.kind1 = 1;         // trades
    s.stream.filter.sub_key_mode = 2;  // every owner's order records
    return s;
  }
  // The instrument's state for the stream's reader, from the scripted account;
  // a list longer than the record's room is answered with the room it needs.
  ApiResult<StreamConsumerRecord> stream_add_instrument(uint64_t key, uint32_t id, StreamConsumerRecord r) override {
    // Logged before the checks, so refused reads are listed too, with the room that was asked for.
    state_reads.emplace_back(key, id, r.order_capacity);
    if (account_error) return std::unexpected(*account_error);
    // Id 0 is refused even if an instrument with that id is listed.
    if (id == 0 || std::none_of(instruments.begin(), instruments.end(),
                                [&](const core::Instrument& i) { return i.id == id; }))
      return std::unexpected(core::ApiError::unknown_instrument(core::InstrumentId{id}));
    if (key != kStreamKey) return std::unexpected(core::ApiError::unknown_view(core::ViewId{key}));
    // The caller's record comes in by value and may be a reused one; orders from an earlier read
    // must not mix with the new ones.
    r.orders.clear();
    for (const auto& o : account.orders)
      if (o.instrument_id == id) r.orders.push_back(o);
    // With 100 orders and room for 64 the answer holds no orders and a needed room of 100. It is a
    // success, not an error, so the caller has to look at orders_room_needed, and the position is
    // not filled in yet.
    if (r.orders.size() > r.order_capacity) {
      r.orders_room_needed = static_cast<uint32_t>(r.orders.size());
      r.orders.clear();
      return r;
    }
    // With no position row for the instrument, the position stays as the caller passed it.
    for (const auto& p : account.positions)
      if (p.instrument_id == id) r.position.position = p.position;
    return r;
  }
  ApiResult<void> stream_remove_instrument(uint64_t, uint32_t) override { return std::unexpected(no()); }
  ApiResult<std::vector<StreamConsumerRecord>> stream_resync(uint64_t, uint32_t,
                                                             std::vector<StreamConsumerRecord>) override {
    return std::unexpected(no());
  }
  ApiResult<void> close_stream(uint64_t) override {
    closed = true;
    return {};
  }
  ApiResult<oms::OmsReply> submit_order_message(const oms::OmsMessage&) override { return std::unexpected(no()); }
  ApiResult<SafetyLimits> set_safety_limits(const SafetyLimits&) override { return std::unexpected(no()); }
  ApiResult<int64_t> lock_out_until(int64_t) override { return std::unexpected(no()); }
  ApiResult<void> read_history_overview(uint32_t, const history::OverviewRequest&, history::OverviewAnswer&) override {
    return std::unexpected(no());
  }
  ApiResult<void> read_history_detail(uint32_t, const history::DetailRequest& r, history::DetailAnswer& out) override {
    std::lock_guard lock(reads_lock);
    // Logged before the refusal below, so a test can see a detail read that got no answer.
    detail_reads.push_back(r);
    if (!detail_answer) return std::unexpected(no());
    out = *detail_answer;
    return {};
  }
  ApiResult<void> read_history_heat(uint32_t, const history::HeatRequest&, std::vector<book::HeatRecord>&) override {
    return std::unexpected(no());
  }
};

// The fundamentals store as scripted by the test: the events it answers, failing on request.
struct FakeEvents : strat::EventSource {
  // Guards the fields below. Tests lock it themselves to read keys or set `fail`; add and count
  // take it too, so calling them while holding it would deadlock.
  std::mutex mu;
  std::vector<core::FundEvent> events;
  // Makes queries fail but keeps the events, so those added meanwhile are answered once it is
  // cleared.
  bool fail = false;
  uint64_t queries = 0;
  std::vector<core::FundKey> keys;                // of the latest query
  std::vector<std::vector<core::FundKey>> asked;  // of every query
  int64_t span = 0;
  std::expected<std::vector<core::FundEvent>, std::string> query(int64_t from, int64_t to,
                                                                 std::span<const core::FundKey> k) override {
    std::lock_guard l(mu);
    // Failed queries count as well, which lets a test wait until a failing poll has taken place.
    ++queries;
    keys.assign(k.begin(), k.end());
    asked.push_back(keys);
    // Only the window's length is kept, because its ends move with the clock. The window and the
    // keys do not filter the answer: all stored events come back.
    span = to - from;
    if (fail) return std::unexpected(std::string("store closed"));
    return events;
  }
  // Writes the fields at their byte offsets in the event record. Adding an id again with a higher
  // revision appends a second entry and keeps the first, so later queries return both.
  void add(uint64_t id, uint16_t revision, int64_t known, int64_t second = 0) {
    core::FundEvent e;
    core::fund_event_set_u64(e, 8, static_cast<uint64_t>(second));
    core::fund_event_set_u64(e, 24, id);
    core::fund_event_set_u16(e, 106, revision);
    core::fund_event_set_u64(e, 112, static_cast<uint64_t>(known));
    std::lock_guard l(mu);
    events.push_back(e);
  }
  // Tests poll this to learn that another query has begun; the count rises before the answer
  // reaches the caller.
  uint64_t count() {
    std::lock_guard l(mu);
    return queries;
  }
};

}  // namespace qx::app::test
