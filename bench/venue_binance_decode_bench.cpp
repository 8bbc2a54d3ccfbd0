// Decoding generated Binance messages (depthUpdate with 5, 20 and 200 levels,
// trade, markPriceUpdate) into market events: ours through the key scanner,
// the peer through simdjson On-Demand extracting the same fields (strings as raw
// text, as ours reads them) with the same decimal routine and pushing the same events
// into the same router. Reports
// ns per message, events per message and heap allocations per message after
// warm-up, then one "ratio NAME: X.XX" line per pair (ours over peer
// throughput; higher is better).
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "common/binance_messages.hpp"
#include "venue_api/decimal.hpp"
#include "venue_binance/book_sync.hpp"
#include "venue_binance/decoder.hpp"
#if QX_HAVE_SIMDJSON
#include <simdjson.h>
#endif

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;

using bench::Msg;
using bench::PriceDigits;

// The spot and futures streams pad prices to eight decimals.
std::string price_text(std::mt19937_64& rng) {
  return bench::price_text(rng, PriceDigits::Eight);
}

// Builds 64 messages from a fixed seed, the same on every run. Each price is drawn in its own
// statement, which fixes the order of the draws; inside one long concatenation the order would be
// up to the compiler.
std::vector<Msg> make_marks() {
  std::mt19937_64 rng(9);
  std::vector<Msg> out;
  for (int m = 0; m < 64; ++m) {
    const std::string settle = price_text(rng);
    const std::string index = price_text(rng);
    const std::string mark = price_text(rng);
    Msg msg;
    msg.text = R"({"stream":"btcusdt@markPrice","data":{"e":"markPriceUpdate","E":1700000000123,"s":"BTCUSDT","p":")" +
               mark + R"(","i":")" + index + R"(","P":")" + settle + R"(","r":"0.00010000","T":1700006400000}})";
    out.push_back(std::move(msg));
  }
  return out;
}

// A router with one route, the reader at its far end and a decoder for one instrument. The peer
// uses only the router, the instrument and the mark records, so both sides deliver to the same
// kind of target.
struct Rig {
  feed::FeedRouter router;
  spsc::SpscConsumer<core::MarketEvent> reader;
  venue_binance::BinanceDecoder dec;
  explicit Rig(bool futures) {
    auto [r, rd, wake] = feed::feed_router_single_route({1});
    router = std::move(r);
    reader = std::move(rd);
    core::Instrument ins;
    // Must be the id given to the route above, and the 1 that the pushes below use.
    ins.id = 1;
    ins.symbol = *core::symbol_from_text("BTCUSDT");
    ins.price_exp = 2;
    ins.qty_exp = 8;
    dec = venue_binance::binance_decoder_build({ins}, futures, nullptr, nullptr);
    venue_binance::BinanceRestResult snap = venue_binance::DepthSnapshotResult{{}, {}, 1, 0, 0, 0, 0};
    venue_binance::on_depth_result(dec, snap, 1, 0, router);
    // Set directly, so that the depth messages are decoded as updates to a live book whatever
    // state the snapshot led to.
    dec.instruments[0].state = venue_binance::kBookLive;
    // Removes anything the set-up pushed, so that it is not counted as the events of the first
    // message.
    drain();
  }
  // Takes batches until one comes back empty, throws the events away and returns how many there
  // were. Calling it after every message also keeps the queue from filling up.
  size_t drain() {
    size_t n = 0;
    while (size_t k = reader.drain_batch([](core::MarketEvent&) {})) n += k;
    return n;
  }
};

