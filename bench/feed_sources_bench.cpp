// The two sources every user touches, timed against bounds of their own work:
// - the strategy tester's sample days (1,490,400 synthetic steps on the
//   simulated clock) against copying the same number of 64-byte events
//   through the same single-route ring;
// - replay as fast as possible of a sealed recorded day against a plain read
//   of the same mapped event columns into the same ring.
// Times are the CPU time of the producing thread (the machine may be shared).
// Prints "bound NAME: X.XX" (bound time over ours); a failed run prints no
// figure and exits non-zero.
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "core/time.hpp"
#include "feed/replay/replay.hpp"
#include "feed/router.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "store/format.hpp"
#include "store/hist.hpp"
#include "store/reader.hpp"
#include "store/seal.hpp"
#include "store/writer.hpp"

namespace {

using namespace qx;
using core::MarketEvent;

// CPU time of the calling thread: the other processes of a shared machine do not count.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a feed into a single-route router while this thread drains the ring;
// returns (seconds, events) or a negative time on failure.
std::pair<double, uint64_t> run_drained(feed::FeedAdapter& f, std::vector<uint32_t> slots,
                                        const std::function<bool(const MarketEvent&)>& stop_when) {
  auto [router, reader, wake] = feed::feed_router_single_route(slots);
  feed::StopFlag stop{0};
  std::atomic<bool> done{false}, ok{true};
  uint64_t events = 0;
  double cpu = 0;
  std::thread t([&, &r = router] {
    const double c0 = thread_seconds();
    if (!f.run(r, stop)) ok = false;
    cpu = thread_seconds() - c0;
    done = true;
  });
  // The reader takes whole blocks so that it keeps ahead of the feed.
  for (;;) {
    const size_t n = reader.drain_batch([&](const MarketEvent& e) {
      ++events;
      if (stop_when(e)) stop = 1;
    });
    if (n == 0 && done.load() && reader.is_empty()) break;
  }
  t.join();
  return {ok ? cpu : -1.0, events};
}

// Producer CPU time of handing n events through the router of a fresh
// single-route ring in batches of `batch` events, one flush per batch, as a
// feed does, while this thread drains the ring.
double copy_bound(uint64_t n, const std::vector<MarketEvent>& source, size_t batch) {
  auto [router, reader, wake] = feed::feed_router_single_route({1});
  double cpu = 0;
  std::thread t([&, &r = router] {
    const double c0 = thread_seconds();
    uint64_t sent = 0;
    size_t at = 0;
    while (sent < n) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(batch, n - sent));
      if (at + k > source.size()) at = 0;
      feed::feed_out_push_batch(r, 1, source.data() + at, k);
      feed::feed_out_flush(r);
      at += k;
      sent += k;
    }
    cpu = thread_seconds() - c0;
  });
  uint64_t got = 0;
  volatile int64_t sink = 0;
  while (got < n) got += reader.drain_batch([&](const MarketEvent& e) { sink = sink + e.price; });
  t.join();
  return cpu;
}

int bench_sample_day() {
  feed::SyntheticFeed f(feed::synthetic_sample_day_config());
  double best = 1e9;
  uint64_t events = 0;
  for (int rep = 0; rep < 3; ++rep) {
    auto [s, n] = run_drained(f, {1}, [](const MarketEvent&) { return false; });
    if (s < 0) return 1;
    best = std::min(best, s);
    events = n;
  }
  std::vector<MarketEvent> block(1024);
  for (size_t i = 0; i < block.size(); ++i)
    block[i].meta = core::market_event_meta(1, core::MarketEventKind::BookLevel, 0, 8, 1);
  // The same events in batches of the same mean size (events per step).
  const size_t per_step = static_cast<size_t>((events + 1'490'399) / 1'490'400);
  double bound = 1e9;
  for (int rep = 0; rep < 3; ++rep) bound = std::min(bound, copy_bound(events, block, per_step));
  std::printf("sample days: %llu events, feed thread CPU %.1f ms (aim: under 150 ms)\n",
              static_cast<unsigned long long>(events), best * 1e3);
  std::printf("bound synthetic_sample_day: %.2f\n", bound / best);
  return 0;
}

