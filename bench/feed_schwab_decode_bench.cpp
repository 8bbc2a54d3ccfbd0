// Decoding a seeded capture of broker streamer messages (60 % level one of 10 items
// with 15 fields, 25 % depth books of 20 levels a side with 3 to 5 changing, 15 %
// option books and chart bars) into market events. Ours: the program's reader and
// decoder into the router. Peer: simdjson On-Demand reading the same fields into the
// same conversion and router. Reports ns and allocations per message, then
// "ratio schwab_decode: X.XX" (peer time over ours). Also the level-one conversion
// alone and the 20-level merge alone (ns per call; no figure line: budgets, not peers).
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "core/json.hpp"
#include "feed/router.hpp"
#include "feed_schwab/decode.hpp"
#include "feed_schwab/state.hpp"
#include "feed_schwab/stream.hpp"
#if QX_HAVE_SIMDJSON
#include <simdjson.h>
#endif

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;
using namespace qx::feed_schwab;

// Equities take indexes 0 to 9 in the plan, and the option follows at index 10, which is kSymbols
// itself. That is why some loops and tables run to kSymbols + 1 entries.
constexpr int kSymbols = 10;
const char* kOption = "AAPL  240119C00150000";

std::string sym(int k) {
  return "SYM" + std::to_string(k);
}

// Instruments, lookup names and states are parallel lists sharing one index, and an instrument's
// id is its index plus 1. With four price decimals and 100 units a tick, one tick is 0.01.
StreamPlan make_plan() {
  StreamPlan p;
  for (int k = 0; k <= kSymbols; ++k) {
    core::Instrument inst;
    inst.id = static_cast<uint32_t>(k + 1);
    inst.price_exp = 4;
    inst.tick_units = 100;
    p.instruments.push_back(inst);
    p.lookup_names.push_back(k < kSymbols ? sym(k) : std::string(kOption));
  }
  p.states.resize(p.instruments.size());
  return p;
}