// Times decode over the messages in turn, for both sides. Draining is inside the timed loop, so
// both pay for it equally. The warm-up goes through msgs exactly once, which peer relies on: its
// own index is then back at 0 when the timed loop starts at message 0.
template <class Decode>
void run(benchmark::State& state, const std::string& name, const std::vector<Msg>& msgs, Rig& rig, Decode&& decode) {
  // Warm-up: buffers reach their sizes.
  for (const Msg& m : msgs) {
    decode(m);
    rig.drain();
  }
  uint64_t events = 0, count = 0;
  qx::bench::AllocCount alloc_count;
  const auto t0 = std::chrono::steady_clock::now();
  size_t i = 0;
  for (auto _ : state) {
    decode(msgs[i]);
    events += rig.drain();
    ++count;
    if (++i == msgs.size()) i = 0;
  }
  // The clock is read before the allocation count is stopped and the counters are filled in, so
  // neither is timed.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint64_t allocs = alloc_count.stop();
  state.counters["ns_per_msg"] = count ? secs * 1e9 / double(count) : 0;
  // Messages that push nothing to the router, such as the peer's mark prices, leave events at 0,
  // and the guard avoids dividing by it.
  state.counters["ns_per_event"] = events ? secs * 1e9 / double(events) : 0;
  state.counters["events_per_msg"] = count ? double(events) / double(count) : 0;
  state.counters["allocs_per_msg"] = count ? double(allocs) / double(count) : 0;
  // Assigned, not added: the library may call a benchmark several times with growing iteration
  // counts, and the last call is the one that stays.
  qx::bench::tallies()[name] = {double(count), secs};
}

// Decodes with our decoder, resetting its sequence state before each message.
void ours(benchmark::State& state, const std::string& name, const std::vector<Msg>& msgs, bool futures) {
  Rig rig(futures);
  run(state, name, msgs, rig, [&](const Msg& m) {
    // The messages are replayed in a circle, so their ids jump back at each wrap. Setting the last
    // id to one below the message's first makes each a direct successor: a first id of 1,001 needs
    // 1,000 here.
    rig.dec.instruments[0].last_update_id = m.first_id - 1;
    // Cleared for the same reason, as the trade ids repeat too.
    rig.dec.instruments[0].last_trade_id = 0;
    benchmark::DoNotOptimize(venue_binance::binance_decode_message(rig.dec, m.text, 1, rig.router));
  });
}

#if QX_HAVE_SIMDJSON
// Builds one book level event as the peer pushes it. The receive time is the constant 1, the same
// value that ours hands to the decoder.
core::MarketEvent level(int64_t price, int64_t qty, uint8_t side, uint64_t u, int64_t ts, uint8_t flags) {
  core::MarketEvent e;
  e.ts_exch = ts;
  e.ts_recv = 1;
  e.seq = u;
  e.price = price;
  e.qty = qty;
  e.meta = core::market_event_meta(1, core::MarketEventKind::BookLevel, side, flags, 22);
  return e;
}

// The same fields and the same decimal routines, through simdjson On-Demand.

// A string's text between its quotes as written, neither unescaped nor copied: the same
// raw text our scanner hands to the decimal routine (raw_json_token, which simdjson
// documents for raw access; the token may carry trailing white space).
template <class V>
simdjson::error_code raw_string(V&& v, std::string_view& out) {
  std::string_view tok;
  if (auto err = std::forward<V>(v).raw_json_token().get(tok)) return err;
  // Searched from the end because of the possible white space. For the token "12.5" with its
  // quotes and one space after it, close is 5 and the result is the 4 characters from index 1.
  const size_t close = tok.rfind('"');
  // A close of 0 means that the only quote is the opening one. An empty string has close = 1 and
  // passes, giving empty text. On any error out is left as it was.
  if (tok.empty() || tok.front() != '"' || close == 0 || close == std::string_view::npos)
    return simdjson::INCORRECT_TYPE;
  out = tok.substr(1, close - 1);
  return simdjson::SUCCESS;
}

