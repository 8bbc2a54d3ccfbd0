/*
 * Moves history loads from their requesters to one loader thread, which reads the store and
 * answers them one at a time. Sinks turn queries and view requests into loads and put them on a
 * mutex-guarded queue. View results go back through the shard's inbox; the other loads are
 * answered in the reply slot they carry. The channel counts its senders, so the loader ends once
 * the last one is gone and the queue is empty, and closing the receiving end fails whatever is
 * still queued.
 */
#include "engine/history/loader.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/history/replay.hpp"
#include "platform/thread.hpp"

namespace qx::engine::history {
namespace {

// The lowest nice value: history reads never compete with shard and feed threads.
constexpr int kLowestPriority = 19;

// Whether the requester still waits on the slot.
template <class T>
bool still_waiting(ReplySlot<T>& slot) {
  std::lock_guard g(slot.lock);
  return !slot.requester_gone;
}

}  // namespace

// Detail and view loads carry their own kind; the rest have a fixed one. LoaderQuerySink compares
// this value with the one stored in the query.
uint32_t history_load_kind(const HistoryLoad& load) {
  if (const auto* d = std::get_if<DetailLoad>(&load)) return d->req.spec.kind;
  if (const auto* v = std::get_if<ViewLoad>(&load)) return v->req.kind;
  if (std::holds_alternative<PostingsLoad>(load)) return kLoadPostings;
  return std::holds_alternative<OverviewLoad>(load) ? kLoadOverview : kLoadHeat;
}

std::pair<std::shared_ptr<HistoryChannel>, HistorySender> HistoryChannel::create() {
  auto ch = std::make_shared<HistoryChannel>();
  return {ch, HistorySender(ch)};
}

HistoryChannel::Wait HistoryChannel::receive_until(std::chrono::steady_clock::time_point deadline, HistoryLoad& out) {
  std::unique_lock g(mu_);
  for (;;) {
    // The queue is looked at before the sender count, so loads sent before the last sender went
    // away are still delivered.
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return Wait::Got;
    }
    if (senders_ == 0) return Wait::Closed;
    // A load that arrives just as the wait times out is not reported as a timeout: the loop goes
    // round and takes it. Early wakeups wait again for the same deadline.
    if (cv_.wait_until(g, deadline) == std::cv_status::timeout && queue_.empty())
      return senders_ == 0 ? Wait::Closed : Wait::TimedOut;
  }
}

HistorySender::HistorySender(std::shared_ptr<HistoryChannel> ch) : ch_(std::move(ch)) {
  std::lock_guard g(ch_->mu_);
  ++ch_->senders_;
}

HistorySender::HistorySender(const HistorySender& o) : ch_(o.ch_) {
  // A sender without a channel counts for nothing, here and in the destructor.
  if (!ch_) return;
  std::lock_guard g(ch_->mu_);
  ++ch_->senders_;
}

HistorySender::~HistorySender() {
  if (!ch_) return;
  {
    std::lock_guard g(ch_->mu_);
    --ch_->senders_;
  }
  // Wakes a receiver blocked on an empty queue so it sees the count reach zero now, not at its
  // deadline.
  ch_->cv_.notify_all();
}

// The load is moved from only once the queue accepts it. After a false return the caller still
// holds it intact, which LoaderQuerySink relies on to hand the query back.
bool HistorySender::send(HistoryLoad&& load) {
  if (!ch_) return false;
  {
    std::lock_guard g(ch_->mu_);
    if (ch_->receiver_closed_) return false;
    ch_->queue_.push_back(std::move(load));
  }
  ch_->cv_.notify_one();
  return true;
}

void HistoryChannel::close_receiver() {
  // Closing and emptying happen under one lock, so no load can slip in between. The replies are
  // set after the lock is released, so senders are not held up meanwhile.
  std::deque<HistoryLoad> left;
  {
    std::lock_guard g(mu_);
    receiver_closed_ = true;
    left.swap(queue_);
  }
  for (HistoryLoad& l : left) history_fail(l, core::ApiError::no_data());
}

void history_fail(HistoryLoad& load, core::ApiError e) {
  std::visit(
      [&](auto& l) {
        // A load type without a reply member is dropped with no answer, and a null reply is
        // skipped.
        if constexpr (requires { l.reply; })
          if (l.reply) l.reply->set(std::unexpected(std::move(e)));
      },
      load);
}

LoaderQuery::LoaderQuery(HistoryLoad l) : load(std::move(l)) {
  // Reads the member, since the parameter has already been moved from.
  load_kind = history_load_kind(load);
}

