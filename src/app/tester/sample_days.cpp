/*
 * Fills the sample folder by running the synthetic feed on its own thread and storing what comes
 * out of its ring on the calling thread. The sink cuts the event stream into UTC days and seals
 * each one as the next begins. Two flags tie the threads together: one asks the feed to stop, the
 * other tells the reader that no more events will come. The reader has to keep emptying the ring
 * until both sides are finished, even after an error.
 */
#include "app/tester/sample_days.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "backtest/error.hpp"
#include "feed/router.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "platform/thread.hpp"
#include "store/hist.hpp"
#include "store/seal.hpp"
#include "store/writer.hpp"

namespace qx::app {

namespace {

constexpr int64_t kNsPerDay = 86'400'000'000'000;
constexpr size_t kBlock = 4'096;

std::string store_failure(const store::StoreError& e) {
  return backtest::backtest_error_text(backtest::BacktestError::from_store(e));
}

// Reads the generator's ring into day writers, one per UTC day.
class DaySink {
 public:
  DaySink(const store::Path& folder, const core::Instrument& instrument) : folder_(folder), instrument_(instrument) {}

  // False with `error` set when the store failed.
  bool take(const core::MarketEvent& e) {
    // Division rounded down, so times before 1970 also land in the right day: -1 ns gives day -1,
    // where plain division would give 0.
    const int64_t day = e.ts_recv >= 0 ? e.ts_recv / kNsPerDay : -((-e.ts_recv + kNsPerDay - 1) / kNsPerDay);
    if (!writer_ || day != day_) {
      // The finished day is sealed before another writer replaces it; on the first event there is
      // no writer and this does nothing.
      if (!seal()) return false;
      const store::Path dir =
          store::store_day_folder(folder_, kSampleVenue, kSampleSymbol, store::days_to_day_number(day));
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      auto w = store::day_writer_create(dir, instrument_, store::BookMode::L2);
      if (!w) return fail(w.error());
      writer_ = std::move(*w);
      day_ = day;
    }
    if (auto a = store::day_writer_append(*writer_, e); !a) return fail(a.error());
    return true;
  }

  bool seal() {
    if (!writer_) return true;
    auto sealed = store::seal_day(std::move(writer_));
    if (!sealed) return fail(sealed.error());
    return true;
  }

  std::string error;

 private:
  bool fail(const store::StoreError& e) {
    error = store_failure(e);
    return false;
  }
  store::Path folder_;
  core::Instrument instrument_;
  store::DayWriterPtr writer_;
  int64_t day_ = 0;
};

}  // namespace

store::Path sample_folder(const store::Path& data_folder) {
  return data_folder / "sample";
}

std::expected<void, std::string> sample_days_generate(const store::Path& folder, const feed::SyntheticConfig& config) {
  // Only the three sample day folders of BTCUSD go; nothing else under the folder is touched.
  for (uint32_t d : kSampleDays) {
    // A folder that does not exist sets no error, so a first generation passes.
    std::error_code ec;
    std::filesystem::remove_all(store::store_day_folder(folder, kSampleVenue, kSampleSymbol, d), ec);
    if (ec) return std::unexpected(backtest::backtest_error_text(backtest::BacktestError::io(ec.value())));
  }
  if (config.instruments.empty()) return std::unexpected(std::string(feed::kSyntheticNoInstrumentsText));

  std::vector<uint32_t> slots;
  for (const feed::SyntheticInstrumentSpec& s : config.instruments) slots.push_back(s.instrument.id);
  auto [router, reader, wake] = feed::feed_router_single_route(slots);
  feed::SyntheticFeed feed(config);
  feed::StopFlag stop{0};
  std::atomic<bool> done{false};
  std::thread gen;
  try {
    gen = std::thread([&, &r = router, w = wake] {
      platform::set_current_thread_name("qx-bt-sample-gen");
      (void)feed.run(r, stop);  // what the feed returns does not decide: the days written do
      // Set after the feed has returned, with release order, so a reader that sees it also sees
      // the events pushed before it.
      done.store(true, std::memory_order_release);
      w->notify();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(backtest::backtest_error_text(backtest::BacktestError::io(e.code().value())));
  }

  DaySink sink(folder, config.instruments.front().instrument);
  bool ok = true;
  bool reading = true;
  std::vector<core::MarketEvent> block(kBlock);
  while (true) {
    size_t n = 0;
    while (n < kBlock) {
      auto e = reader.pop();
      if (!e) break;
      block[n++] = *e;
    }
    // Once reading is off, the popped events are dropped, which still makes room in the ring for
    // the feed.
    for (size_t k = 0; k < n && reading; ++k) {
      if (block[k].ts_recv >= kSampleEndNs) {
        reading = false;
        break;
      }
      // A store failure ends the writing but not the loop, since the thread must still be drained
      // and joined.
      if (!sink.take(block[k])) ok = reading = false;
    }
    if (!reading) stop.store(1, std::memory_order_release);
    if (n > 0) continue;
    // The flag is tested before the ring: the other way round, events pushed between the two tests
    // could be lost.
    if (done.load(std::memory_order_acquire) && reader.is_empty()) break;
    // The feed may be waiting for room in the ring: after the stop it is drained
    // (and dropped) until the feed sees the flag and ends.
    wake->signal_wait(0, std::chrono::milliseconds(5));
  }
  // The thread uses locals of this function by reference, so it must end before they do.
  gen.join();
  // A day is otherwise sealed only when the next one starts, so the last day needs this call.
  if (ok) ok = sink.seal();
  if (!ok) return std::unexpected(sink.error);
  return {};
}

std::expected<void, std::string> sample_days_ensure(const store::Path& folder, const feed::SyntheticConfig& config) {
  auto days = store::store_list_days(folder, kSampleVenue, kSampleSymbol);
  if (!days) return std::unexpected(store_failure(days.error()));
  // With fewer than three days listed the whole set is rebuilt, not just the missing ones.
  if (days->size() >= 3) return {};
  return sample_days_generate(folder, config);
}

}  // namespace qx::app