int bench_replay() {
  char tmpl[] = "/tmp/qx-replay-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::filesystem::path root = tmpl;
  feed::SyntheticConfig c = feed::synthetic_sample_day_config();
  c.max_steps = 400'000;  // one recorded day of the sample series
  feed::SyntheticFeed f(c);
  std::vector<MarketEvent> recorded;
  {
    auto [router, reader, wake] = feed::feed_router_single_route({1});
    feed::StopFlag stop{0};
    std::atomic<bool> done{false};
    std::thread t([&, &r = router] {
      (void)f.run(r, stop);
      done = true;
    });
    for (;;) {
      bool any = false;
      while (auto e = reader.pop()) {
        recorded.push_back(*e);
        any = true;
      }
      if (!any && done.load() && reader.is_empty()) break;
    }
    t.join();
  }
  const int64_t day_ns = core::kNsPerDay;
  const int64_t first_day = recorded.front().ts_recv / day_ns;
  std::vector<MarketEvent> one_day;
  for (const MarketEvent& e : recorded)
    if (e.ts_recv / day_ns == first_day) one_day.push_back(e);
  const uint32_t day = store::days_to_day_number(first_day);
  const auto folder = store::store_day_folder(root, 1, "BTCUSD", day);
  {
    auto w = store::day_writer_create(folder, c.instruments[0].instrument, store::BookMode::L2);
    if (!w) {
      std::fprintf(stderr, "cannot create the day: %s\n", store::store_error_text(w.error()).c_str());
      return 1;
    }
    for (const MarketEvent& e : one_day)
      if (!store::day_writer_append(**w, e)) return 1;
    if (auto sealed = store::seal_day(std::move(*w)); !sealed) {
      std::fprintf(stderr, "cannot seal the day: %s\n", store::store_error_text(sealed.error()).c_str());
      return 1;
    }
  }
  feed::ReplayOptions o;
  o.root = root.string();
  o.instruments.push_back(feed::ReplayInstrumentRef{"BTCUSD", 1, core::VenueCode::Synth});
  o.from_ns = first_day * day_ns;
  o.to_ns = (first_day + 1) * day_ns;
  // Replay starts at the day's book snapshot: the status event recorded just
  // before it is the one event not replayed.
  const uint64_t want = one_day.size() - 1;
  double best = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    auto r = feed::replay_new(o);
    if (!r) {
      std::fprintf(stderr, "%s\n", feed::format_feed_error(r.error()).c_str());
      return 1;
    }
    uint64_t seen = 0;
    auto [s, n] = run_drained(**r, {1}, [&](const MarketEvent& e) {
      if (e.kind() == core::MarketEventKind::FeedStatus && e.id == 11) return false;
      return ++seen == want;
    });
    if (s < 0 || seen < want) {
      std::fprintf(stderr, "replay failed: %llu of %llu events\n", static_cast<unsigned long long>(seen),
                   static_cast<unsigned long long>(want));
      return 1;
    }
    best = std::min(best, s);
  }
  // The bound: the day's mapped columns read into events (timed), then the
  // events handed through the router in batches of the recorded batch size.
  double bound = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    auto d = store::store_open_day(folder);
    if (!d) return 1;
    // The eight mapped columns assembled into events in field order, into a
    // reused block of the size the replay reads at once.
    std::vector<MarketEvent> block(65536);
    std::span<const uint64_t> col[8];
    for (int k = 0; k < 8; ++k) col[k] = (*d)->ev[static_cast<size_t>(k)].view<uint64_t>((*d)->event_rows);
    const size_t rows = col[7].size();
    size_t batches = 0;
    volatile uint64_t sink = 0;
    const double c0 = thread_seconds();
    for (size_t start = 0; start < rows; start += block.size()) {
      const size_t n = std::min(block.size(), rows - start);
      for (size_t i = 0; i < n; ++i) {
        uint64_t* f = reinterpret_cast<uint64_t*>(&block[i]);
        for (int k = 0; k < 8; ++k) f[k] = col[k][start + i];
        batches += (block[i].flags() & core::kFlagEndOfBatch) ? 1 : 0;
      }
      sink = sink + block[n - 1].meta;
    }
    const double read = thread_seconds() - c0;
    const double copy = copy_bound(rows, block, rows / std::max<size_t>(batches, 1));
    if (std::getenv("QX_BENCH_VERBOSE"))
      std::fprintf(stderr, "read %.1f ms, copy %.1f ms, %zu events in %zu batches\n", read * 1e3, copy * 1e3, rows,
                   batches);
    bound = std::min(bound, read + copy);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::printf("replay: %llu events, feed thread CPU %.1f ms\n", static_cast<unsigned long long>(want), best * 1e3);
  std::printf("bound replay_fast: %.2f\n", bound / best);
  return 0;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (bench_sample_day() != 0) return 1;
  if (bench_replay() != 0) return 1;
  return 0;
}