// Decodes with simdjson and pushes the results itself.
void peer(benchmark::State& state, const std::string& name, const std::vector<Msg>& msgs) {
  Rig rig(false);
  simdjson::ondemand::parser parser;
  std::vector<simdjson::padded_string> padded;
  // simdjson may read beyond the end of its input and needs padded buffers. The copies are made
  // here, once, so they are not timed; decode therefore ignores its argument and picks the padded
  // copy by k.
  for (const Msg& m : msgs) padded.emplace_back(m.text);
  std::vector<core::MarketEvent> levels;
  // Even 200 levels on each side make only 400, so the vector does not grow while timing.
  levels.reserve(1024);
  size_t k = 0;
  auto decode = [&](const Msg&) {
    const simdjson::padded_string& text = padded[k];
    // Advanced before the first possible return, so that k stays in step with the index in run
    // even when a message is given up.
    if (++k == padded.size()) k = 0;
    auto doc = parser.iterate(text);
    auto data = doc["data"].get_object();
    if (data.error()) return;
    std::string_view e, s;
    // The views point into the padded text, which lives as long as this function, so they stay
    // valid through the branches below.
    if (raw_string(data["e"], e) || raw_string(data["s"], s)) return;
    if (s != "BTCUSDT") return;
    const core::Instrument& ins = rig.dec.instruments[0].instrument;
    if (e == "depthUpdate") {
      uint64_t U = 0, u = 0;
      int64_t E = 0;
      // Lookup by [] goes on from the last key read and wraps round at the end of the object, so a
      // key that stands before s is still found.
      if (data["E"].get_int64().get(E) || data["U"].get_uint64().get(U) || data["u"].get_uint64().get(u)) return;
      levels.clear();
      // Milliseconds to nanoseconds: 1,700,000,000,123 becomes 1,700,000,000,123,000,000.
      const int64_t ts = E * 1000000;
      for (int side = 0; side < 2; ++side) {
        simdjson::ondemand::array arr;
        // Side 0 is the bids and side 1 the asks, so the bids come first in the batch.
        if (data[side == 0 ? "b" : "a"].get_array().get(arr)) return;
        for (auto el : arr) {
          simdjson::ondemand::array pq;
          if (el.get_array().get(pq)) return;
          auto it = pq.begin();
          std::string_view p, q;
          // On-Demand values can be read only in order, so the price has to be taken before the
          // iterator moves on to the size.
          if (raw_string((*it), p)) return;
          ++it;
          if (raw_string((*it), q)) return;
          const auto price = venue_api::parse_decimal_to_grid(p, ins.price_exp, ins.tick_units);
          const auto size = venue_api::parse_decimal_scaled(q, ins.qty_exp);
          // One bad number gives up the whole message. Nothing has been pushed at this point, so
          // no partial update reaches the router.
          if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
            return;
          levels.push_back(level(price.value, size.value, uint8_t(side), u, ts,
                                 price.status == venue_api::DecimalStatus::Rounded ? 16 : 0));
        }
      }
      // Both sides go out as one batch, and the flush follows at once because run drains right
      // after each message.
      feed::feed_out_push_batch(rig.router, 1, levels.data(), levels.size());
      feed::feed_out_flush(rig.router);
    } else if (e == "trade") {
      uint64_t t = 0;
      int64_t T = 0;
      std::string_view p, q;
      bool m = false;
      if (data["t"].get_uint64().get(t) || raw_string(data["p"], p) || raw_string(data["q"], q) ||
          data["T"].get_int64().get(T) || data["m"].get_bool().get(m))
        return;
      const auto price = venue_api::parse_decimal_to_grid(p, ins.price_exp, ins.tick_units);
      const auto size = venue_api::parse_decimal_scaled(q, ins.qty_exp);
      core::MarketEvent ev;
      ev.ts_exch = T * 1000000;
      ev.ts_recv = 1;
      ev.seq = t;
      ev.id = t;
      ev.price = price.value;
      ev.qty = size.value;
      // m true gives 2 and false gives 1. The messages from trades() all carry true.
      ev.meta = core::market_event_meta(1, core::MarketEventKind::Trade, m ? 2 : 1, 0, 22);
      feed::feed_out_push_event(rig.router, ev);
      feed::feed_out_flush(rig.router);
    } else if (e == "markPriceUpdate") {
      int64_t E = 0, T = 0;
      std::string_view p, i, P, r;
      if (data["E"].get_int64().get(E) || raw_string(data["p"], p)) return;
      // Optional members: an error leaves the value empty, as in our decoder.
      if (raw_string(data["i"], i)) i = {};
      if (raw_string(data["P"], P)) P = {};
      if (raw_string(data["r"], r)) r = {};
      if (data["T"].get_int64().get(T)) T = 0;
      venue_binance::BinanceMarkData d;
      d.event_time_ms = E;
      // All four values are read with eight decimals, so the rate "0.00010000" becomes 10,000.
      d.mark_price = venue_api::parse_decimal_scaled(p, 8).value;
      d.index_price = venue_api::parse_decimal_scaled(i, 8).value;
      d.settle_price = venue_api::parse_decimal_scaled(P, 8).value;
      d.funding_rate = venue_api::parse_decimal_scaled(r, 8).value;
      d.next_funding_ms = T;
      // Taken only after the parsing, so the lock is held just for the copy. Mark prices go to
      // this record and not to the router, so this path adds no events.
      std::lock_guard lock(rig.dec.marks->lock);
      rig.dec.marks->records[0].mark = d;
    }
  };
  run(state, name, msgs, rig, decode);
}
#endif

