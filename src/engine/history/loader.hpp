#pragma once
// The history loader, thread "qx-load": shards send it requests for recorded
// history over one unbounded channel; it serves them one at a time, in
// arrival order, at the lowest thread priority, and answers into each
// request's reply slot (the requester waits there) or on the requesting
// shard's inbox (then wakes that shard). The thread ends when every sender is
// gone, or when its stop flag is seen after a 50 ms wait that brought nothing,
// so requests already queued at stop are still answered.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/api.hpp"
#include "engine/agg/series.hpp"
#include "engine/cmd/history_forward.hpp"
#include "engine/history/reads.hpp"
#include "engine/history/view_loads.hpp"
#include "engine/shard/history_merge.hpp"
#include "engine/shard/shard.hpp"
#include "spsc/wake.hpp"
#include "store/format.hpp"

namespace qx::engine::history {

inline constexpr const char* kLoaderThreadName = "qx-load";
inline constexpr std::chrono::milliseconds kLoaderPoll{50};

// Load kinds: 0 to 9 are detail reads (the kind of the bar type), then:
inline constexpr uint32_t kLoadOverview = 16;
inline constexpr uint32_t kLoadHeat = 17;

using DetailReply = std::expected<DetailAnswer, core::ApiError>;
using OverviewReply = std::expected<OverviewAnswer, core::ApiError>;
using HeatReply = std::expected<std::vector<book::HeatRecord>, core::ApiError>;

struct DetailLoad {
  DetailRequest req;
  std::shared_ptr<ReplySlot<DetailReply>> reply;
};

struct OverviewLoad {
  OverviewRequest req;
  std::shared_ptr<ReplySlot<OverviewReply>> reply;
};

struct HeatLoad {
  HeatRequest req;
  std::shared_ptr<ReplySlot<HeatReply>> reply;
};

// A request a shard makes on its own account while it builds views; the
// answer goes to that shard's inbox.
struct ViewLoad {
  HistoryRequest req;
};

// The postings of a price level in a session older than the shard's tapes;
// answered into the shard's reply slot.
struct PostingsLoad {
  PostingsRequest req;
  core::Instrument instrument;
  Reply<ApiResult<FlowPostings>> reply;
};

using HistoryLoad = std::variant<DetailLoad, OverviewLoad, HeatLoad, ViewLoad, PostingsLoad>;

// The load kind a request travels under.
uint32_t history_load_kind(const HistoryLoad& load);

class HistorySender;

// The loader's request channel: many senders, one receiver, unbounded.
class HistoryChannel {
 public:
  enum class Wait { Got, TimedOut, Closed };
  // A channel with its first sending end.
  static std::pair<std::shared_ptr<HistoryChannel>, HistorySender> create();
  // The oldest request, or why there is none by the deadline. Closed only once
  // the queue is empty and every sender is gone.
  Wait receive_until(std::chrono::steady_clock::time_point deadline, HistoryLoad& out);
  // The loader has ended: later sends are refused, and what still waits is
  // answered NoData so no requester waits for it.
  void close_receiver();

 private:
  friend class HistorySender;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<HistoryLoad> queue_;
  size_t senders_ = 0;
  bool receiver_closed_ = false;
};

// A sending end; copies are further senders. The channel closes when the last goes.
class HistorySender {
 public:
  HistorySender() = default;
  HistorySender(const HistorySender& o);
  HistorySender(HistorySender&& o) noexcept : ch_(std::move(o.ch_)) {}
  HistorySender& operator=(HistorySender o) noexcept {
    std::swap(ch_, o.ch_);
    return *this;
  }
  ~HistorySender();
  // Accepted while the sender is live and the loader has not ended; a
  // refused request stays in `load`.
  bool send(HistoryLoad&& load);

 private:
  friend class HistoryChannel;
  explicit HistorySender(std::shared_ptr<HistoryChannel> ch);
  std::shared_ptr<HistoryChannel> ch_;
};

// A read the application asked for through a shard (detail, overview or book
// heat): the shard stamps it with the instrument as it holds it.
struct LoaderQuery final : HistoryQuery {
  explicit LoaderQuery(HistoryLoad l);
  void fail(core::ApiError e) override;
  HistoryLoad load;
};

// The loader's channel as a shard hands it reads: a `LoaderQuery` whose kind
// matches its read, or a postings read of an older session; anything else,
// or a loader that ended, is given back.
class LoaderQuerySink final : public HistoryQuerySink {
 public:
  explicit LoaderQuerySink(HistorySender tx) : tx_(std::move(tx)) {}
  std::unique_ptr<HistoryQuery> send(std::unique_ptr<HistoryQuery> q) override;

 private:
  HistorySender tx_;
};

// The loader's channel as a shard's views use it. A kind the loader does not
// serve is refused, so the shard treats it as having no loader instead of
// waiting for an answer.
class LoaderHistorySink final : public HistorySink {
 public:
  explicit LoaderHistorySink(HistorySender tx) : tx_(std::move(tx)) {}
  bool send_history(HistoryRequest&& r) override;

 private:
  HistorySender tx_;
};

// Answers a request with an error (whichever reply slot it carries).
void history_fail(HistoryLoad& load, core::ApiError e);

// Where answers for one shard go.
struct ShardReplyEnd {
  std::shared_ptr<HistoryInbox> inbox;
  std::shared_ptr<spsc::WakeSignal> wake;
};

struct LoaderState {
  std::shared_ptr<HistoryChannel> requests;
  store::Path store_root;                    // history folder, else the recordings folder
  std::vector<ShardReplyEnd> shard_replies;  // in shard order
  std::shared_ptr<std::atomic<bool>> stop;
  // Names the thread (the engine's thread entry); the platform's naming when empty.
  std::function<void(const std::string&)> enter;
};

// Body of "qx-load".
void history_loader_main(LoaderState state);

// Executes one request and delivers its answer exactly once.
void history_handle_request(const store::Path& root, HistoryLoad&& load, const std::vector<ShardReplyEnd>& shards);

// Sends an answer to a shard and wakes it; dropped when the index is out of
// range or the shard closed its inbox. True when it was delivered.
bool history_reply_to_shard(const std::vector<ShardReplyEnd>& shards, uint8_t shard, HistoryResult&& reply);

}  // namespace qx::engine::history