void LoaderQuery::fail(core::ApiError e) {
  history_fail(load, std::move(e));
}

// Null means the loader took the query; otherwise the same query comes back for the caller to deal
// with.
std::unique_ptr<HistoryQuery> LoaderQuerySink::send(std::unique_ptr<HistoryQuery> q) {
  if (auto* pq = dynamic_cast<PostingsHistoryQuery*>(q.get())) {
    if (pq->load_kind != kLoadPostings) return q;
    // The query keeps its reply slot, so a refused send is still answered by the shard.
    return tx_.send(PostingsLoad{pq->request, pq->instrument, pq->reply}) ? nullptr : std::move(q);
  }
  auto* lq = dynamic_cast<LoaderQuery*>(q.get());
  if (!lq || lq->load_kind != history_load_kind(lq->load)) return q;
  // The query's instrument replaces the one in the request, for request types that have that
  // field.
  std::visit(
      [&](auto& l) {
        if constexpr (requires { l.req.instrument; }) l.req.instrument = lq->instrument;
      },
      lq->load);
  if (!tx_.send(std::move(lq->load))) return q;
  return nullptr;
}

bool LoaderHistorySink::send_history(HistoryRequest&& r) {
  if (!history_view_kind_served(r.kind)) return false;
  return tx_.send(ViewLoad{std::move(r)});
}

bool history_reply_to_shard(const std::vector<ShardReplyEnd>& shards, uint8_t shard, HistoryResult&& reply) {
  if (shard >= shards.size()) return false;
  // The result is queued before the wake, so a woken shard finds it. An end without a wake still
  // counts as delivered.
  const ShardReplyEnd& end = shards[shard];
  if (!end.inbox || !end.inbox->send(std::move(reply))) return false;
  if (end.wake) end.wake->notify();
  return true;
}

void history_handle_request(const store::Path& root, HistoryLoad&& load, const std::vector<ShardReplyEnd>& shards) {
  if (auto* v = std::get_if<ViewLoad>(&load)) {
    // A view that yields no result sends nothing to the shard, and a reply the shard cannot take
    // is dropped.
    if (std::optional<HistoryResult> r = history_load_view(root, v->req))
      (void)history_reply_to_shard(shards, v->req.shard, std::move(*r));
    return;
  }
  if (auto* d = std::get_if<DetailLoad>(&load)) {
    // A requester that gave up stops the read: the loader is free for the next one.
    ReplySlot<DetailReply>& slot = *d->reply;
    d->reply->set(history_read_detail(root, d->req, [&slot] { return still_waiting(slot); }));
    return;
  }
  if (auto* p = std::get_if<PostingsLoad>(&load)) {
    p->reply->set(history_load_postings(root, p->req, p->instrument));
    return;
  }
  if (auto* o = std::get_if<OverviewLoad>(&load)) {
    o->reply->set(history_read_overview(root, o->req));
    return;
  }
  auto& h = std::get<HeatLoad>(load);
  ReplySlot<HeatReply>& slot = *h.reply;
  h.reply->set(history_read_heat(root, h.req, [&slot] { return still_waiting(slot); }));
}

// The guard comes first so the channel is closed on every return path. On Linux the nice value
// belongs to a thread, so passing the thread id leaves the other threads' priority alone.
void history_loader_main(LoaderState state) {
  // However the loop ends, nothing sent later is left waiting.
  struct CloseOnExit {
    HistoryChannel& ch;
    ~CloseOnExit() { ch.close_receiver(); }
  } close_on_exit{*state.requests};
  if (state.enter)
    state.enter(kLoaderThreadName);
  else
    platform::set_current_thread_name(kLoaderThreadName);
  // Refused or not permitted: the thread keeps its priority.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kLowestPriority);
  for (;;) {
    HistoryLoad load;
    // Each pass gets a fresh deadline, which bounds how long an idle loader goes without looking
    // at the stop flag.
    switch (state.requests->receive_until(std::chrono::steady_clock::now() + kLoaderPoll, load)) {
      case HistoryChannel::Wait::Got:
        history_handle_request(state.store_root, std::move(load), state.shard_replies);
        break;
      case HistoryChannel::Wait::TimedOut:
        // Read only after a timeout, so loads already queued are served before a stop takes
        // effect.
        if (state.stop && state.stop->load(std::memory_order_acquire)) return;
        break;
      case HistoryChannel::Wait::Closed:
        return;
    }
  }
}

}  // namespace qx::engine::history