std::string price(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// The seed is fixed and the state below carries over from message to message, so successive
// updates change a running market instead of starting afresh.
std::vector<std::string> capture() {
  std::mt19937_64 rng(20261218);
  std::vector<std::string> out;
  std::vector<double> vol(kSymbols, 1000);
  // One row per equity plus one for the option. In each row, slots 0 to 19 are bid sizes and 20 to
  // 39 ask sizes.
  std::vector<std::vector<int>> sizes(kSymbols + 1, std::vector<int>(40, 100));
  int64_t t = 1700000000000;
  for (int m = 0; m < 2000; ++m) {
    t += 7;
    const int r = static_cast<int>(rng() % 100);
    std::string s = "{\"data\":[{\"service\":\"";
    if (r < 60) {
      s += "LEVELONE_EQUITIES\",\"timestamp\":" + std::to_string(t) + ",\"command\":\"SUBS\",\"content\":[";
      for (int k = 0; k < kSymbols; ++k) {
        const double mid = 100 + k + static_cast<double>(rng() % 20) / 100;
        // Total volume grows by 0, 1 or 2 and never falls, so some updates repeat the volume of
        // the one before.
        vol[k] += static_cast<double>(rng() % 3);
        if (k) s += ',';
        // Fields 10, 11, 12, 17 and 33 are in the text but the simdjson reader passes over them.
        s += "{\"key\":\"" + sym(k) + "\",\"delayed\":false,\"1\":" + price(mid - 0.01) +
             ",\"2\":" + price(mid + 0.01) + ",\"3\":" + price(mid) + ",\"4\":" + std::to_string(rng() % 50 + 1) +
             ",\"5\":" + std::to_string(rng() % 50 + 1) + ",\"8\":" + std::to_string(static_cast<int64_t>(vol[k])) +
             ",\"9\":" + std::to_string(rng() % 10 + 1) + ",\"10\":" + price(mid + 1) + ",\"11\":" + price(mid - 1) +
             ",\"12\":" + price(mid) + ",\"17\":" + price(mid) + ",\"33\":0.15,\"34\":" + std::to_string(t - 3) +
             ",\"35\":" + std::to_string(t - 2) + "}";
      }
      s += "]}]}";
    } else if (r < 85 || r < 92) {
      // Draws 60 to 84 make an equity book and 85 to 91 an option book; 92 to 99 fall through to
      // the chart bar. Option books and bars thus share the last 15 %.
      const bool opt = r >= 85;
      const int k = opt ? kSymbols : static_cast<int>(rng() % kSymbols);
      auto& sz = sizes[k];
      // Makes 3 to 5 draws. Two of them can hit the same slot, so fewer levels may really change.
      for (int c = 0, n = 3 + static_cast<int>(rng() % 3); c < n; ++c)
        sz[rng() % 40] = 1 + static_cast<int>(rng() % 500);
      s += std::string(opt ? "OPTIONS_BOOK" : (r % 2 ? "NASDAQ_BOOK" : "NYSE_BOOK")) +
           "\",\"timestamp\":" + std::to_string(t) + ",\"content\":[{\"key\":\"" +
           (opt ? std::string(kOption) : sym(k)) + "\",\"1\":" + std::to_string(t) + ",\"2\":[";
      // Prices stay fixed for a symbol and only sizes move. For k = 0 the bids run from 99.99 down
      // to 99.80 and the asks from 100.01 up to 100.20.
      const double mid = 100 + k;
      for (int l = 0; l < 20; ++l)
        s += std::string(l ? "," : "") + "{\"0\":" + price(mid - 0.01 * (l + 1)) + ",\"1\":" + std::to_string(sz[l]) +
             ",\"2\":" + std::to_string(l % 4 + 1) + "}";
      s += "],\"3\":[";
      for (int l = 0; l < 20; ++l)
        s += std::string(l ? "," : "") + "{\"0\":" + price(mid + 0.01 * (l + 1)) +
             ",\"1\":" + std::to_string(sz[20 + l]) + ",\"2\":" + std::to_string(l % 3 + 1) + "}";
      s += "]}]}]}";
    } else {
      const int k = static_cast<int>(rng() % kSymbols);
      // Field 7 is the time cut down to the whole minute: 1700000000007 becomes 1699999980000.
      s += "CHART_EQUITY\",\"timestamp\":" + std::to_string(t) + ",\"content\":[{\"key\":\"" + sym(k) + "\",\"0\":\"" +
           sym(k) + "\",\"1\":" + std::to_string(m) + ",\"2\":100.5,\"3\":101,\"4\":100,\"5\":100.75," +
           "\"6\":12345,\"7\":" + std::to_string(t - t % 60000) + ",\"8\":" + std::to_string(t / 86400000) + "}]}]}";
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The capture is built on the first call and kept, so both decoders work on identical text.
const std::vector<std::string>& messages() {
  static const std::vector<std::string> m = capture();
  return m;
}

struct Rig {
  // Members are initialised in the order they are declared. The decoder is built from the plan and
  // the address of the state, so both must stand before it.
  StreamPlan plan = make_plan();
  SchwabState state;
  StreamDecoder decoder{plan, &state};
  feed::FeedRouter router;
  spsc::SpscConsumer<core::MarketEvent> reader;
  Rig() {
    std::vector<uint32_t> slots;
    for (const auto& i : plan.instruments) slots.push_back(i.id);
    auto [r, rd, wake] = feed::feed_router_single_route(slots);
    router = std::move(r);
    reader = std::move(rd);
    // A fixed clock keeps the results repeatable and spares our side a system call. The simdjson
    // reader uses the same number.
    decoder.now_ms = [] { return int64_t{1700000000000}; };
  }
  size_t drain() {
    size_t n = 0;
    while (size_t k = reader.drain_batch([](core::MarketEvent&) {})) n += k;
    return n;
  }
};

// Runs one untimed pass over the whole capture, then replays it for as long as the benchmark asks.
// Time and allocations cover decoding and draining together.
template <class Decode>
void run(benchmark::State& state, const std::string& name, Rig& rig, Decode&& decode) {
  const auto& msgs = messages();
  for (const auto& m : msgs) {  // warm-up: buffers and maps reach their sizes
    decode(m);
    rig.drain();
  }
  uint64_t events = 0, count = 0, bytes = 0;
  // Counting starts after the warm-up, so the first growth of buffers and maps is not charged to
  // the messages.
  qx::bench::AllocCount alloc_count;
  const auto t0 = std::chrono::steady_clock::now();
  size_t i = 0;
  for (auto _ : state) {
    decode(msgs[i]);
    events += rig.drain();
    bytes += msgs[i].size();
    ++count;
    if (++i == msgs.size()) i = 0;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint64_t allocs = alloc_count.stop();
  state.counters["ns_per_msg"] = count ? secs * 1e9 / double(count) : 0;
  state.counters["events_per_msg"] = count ? double(events) / double(count) : 0;
  state.counters["allocs_per_msg"] = count ? double(allocs) / double(count) : 0;
  state.counters["MB_per_s"] = secs > 0 ? double(bytes) / secs / 1e6 : 0;
  qx::bench::tallies()[name] = {double(count), secs};
}

void BM_ours_decode(benchmark::State& s) {
  Rig rig;
  // The document and the element list live outside the callable and are handed in again for each
  // message.
  core::JsonValue doc;
  std::vector<StreamerMessage> elems;
  run(s, "ours_decode", rig, [&](const std::string& m) {
    parse_streamer_message(m, doc, elems);
    // Elements of other kinds, or without content, are skipped; the test on content must come
    // before it is dereferenced.
    for (const auto& e : elems)
      if (e.kind == StreamerMessage::Kind::Data && e.content)
        rig.decoder.handle_data(e.service, *e.content, e.timestamp, 1, rig.router);
  });
}
BENCHMARK(BM_ours_decode);

#if QX_HAVE_SIMDJSON
// The same work through simdjson On-Demand: the same fields into the same conversion,
// status record and router.
void BM_simdjson_decode(benchmark::State& s) {
  Rig rig;
  simdjson::ondemand::parser parser;
  std::vector<simdjson::padded_string> padded;
  for (const auto& m : messages()) padded.emplace_back(m);
  std::vector<core::MarketEvent> evs;
  // Index 0 holds bids and index 1 asks. Both are cleared for each item, which keeps their
  // capacity.
  std::vector<BookLevelIn> sides[2];
  size_t k = 0;
  // Returns false when the value is not a number, and the field then stays unset. The direct
  // conversions elsewhere in this function throw on an error instead.
  auto num = [](auto& v, double& out) { return v.get_double().get(out) == simdjson::SUCCESS; };
  run(s, "simdjson_decode", rig, [&](const std::string&) {
    auto doc = parser.iterate(padded[k]);
    // The message argument is ignored and this index used instead. It moves once per call and
    // wraps at the same length, so it keeps step with run().
    if (++k == padded.size()) k = 0;
    for (auto el : doc["data"].get_array()) {
      simdjson::ondemand::object o = el.get_object();
      std::string_view service = o["service"].get_string();
      const int64_t ts = o["timestamp"].get_int64();
      const StreamService svc = stream_service_from_name(service);
      rig.state.update([&](SchwabStatus& st) {
        ++st.data_messages;
        st.last_data_ms = 1700000000000;
        // Latency is the fixed clock minus the message's own time. The capture starts 7 ms after
        // that clock, so its first message gives -7.
        if (ts > 0) st.latency_ms = static_cast<double>(1700000000000 - ts);
      });
      for (auto item_v : o["content"].get_array()) {
        simdjson::ondemand::object item = item_v.get_object();
        // These are made anew for each item, so a field missing from one symbol cannot keep the
        // value of the symbol before it.
        std::optional<size_t> idx;
        QuoteFields q;
        std::optional<uint8_t> delayed;
        std::optional<int64_t> book_t, chart_t;
        double chart[5] = {};
        int chart_have = 0;
        sides[0].clear();
        sides[1].clear();
        // Goes through the fields once in the order of the text, instead of searching the object
        // for each key.
        for (auto field : item) {
          std::string_view key = field.unescaped_key();
          auto v = field.value();
          if (key == "key") {
            // The key may stand anywhere in the item, so an unknown symbol is dealt with after the
            // loop.
            idx = rig.decoder.index_of(v.get_string());
            continue;
          }
          if (key == "delayed") {
            delayed = bool(v.get_bool()) ? 1 : 0;
            continue;
          }
          if (svc == StreamService::LevelOneEquities) {
            double d = 0;
            if (key == "1" && num(v, d))
              q.bid = d;
            else if (key == "2" && num(v, d))
              q.ask = d;
            else if (key == "3" && num(v, d))
              q.last = d;
            else if (key == "4" && num(v, d))
              q.bid_size = d;
            else if (key == "5" && num(v, d))
              q.ask_size = d;
            else if (key == "8" && num(v, d))
              q.total_volume = d;
            else if (key == "9" && num(v, d))
              q.last_size = d;
            else if (key == "34")
              q.quote_time = int64_t(v.get_int64());
            else if (key == "35")
              q.trade_time = int64_t(v.get_int64());
          } else if (svc == StreamService::ChartEquity) {
            double d = 0;
            // Keys 2 to 6 go to slots 0 to 4, so key 4 lands in slot 2. The counter records how
            // many of them were present and numeric.
            if (key == "7")
              chart_t = int64_t(v.get_int64());
            else if (key.size() == 1 && key[0] >= '2' && key[0] <= '6' && num(v, d))
              chart[key[0] - '2'] = d, ++chart_have;
          } else {
            if (key == "1") {
              book_t = int64_t(v.get_int64());
            } else if (key == "2" || key == "3") {
              // The comparison serves as the index: key 2 gives 0 for bids, key 3 gives 1 for
              // asks.
              auto& side = sides[key == "3"];
              for (auto lv : v.get_array()) {
                BookLevelIn l;
                for (auto f : lv.get_object()) {
                  std::string_view fk = f.unescaped_key();
                  if (fk == "0")
                    l.price = f.value().get_double();
                  else if (fk == "1")
                    l.size = f.value().get_double();
                  else if (fk == "2")
                    l.count = f.value().get_int64();
                }
                side.push_back(l);
              }
            }
          }
        }
        // A symbol that is not in the plan yields no events and no chart bar.
        if (!idx) continue;
        evs.clear();
        if (svc == StreamService::LevelOneEquities) {
          level_one_to_events(rig.plan, *idx, q, ts, 1, evs);
          uint64_t trades = 0;
          for (const auto& e : evs) trades += e.kind() == core::MarketEventKind::Trade;
          rig.state.update([&](SchwabStatus& st) {
            st.trades += trades;
            // An item without the delayed field leaves the earlier setting as it was.
            if (delayed) st.delayed = *delayed;
          });
        } else if (svc == StreamService::ChartEquity) {
          // A bar needs its time and at least four of the five values; one that is missing is
          // stored as 0. The new bar replaces the last one for that symbol.
          if (chart_t && chart_have >= 4)
            rig.state.update([&](SchwabStatus& st) {
              st.chart_bars[rig.plan.lookup_names[*idx]] =
                  ChartBar{*chart_t, chart[0], chart[1], chart[2], chart[3], chart[4]};
            });
          // Chart bars go to the status record and make no market events, so there is nothing to
          // emit or flush.
          continue;
        } else {
          // Any service that is not one of the two equity books is taken as an options book.
          const BookSource src = svc == StreamService::NasdaqBook ? BookSource::Nasdaq
                                 : svc == StreamService::NyseBook ? BookSource::Nyse
                                                                  : BookSource::Options;
          // If the book has no time of its own, the time of the enclosing message is used.
          rig.decoder.apply_book(src, *idx, sides[0], sides[1], book_t.value_or(ts), 1, evs);
        }
        for (const auto& e : evs) emit_event(rig.router, e);
        feed::feed_out_flush(rig.router);
      }
    }
  });
}
BENCHMARK(BM_simdjson_decode);
#endif

// The level-one conversion alone: one update of a quote and a trade.
void BM_level_one_to_events(benchmark::State& s) {
  StreamPlan plan = make_plan();
  std::vector<core::MarketEvent> out;
  out.reserve(16);
  double vol = 1000;
  uint64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : s) {
    QuoteFields q;
    // The bid steps through 100.00, 100.01 and 100.02. As 3 and 10 share no factor, each symbol
    // finds a new bid on every visit: symbol 0 comes up at n = 0, 10 and 20, which give steps 0, 1
    // and 2.
    q.bid = 100.0 + static_cast<double>(n % 3) * 0.01;
    q.ask = 100.05;
    q.bid_size = 5, q.ask_size = 7;
    q.last = 100.02;
    // The volume grows on every call, so no update repeats an earlier total.
    vol += 2;
    q.total_volume = vol;
    out.clear();
    level_one_to_events(plan, n % kSymbols, q, 1, 1, out);
    benchmark::DoNotOptimize(out.data());
    ++n;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.counters["ns_per_update"] = n ? secs * 1e9 / double(n) : 0;
}
BENCHMARK(BM_level_one_to_events);

// The 20-level merge alone: a book message of 20 levels a side, 3 to 5 of them changed.
void BM_merge_20_levels(benchmark::State& s) {
  StreamPlan plan = make_plan();
  // No status record is attached, and apply_book() is the one decoder method called here.
  StreamDecoder dec(plan, nullptr);
  std::vector<BookLevelIn> bids(20), asks(20);
  for (int l = 0; l < 20; ++l) {
    bids[l] = {100 - 0.01 * (l + 1), 100, 1};
    asks[l] = {100 + 0.01 * (l + 1), 100, 1};
  }
  std::vector<core::MarketEvent> out;
  out.reserve(128);
  std::mt19937_64 rng(5);
  // The first call loads all 40 levels before the clock starts, so the loop measures changes to a
  // filled book and not its first build.
  dec.apply_book(BookSource::Nasdaq, 0, bids, asks, 1, 1, out);
  uint64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : s) {
    // Two draws go to the bids and two to the asks. A level can be drawn twice or get its old size
    // again, so at most four levels differ.
    for (int c = 0; c < 4; ++c) (c % 2 ? asks : bids)[rng() % 20].size = static_cast<double>(1 + rng() % 500);
    out.clear();
    dec.apply_book(BookSource::Nasdaq, 0, bids, asks, 1, 1, out);
    benchmark::DoNotOptimize(out.data());
    ++n;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.counters["ns_per_merge"] = n ? secs * 1e9 / double(n) : 0;
}
BENCHMARK(BM_merge_20_levels);

}  // namespace

int main(int argc, char** argv) {
  // The two names must be the same strings that were passed to run(), since the tallies are stored
  // under them.
  return qx::bench::bench_main(argc, argv, {{"ours_decode", "simdjson_decode"}}, {"schwab_decode"});
}