// Made on first use and then kept. The benchmarks of both sides take the same vector, and it is
// built before run starts its clock.
const std::vector<Msg>& depth5() {
  static const auto v = bench::binance_depth_messages(5, PriceDigits::Eight);
  return v;
}
const std::vector<Msg>& depth20() {
  static const auto v = bench::binance_depth_messages(20, PriceDigits::Eight);
  return v;
}
const std::vector<Msg>& depth200() {
  static const auto v = bench::binance_depth_messages(200, PriceDigits::Eight);
  return v;
}
const std::vector<Msg>& trades() {
  // The raw string is the tail of each message and closes the JSON object.
  static const auto v = bench::binance_trade_messages(PriceDigits::Eight, R"("m":true,"M":true)");
  return v;
}
const std::vector<Msg>& marks() {
  static const auto v = make_marks();
  return v;
}

void BM_ours_depth5(benchmark::State& s) {
  ours(s, "ours_depth5", depth5(), false);
}
void BM_ours_depth20(benchmark::State& s) {
  ours(s, "ours_depth20", depth20(), false);
}
void BM_ours_depth200(benchmark::State& s) {
  ours(s, "ours_depth200", depth200(), false);
}
void BM_ours_trade(benchmark::State& s) {
  ours(s, "ours_trade", trades(), false);
}
void BM_ours_mark(benchmark::State& s) {
  // The only run with a decoder built for futures, as mark prices belong to the futures stream.
  ours(s, "ours_mark", marks(), true);
}
BENCHMARK(BM_ours_depth5);
BENCHMARK(BM_ours_depth20);
BENCHMARK(BM_ours_depth200);
BENCHMARK(BM_ours_trade);
BENCHMARK(BM_ours_mark);
#if QX_HAVE_SIMDJSON
void BM_simdjson_depth5(benchmark::State& s) {
  peer(s, "simdjson_depth5", depth5());
}
void BM_simdjson_depth20(benchmark::State& s) {
  peer(s, "simdjson_depth20", depth20());
}
void BM_simdjson_depth200(benchmark::State& s) {
  peer(s, "simdjson_depth200", depth200());
}
void BM_simdjson_trade(benchmark::State& s) {
  peer(s, "simdjson_trade", trades());
}
void BM_simdjson_mark(benchmark::State& s) {
  peer(s, "simdjson_mark", marks());
}
BENCHMARK(BM_simdjson_depth5);
BENCHMARK(BM_simdjson_depth20);
BENCHMARK(BM_simdjson_depth200);
BENCHMARK(BM_simdjson_trade);
BENCHMARK(BM_simdjson_mark);
#endif

}  // namespace

// The names put together here must equal those given to ours and peer, since results are stored in
// the tallies under them. Each pair puts ours first, and its label is added in the same step so
// that the indexes agree.
int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> labels;
  for (const char* what : {"depth5", "depth20", "depth200", "trade", "mark"}) {
    pairs.emplace_back(std::string("ours_") + what, std::string("simdjson_") + what);
    labels.push_back(std::string("binance_") + what);
  }
  return qx::bench::bench_main(argc, argv, pairs, labels);
}
