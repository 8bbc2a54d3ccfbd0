// The fundamentals store over 100k events: fund_query_run (latest versions, limit 200)
// over the store's index, and over every event as a run without the index reads them,
// against one plain pass over the same records; 1,000 events merged into the store;
// the start load of 100k rows against reading the files; the event-set copy (100k
// events and 30 MB of texts) against memcpy of the same bytes.
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "fund/files.hpp"
#include "fund/hub.hpp"
#include "fund/query.hpp"
#include "fund/store.hpp"

namespace {

using namespace qx;
constexpr int64_t kSec = 1'000'000'000;
// A fixed "now" instead of the machine's clock, so the event times are the same in every run.
constexpr int64_t kNow = 1798448400LL * kSec;
constexpr size_t kEvents = 100'000;

// Builds one event whose fields follow from its id, with the four value fields set to kFundNone
// for the caller to fill in. Id 7 gives kind 1 + 7 % 20 = 8, importance 7 % 4 = 3, series 7 and,
// as 7 % 3 is 1, subject key 826.
core::FundEvent make(uint64_t id, int64_t t, uint8_t source, uint16_t rev) {
  core::FundEvent e;
  e.id = id;
  e.time_ns = t;
  e.fetched_ns = t;
  e.known_ns = t - 86400 * kSec;
  e.actual = e.expected = e.before = e.revised_before = core::kFundNone;
  e.source = source;
  e.kind = static_cast<uint8_t>(1 + id % 20);
  e.importance = static_cast<uint8_t>(id % 4);
  e.revision = rev;
  e.subject_kind = 1;
  // Ids divisible by 3 get key 840, the one bench_query asks for, so about a third of the store
  // can match.
  e.subject_key = id % 3 == 0 ? 840 : 826;
  e.series = static_cast<uint32_t>(id % 500);
  return e;
}

// Builds the shared store at the first call and never deletes it. The benchmarks read it by
// reference, and those that change events or an index work on copies, so their order does not
// alter the results.
fund::FundStore& store() {
  static fund::FundStore* s = [] {
    auto* st = new fund::FundStore();
    // The fixed seed makes every run draw the same ids and times.
    std::mt19937_64 g(5);
    std::vector<uint32_t> c;
    for (size_t i = 0; i < kEvents; ++i) {
      core::FundBatch b;
      // 100,000 draws from 1 to 80,000 must repeat at least 20,000 times, which gives the
      // latest_only query ids that occur more than once.
      const uint64_t id = 1 + g() % 80'000;
      // Times run from 1,000,000 seconds before kNow to 999,999 seconds after it, so the store
      // holds both past and future events.
      core::FundEvent e = make(id, kNow + static_cast<int64_t>(g() % 2'000'000) * kSec - 1'000'000 * kSec,
                               static_cast<uint8_t>(1 + id % 12), 0);
      // The loop counter makes two events with the same id differ in their content.
      e.expected = static_cast<int64_t>(i);
      core::fund_batch_push(b, e, "Release " + std::to_string(id) + " with a title of some length",
                            "https://example.org/releases/" + std::to_string(id), std::string(220, 'b'));
      fund::fund_store_ingest(*st, b, e.fetched_ns, e.fetched_ns, c);
    }
    // The store thread brings the index up to date once a turn, before its queries run.
    fund::fund_query_index_update(st->query_index, st->events);
    return st;
  }();
  return *s;
}

core::FundQuery bench_query() {
  core::FundQuery q;
  // The widest possible range: time excludes nothing, which leaves the subject, latest_only and
  // the limit to shape the result.
  q.time_from = INT64_MIN;
  q.time_to = INT64_MAX;
  q.latest_only = true;
  q.limit = 200;
  q.subjects = {{840, 0, core::FundKeyKind::Country}};
  return q;
}

// The store thread's run, over the store's index.
void query_run(benchmark::State& state) {
  auto& st = store();
  const core::FundQuery q = bench_query();
  // The result lives outside the timed function, so it can be checked after the last run without
  // the check being timed.
  core::FundQueryResult r;
  bench::run_clocked(state, "query", 1, bench::thread_seconds, [&] {
    fund::fund_query_run(st.events, st.text, st.body, st.query_index, q, kNow, r);
    benchmark::DoNotOptimize(r.events.data());
  });
  // A result below the limit would be the time of a smaller job, so the run fails instead of
  // giving a figure.
  if (r.events.size() != 200) bench::fail_run(state, "the query did not fill its limit");
}

// The same query over every event, as a run without the index (an as-of time or a
// known-window) reads them.
void query_run_every_event(benchmark::State& state) {
  auto& st = store();
  const core::FundQuery q = bench_query();
  core::FundQueryResult r;
  bench::run_clocked(state, "query_every_event", 1, bench::thread_seconds, [&] {
    // The overload without a query index; all other arguments match query_run, so the two times
    // differ by the index alone.
    fund::fund_query_run(st.events, st.text, st.body, q, kNow, r);
    benchmark::DoNotOptimize(r.events.data());
  });
  if (r.events.size() != 200) bench::fail_run(state, "the query did not fill its limit");
}

void one_pass(benchmark::State& state) {
  auto& st = store();
  bench::run_clocked(state, "pass", 1, bench::thread_seconds, [&] {
    uint64_t x = 0;
    // The sum depends on three fields of every record, and DoNotOptimize keeps it alive, so the
    // compiler cannot drop the pass.
    for (const auto& e : st.events) x += static_cast<uint64_t>(e.time_ns) ^ e.id ^ e.known_ns;
    benchmark::DoNotOptimize(x);
  });
}

// Times 1,000 single-event batches going into a fresh copy of the store. The batches are built
// once, before the loop, so their strings cost nothing in the figure.
void ingest_thousand(benchmark::State& state) {
  auto& base = store();
  std::vector<core::FundBatch> batches(1000);
  for (int i = 0; i < 1000; ++i) {
    // Ids from 1,000,000 to 1,000,999 lie above the store's highest possible id, 80,000, so none
    // of them meets an existing event.
    core::FundEvent e = make(1'000'000 + i, kNow + i * kSec, 1, 0);
    e.actual = i;
    e.series = 7;
    e.kind = 1;
    core::fund_batch_push(batches[i], e, "new release", "https://example.org/new");
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs its own copy, or the second one would ingest events that are already
    // there. The query index is left out of the copy: index_update_thousand times that part.
    fund::FundStore st;
    st.events = base.events;
    st.event_day = base.event_day;
    st.text = base.text;
    st.body = base.body;
    st.index = base.index;
    st.series_ids = base.series_ids;
    std::vector<uint32_t> c;
    state.ResumeTiming();
    const double t0 = bench::thread_seconds();
    for (const auto& b : batches) fund::fund_store_ingest(st, b, kNow, kNow, c);
    // The tally is taken before st is destroyed at the end of the iteration, which the library's
    // own timer does include. One item is the whole thousand, so main prints milliseconds per
    // 1,000 events.
    bench::tallies()["ingest"].seconds += bench::thread_seconds() - t0;
    bench::tallies()["ingest"].items += 1;
    benchmark::DoNotOptimize(st.events.data());
  }
}

// A turn's index update before its queries, over 1,000 versions appended to the store.
void index_update_thousand(benchmark::State& state) {
  auto& base = store();
  std::vector<core::FundEvent> events = base.events;
  for (int i = 0; i < 1000; ++i) {
    core::FundEvent e = make(1'000'000 + i, kNow + i * kSec, 1, 0);
    // The events go straight to the end of the copied vector, past those the base index already
    // covers, so the update has exactly these 1,000 to add.
    events.push_back(e);
  }
  fund::FundQueryIndex index;
  for (auto _ : state) {
    state.PauseTiming();
    // Restored while the timer is paused: after one update the index covers the new events, and a
    // second update would have nothing to do.
    index = base.query_index;
    state.ResumeTiming();
    const double t0 = bench::thread_seconds();
    fund::fund_query_index_update(index, events);
    bench::tallies()["index_update"].seconds += bench::thread_seconds() - t0;
    bench::tallies()["index_update"].items += 1;
    benchmark::DoNotOptimize(index.order.data());
  }
}

// Lets main clean up without calling written_store() blindly, which would write the whole store
// just to delete it when a filter skipped both file benchmarks.
bool g_store_written = false;

// Writes the store on disk once and returns its root; the files are in the "fund" folder below.
// The writing store is destroyed before the path is returned, so no load runs beside it.
std::filesystem::path written_store() {
  static std::filesystem::path root = [] {
    g_store_written = true;
    // The process id keeps two runs at the same time out of each other's folder.
    auto p = std::filesystem::temp_directory_path() / ("qx-fund-bench-" + std::to_string(::getpid()));
    fund::FundStore st;
    st.folder = p / "fund";
    std::vector<uint32_t> c;
    for (size_t i = 0; i < kEvents; ++i) {
      core::FundBatch b;
      // Ids 1 to 100,000 are all distinct, so start_load can expect exactly kEvents back. Times
      // spread over 20 days: i = 25 gives 25 % 20 = 5 days before kNow.
      core::FundEvent e =
          make(1 + i, kNow - static_cast<int64_t>(i % 20) * 86400 * kSec, static_cast<uint8_t>(1 + i % 12), 0);
      core::fund_batch_push(b, e, "Release " + std::to_string(i), "https://example.org/" + std::to_string(i),
                            std::string(100, 'b'));
      fund::fund_store_ingest(st, b, e.fetched_ns, kNow, c);
    }
    return p;
  }();
  return root;
}

void start_load(benchmark::State& state) {
  // Fetched before the clock starts, so the first run does not include writing the files.
  const auto root = written_store();
  size_t n = 0;
  // Uses steady time, not the thread's CPU time, because waiting for the disk is part of a load.
  // read_files uses the same clock to stay comparable.
  bench::run_clocked(state, "load", 1, bench::steady_seconds, [&] {
    fund::FundStore st;
    st.folder = root / "fund";
    fund::fund_store_load(st, kNow, 400);
    n = st.events.size();
  });
  if (n != kEvents) bench::fail_run(state, "the load lost rows");
}

void read_files(benchmark::State& state) {
  const auto root = written_store();
  bench::run_clocked(state, "files", 1, bench::steady_seconds, [&] {
    size_t bytes = 0;
    for (const auto& d : std::filesystem::recursive_directory_iterator(root))
      if (d.is_regular_file()) bytes += fund::read_whole(d.path())->size();
    benchmark::DoNotOptimize(bytes);
  });
}

// The source bytes shared by set_copy and plain_memcpy, so both move the same amount.
struct Arenas {
  std::vector<core::FundEvent> events;
  std::string text, body;
};
Arenas& arenas() {
  static Arenas a = [] {
    Arenas x;
    x.events.resize(kEvents);
    x.text.assign(10'000'000, 't');
    x.body.assign(20'000'000, 'b');
    return x;
  }();
  return a;
}

void set_copy(benchmark::State& state) {
  const Arenas& a = arenas();
  bench::run_clocked(state, "copy", 1, bench::thread_seconds, [&] {
    // A new set each run, so the figure includes allocating and freeing the three buffers, while
    // plain_memcpy writes into one buffer allocated beforehand.
    auto set = std::make_shared<fund::FundEventSet>();
    set->events = a.events;
    set->text = a.text;
    set->body = a.body;
    benchmark::DoNotOptimize(set->body.data());
  });
}

void plain_memcpy(benchmark::State& state) {
  const Arenas& a = arenas();
  // Counts 128 bytes per event, which must match the size of core::FundEvent for the comparison to
  // hold: 100,000 * 128 + 30,000,000 = 42,800,000 bytes.
  std::vector<char> dst(a.events.size() * 128 + a.text.size() + a.body.size());
  bench::run_clocked(state, "memcpy", 1, bench::thread_seconds, [&] {
    char* p = dst.data();
    std::memcpy(p, a.events.data(), a.events.size() * 128);
    p += a.events.size() * 128;
    std::memcpy(p, a.text.data(), a.text.size());
    std::memcpy(p + a.text.size(), a.body.data(), a.body.size());
    benchmark::DoNotOptimize(dst.data());
  });
}

BENCHMARK(query_run)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(query_run_every_event)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(one_pass)->Unit(benchmark::kMillisecond)->MinTime(0.5);
// A fixed count, because the paused copy of the whole store takes real time that a minimum
// measured time would not see.
BENCHMARK(ingest_thousand)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(index_update_thousand)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(start_load)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(read_files)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(set_copy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(plain_memcpy)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  const int rc = qx::bench::run_benchmarks(argc, argv);
  std::error_code ec;
  // The root is cached by now, so this call returns the path without writing. Cleanup comes before
  // the rc check so that a failed run leaves no files either.
  if (g_store_written) std::filesystem::remove_all(written_store(), ec);
  if (rc) return rc;
  auto& t = qx::bench::tallies();
  // Mean milliseconds per item, or 0 for a benchmark that did not run: 0.0125 s over 5 items gives
  // 2.5 ms.
  const auto ms = [&](const char* k) { return t[k].items ? 1e3 * t[k].seconds / t[k].items : 0.0; };
  std::printf("fund_query_run over %zu events, limit 200: %.3f ms\n", kEvents, ms("query"));
  std::printf("fund_query_run over every event (no index), limit 200: %.3f ms\n", ms("query_every_event"));
  std::printf("1,000 events into %zu: %.3f ms\n", kEvents, ms("ingest"));
  std::printf("query index update over 1,000 more events: %.3f ms\n", ms("index_update"));
  std::printf("start load of %zu rows: %.1f ms\n", kEvents, ms("load"));
  std::printf("event-set copy of %zu events and 30 MB: %.3f ms\n", kEvents, ms("copy"));
  // Pairs and labels match by position, so a new pair needs its label at the same place.
  qx::bench::print_ratios({{"query", "pass"}, {"query_every_event", "pass"}, {"load", "files"}, {"copy", "memcpy"}},
                          {"bound fund_query_run_vs_one_pass", "self fund_query_run_every_event_vs_one_pass",
                           "bound fund_store_load_vs_reading_files", "bound fund_event_set_copy_vs_memcpy"});
  return 0;
}
