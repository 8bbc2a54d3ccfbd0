// Recorder throughput against raw sequential writes of the same bytes on the same folder.
// Ours: events pushed through a recorder ring until the recorder has written and synced
// them (64 bytes per event row, 59 per trade row). Peer: write() of the same number of
// bytes in 64 KiB pieces into one file of the folder, then fdatasync. Ratio: our bytes
// per second over the raw write's: a fraction of that bound, printed as "bound".
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "store/recorder.hpp"
#include "store/tests/test_util.hpp"
#include "store_bench_common.hpp"

using namespace qx;

namespace {

constexpr uint64_t kEvents = 4'000'000;
constexpr int64_t kDay = 1'710'028'800'000'000'000;

std::vector<core::MarketEvent>& stream() {
  static auto s = store::test::make_stream(1, kEvents, kDay);
  return s;
}

uint64_t stream_bytes() {
  uint64_t trades = 0;
  for (auto& e : stream()) trades += e.kind_byte() == 1;
  return kEvents * 64 + trades * 59;
}

void BM_recorder(benchmark::State& state) {
  auto& ev = stream();
  for (auto _ : state) {
    auto dir = bench::store_bench_dir("qx-store-recorder-bench");
    auto [tx, rx] = spsc::channel<core::MarketEvent>(1 << 16);
    store::RecorderSetup s;
    s.root = dir;
    s.instruments = {{store::test::make_instrument(7), store::BookMode::L2}};
    s.rings.push_back(std::move(rx));
    s.wake = spsc::WakeSignal::create();
    auto wake = s.wake;
    // "Today" is the recorded day, so the stop syncs it instead of sealing it.
    s.now_ns = [] { return kDay + 3600 * 1'000'000'000ll; };
    auto t0 = std::chrono::steady_clock::now();
    auto h = store::recorder_start(std::move(s));
    if (!h) {
      qx::bench::fail_run(state, "recorder did not start");
      return;
    }
    size_t done = 0;
    while (done < ev.size()) {
      size_t n = tx.push_slice(std::span(ev).subspan(done, std::min<size_t>(4096, ev.size() - done)));
      tx.publish();
      wake->notify();
      done += n;
      if (n == 0) std::this_thread::yield();
    }
    // Waits for every event, or stops at the first error or drop (the run then fails).
    for (;;) {
      const auto r = store::recorder_read_stats(h->status());
      if (r.events_written >= kEvents || r.errors != 0 || r.dropped_events != 0) break;
      std::this_thread::yield();
    }
    double appended = bench::seconds_since(t0);
    auto st = store::recorder_stop(*h);
    state.counters["appended_s"] = appended;
    double secs = bench::seconds_since(t0);
    state.SetIterationTime(secs);
    if (st.events_written != kEvents || st.errors != 0 || st.dropped_events != 0) {
      qx::bench::fail_run(state, "events lost or not written");
      return;
    }
    bench::record_rate("recorder", double(stream_bytes()) / secs);
    state.counters["events_per_s"] = double(kEvents) / secs;
    std::filesystem::remove_all(dir);
  }
}

void BM_raw_write(benchmark::State& state) {
  const uint64_t total = stream_bytes();
  std::vector<char> chunk(65536, 'x');
  for (auto _ : state) {
    auto dir = bench::store_bench_dir("qx-store-recorder-bench");
    auto t0 = std::chrono::steady_clock::now();
    int fd = ::open((dir / "raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uint64_t left = total; left > 0;) {
      size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
      if (::write(fd, chunk.data(), n) != ssize_t(n)) qx::bench::fail_run(state, "write failed");
      left -= n;
    }
    ::fdatasync(fd);
    ::close(fd);
    double secs = bench::seconds_since(t0);
    state.SetIterationTime(secs);
    bench::record_rate("raw", double(total) / secs);
    std::filesystem::remove_all(dir);
  }
}

BENCHMARK(BM_recorder)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_write)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_print(argc, argv, {{"bound store_recorder_vs_raw_write", {"recorder", "raw"}}});
}
