/*
 * Brings order books into step with the update stream by fetching a depth snapshot and replaying
 * the updates that waited for it. A reset marks each book as awaiting, request_due_snapshots sends
 * the requests that are due, and on_depth_result either applies the answer or schedules another
 * try. The generation passed with a request comes back in its result, and a result from another
 * generation is dropped. Once no book is awaiting, the feed state is raised.
 */
#include "venue_binance/book_sync.hpp"

#include <algorithm>

#include "venue_binance/detail/decode_impl.hpp"

namespace qx::venue_binance {
namespace {

void backoff(BinanceBookSync& b) {
  // Delays run 500, 1000, 2000 and so on up to 16000, then stay at 30000 ms.
  b.snapshot_backoff_ms = b.snapshot_backoff_ms == 0 ? 500 : std::min<uint64_t>(b.snapshot_backoff_ms * 2, 30000);
}

// Saturates at INT64_MAX instead of wrapping, since a wrapped, negative time would make the
// request due at once.
int64_t add_ms(int64_t now_ns, uint64_t ms) {
  int64_t d;
  if (ms > static_cast<uint64_t>(INT64_MAX) / 1000000 || __builtin_add_overflow(now_ns, int64_t(ms) * 1000000, &d))
    return INT64_MAX;
  return d;
}

}  // namespace

void books_reset(BinanceDecoder& dec) {
  for (BinanceBookSync& b : dec.instruments) {
    b.state = kBookAwaiting;
    b.snapshot_wanted = true;
    // Cleared even if a request is still out; its late answer is recognised by its generation.
    b.snapshot_in_flight = false;
    b.pending_updates.clear();
    b.pending_events.clear();
    b.next_snapshot_ns = 0;
    b.snapshot_backoff_ms = 0;
  }
  dec.books_in_sync = false;
}

void request_due_snapshots(BinanceDecoder& dec, int64_t now_ns, uint64_t generation,
                           const std::function<void(BinanceRestRequest)>& send) {
  for (size_t i = 0; i < dec.instruments.size(); ++i) {
    BinanceBookSync& b = dec.instruments[i];
    if (!b.snapshot_wanted || b.snapshot_in_flight || now_ns < b.next_snapshot_ns) continue;
    // Both flags change before the send, so a later pass does not ask again while the answer is
    // pending.
    b.snapshot_wanted = false;
    b.snapshot_in_flight = true;
    send(DepthSnapshotRequest{std::string(b.instrument.symbol.view()), b.instrument, generation, i});
  }
}

bool on_depth_result(BinanceDecoder& dec, BinanceRestResult& result, int64_t now_ns, uint64_t generation,
                     feed::FeedRouter& router) {
  if (auto* f = std::get_if<FailedResult>(&result)) {
    // A stale failure must leave the in-flight flag alone, as it may belong to a newer request.
    if (f->generation != generation || f->index >= dec.instruments.size()) return false;
    BinanceBookSync& b = dec.instruments[f->index];
    b.snapshot_in_flight = false;
    if (b.state == kBookAwaiting) {
      backoff(b);
      b.snapshot_wanted = true;
      // The longer wait wins: a first failure with retry_after_ms 2000 waits 2000 ms, not 500.
      b.next_snapshot_ns = add_ms(now_ns, std::max(b.snapshot_backoff_ms, f->retry_after_ms));
    }
    return false;
  }
  auto* s = std::get_if<DepthSnapshotResult>(&result);
  if (!s || s->generation != generation || s->index >= dec.instruments.size()) return false;
  BinanceBookSync& b = dec.instruments[s->index];
  b.snapshot_in_flight = false;
  if (b.state != kBookAwaiting) {
    stat_add(dec.stats->ignored);
    return false;
  }
  const uint64_t L = s->last_update_id;
  size_t keep = b.pending_updates.size();
  for (size_t i = 0; i < b.pending_updates.size(); ++i) {
    const uint64_t u = b.pending_updates[i].final_id;
    // Finds the first waiting update the snapshot does not already cover. With L = 100, an update
    // ending at 100 is dropped for spot but kept for futures.
    if (dec.futures ? u >= L : u > L) {
      keep = i;
      break;
    }
  }
  if (keep < b.pending_updates.size()) {
    const uint64_t first = b.pending_updates[keep].first_id;
    // The first kept update must connect to the snapshot. With L = 100 it may start at 101 at the
    // latest for spot, and at 100 for futures.
    const bool bridged = dec.futures ? first <= L : first <= L + 1;
    // On a gap nothing has been pushed yet, and the waiting updates stay stored so that a newer
    // snapshot can still connect to them.
    if (!bridged) {
      stat_add(dec.stats->snapshot_gaps);
      backoff(b);
      b.snapshot_wanted = true;
      b.next_snapshot_ns = add_ms(now_ns, b.snapshot_backoff_ms);
      return false;
    }
  }
  if (keep) stat_add(dec.stats->stale_depth, keep);
  if (s->prices_rounded) stat_add(dec.stats->prices_off_grid, s->prices_rounded);
  if (s->sizes_inexact) stat_add(dec.stats->sizes_rounded, s->sizes_inexact);

  const int64_t ts = b.last_exch_ns != 0 ? b.last_exch_ns : dec.last_exch_ns;
  const uint64_t count = s->bids.size() + s->asks.size();
  using K = core::MarketEventKind;
  auto push = [&](K kind, uint8_t side, int64_t price, int64_t qty, uint64_t id, int64_t aux, uint8_t flags) {
    feed::feed_out_push_event(
        router, detail::make_event(ts, now_ns, L, price, qty, id, aux, b.slot, kind, side, flags, dec.venue));
  };
  push(K::ClearBook, core::kSideBoth, 0, 0, 0, 0, 0);
  push(K::SnapshotBegin, 0, 0, 0, L, static_cast<int64_t>(count), core::kFlagSnapshot);
  for (const SnapshotLevel& l : s->bids)
    push(K::BookLevel, core::kSideBid, l.price, l.size, 0, 0, static_cast<uint8_t>(l.flags | core::kFlagSnapshot));
  for (const SnapshotLevel& l : s->asks)
    push(K::BookLevel, core::kSideAsk, l.price, l.size, 0, 0, static_cast<uint8_t>(l.flags | core::kFlagSnapshot));
  push(K::SnapshotEnd, 0, 0, 0, L, static_cast<int64_t>(count), core::kFlagSnapshot);
  feed::feed_out_flush(router);

  uint64_t last = L;
  bool replayed = false;
  for (size_t i = keep; i < b.pending_updates.size(); ++i) {
    const PendingDepthUpdate& p = b.pending_updates[i];
    core::MarketEvent* first = b.pending_events.data() + p.start;
    // Restamped because the events reach the router now, after the snapshot, not when they were
    // first stored.
    for (uint32_t k = 0; k < p.count; ++k) first[k].ts_recv = now_ns;
    feed::feed_out_push_batch(router, b.slot, first, p.count);
    feed::feed_out_flush(router);
    last = p.final_id;
    replayed = true;
  }
  // A book with nothing to replay stays in the snapshot state, which already counts as no longer
  // awaiting in the check below.
  b.state = replayed ? kBookLive : kBookSnapshot;
  b.last_update_id = last;
  b.pending_updates.clear();
  b.pending_events.clear();
  b.snapshot_backoff_ms = 0;
  b.snapshot_wanted = false;
  stat_add(dec.stats->snapshots_applied);
  binance_push_book_status(router, dec.venue, b.slot, 4, now_ns);
  if (!dec.books_in_sync && std::none_of(dec.instruments.begin(), dec.instruments.end(),
                                         [](const BinanceBookSync& x) { return x.state == kBookAwaiting; })) {
    dec.books_in_sync = true;
    if (router.words[feed::kWordFeedState] != 3) {
      router.words[feed::kWordFeedState] = 3;
      router.stats_changed = true;
    }
  }
  return true;
}

}  // namespace qx::venue_binance
