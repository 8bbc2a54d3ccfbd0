// Decoding generated Coinbase (match, l2update with 5 and 50 changes) and
// Binance.US (depthUpdate with 20 levels, trade) messages into market events:
// ours through the feeds' key scanner, the peer through simdjson On-Demand
// extracting the same fields with the same decimal and time routines and
// pushing the same events into the same router. Reports ns per message and
// events per message after warm-up, then one "ratio NAME: X.XX" line per pair
// (ours over peer throughput; higher is better). Without simdjson (Debian
// libsimdjson-dev) no ratio is printed and the run exits non-zero.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "common/binance_messages.hpp"
#include "core/hash.hpp"
#include "core/time.hpp"
#include "feed/binanceus/binanceus.hpp"
#include "feed/coinbase/coinbase.hpp"
#include "feed/router.hpp"
#include "venue_api/decimal.hpp"
#if QX_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using namespace qx;

using bench::binance_depth_messages;
using bench::binance_trade_messages;
using bench::Msg;
using bench::PriceDigits;
using bench::qty_text;

// Binance.US and Coinbase write prices with two decimals.
std::string price_text(std::mt19937_64& rng) {
  return bench::price_text(rng, PriceDigits::Two);
}
const char* side_text(std::mt19937_64& rng) {
  return rng() % 2 ? "buy" : "sell";
}

// Builds 64 messages of the given size. The size is also the seed, so the sets of 5 and 50 changes
// differ from each other but repeat from run to run.
std::vector<Msg> cb_l2(size_t changes) {
  std::mt19937_64 rng(changes);
  std::vector<Msg> out;
  for (int m = 0; m < 64; ++m) {
    std::string c;
    for (size_t i = 0; i < changes; ++i) {
      // The random parts are drawn into named values one statement at a time. Inside one long
      // concatenation the order of the draws would not be fixed by the language, and the text
      // could differ between builds.
      const std::string qty = qty_text(rng);
      const std::string price = price_text(rng);
      const char* side = side_text(rng);
      c += std::string(i ? "," : "") + "[\"" + side + "\",\"" + price + "\",\"" + qty + "\"]";
    }
    out.push_back(
        {R"({"type":"l2update","product_id":"BTC-USD","changes":[)" + c + R"(],"time":"2026-01-05T10:00:00.123456Z"})",
         0});
  }
  return out;
}

std::vector<Msg> cb_matches() {
  std::mt19937_64 rng(3);
  std::vector<Msg> out;
  for (int m = 0; m < 64; ++m) {
    // Ids run from 5000 to 5063 and the sequence is three times the id, so id 5001 carries
    // sequence 15003.
    const uint64_t id = 5000 + m;
    const std::string price = price_text(rng);
    const std::string qty = qty_text(rng);
    const char* side = side_text(rng);
    out.push_back({R"({"type":"match","trade_id":)" + std::to_string(id) +
                       R"(,"maker_order_id":"ac928c66-ca53-498f-9c13-a110027a60e8",)"
                       R"("taker_order_id":"132fb6ae-456b-4654-b4e0-d681ac05cea1","side":")" +
                       side + R"(","size":")" + qty + R"(","price":")" + price +
                       R"(","product_id":"BTC-USD","sequence":)" + std::to_string(id * 3) +
                       R"(,"time":"2026-01-05T10:00:00.123456Z"})",
                   id});
  }
  return out;
}

// The symbol text must be one that symbol_from_text accepts, because its result is dereferenced
// without a test. The id 1 has to agree with the single route opened in Rig.
core::Instrument instrument(const char* symbol, core::VenueCode venue) {
  core::Instrument ins;
  ins.id = 1;
  ins.venue = venue;
  ins.symbol = *core::symbol_from_text(symbol);
  ins.price_exp = 2;
  ins.tick_units = 1;
  ins.qty_exp = 8;
  ins.lot_units = 1;
  return ins;
}

// A router with one route, for id 1, and the reader at its other end. Decoding and draining happen
// in turn on the same thread.
struct Rig {
  feed::FeedRouter router;
  spsc::SpscConsumer<core::MarketEvent> reader;
  Rig() {
    auto [r, rd, wake] = feed::feed_router_single_route({1});
    router = std::move(r);
    reader = std::move(rd);
  }
  // Takes batches until one comes back empty and returns how many events there were. The events
  // themselves are discarded.
  size_t drain() {
    size_t n = 0;
    while (size_t k = reader.drain_batch([](core::MarketEvent&) {})) n += k;
    return n;
  }
};

// Both sides go through this loop, so the cost of draining is in both times. The decode callable
// gets one message per call and must put its events into the router of the rig passed here.
template <class Decode>
void run(benchmark::State& state, const std::string& name, const std::vector<Msg>& msgs, Rig& rig, Decode&& decode) {
  for (const Msg& m : msgs) {  // warm-up: buffers reach their sizes
    decode(m);
    // Emptying the queue after each message keeps events from piling up and keeps warm-up events
    // out of the count below.
    rig.drain();
  }
  uint64_t events = 0, count = 0;
  const auto t0 = std::chrono::steady_clock::now();
  size_t i = 0;
  for (auto _ : state) {
    decode(msgs[i]);
    events += rig.drain();
    ++count;
    // Wraps back to the first message, so a run of any length replays the same set in the same
    // order.
    if (++i == msgs.size()) i = 0;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ns_per_msg"] = count ? secs * 1e9 / double(count) : 0;
  state.counters["events_per_msg"] = count ? double(events) / double(count) : 0;
  if (events == 0) state.SkipWithError("no events decoded");
  // If nothing was decoded, the tally gets zero messages, so a decoder that rejects its input is
  // not credited with speed. main() then looks at the rate.
  qx::bench::tallies()[name] = {double(events ? count : 0), secs};
}

void ours_coinbase(benchmark::State& state, const std::string& name, const std::vector<Msg>& msgs) {
  Rig rig;
  feed::CoinbaseDecoder d = feed::coinbase_decoder_new({instrument("BTC-USD", core::VenueCode::Coinbase)}, false);
  // The generated messages contain no book snapshot, so the book is marked ready by hand before
  // the first update.
  d.states[0].book_ready = true;
  run(state, name, msgs, rig, [&](const Msg& m) {
    // The same 64 trade ids come round again and again. Clearing the last id before each message
    // makes a replayed trade look like a new one.
    d.states[0].last_trade_id = 0;
    benchmark::DoNotOptimize(feed::coinbase_decode_message(d, m.text, 1, rig.router));
  });
}

void ours_binanceus(benchmark::State& state, const std::string& name, const std::vector<Msg>& msgs) {
  Rig rig;
  feed::BinanceUsBooks b = feed::binanceus_books_new({instrument("BTCUSDT", core::VenueCode::BinanceUs)}, nullptr);
  run(state, name, msgs, rig, [&](const Msg& m) {
    // The sync fields are put back before each message because the set is replayed. With the last
    // update id at first_id - 1, the message follows on directly: a first id of 100 needs 99 here.
    b.books[0].sync_state = 2;
    b.books[0].last_update_id = m.first_id - 1;
    b.books[0].last_trade_id = 0;
    feed::binanceus_decode_message(b, m.text, 1, rig.router);
  });
}

#if QX_HAVE_SIMDJSON
// Fills what book levels and trades have in common; the caller adds price, quantity, sequence and
// ids. The receive time is 1, the same value our decoders are given.
core::MarketEvent event(core::MarketEventKind kind, uint8_t side, uint8_t flags, int64_t ts, uint8_t venue) {
  core::MarketEvent e;
  e.ts_exch = ts;
  e.ts_recv = 1;
  e.meta = core::market_event_meta(1, kind, side, flags, venue);
  return e;
}

// The callers pass the price result here, so the flag 16 tells of a rounded price; a rounded
// quantity leaves no mark.
uint8_t rounded(const venue_api::DecimalValue& r) {
  return r.status == venue_api::DecimalStatus::Rounded ? 16 : 0;
}

// What both peers share: padded copies of the messages, the parser and the
// event batch.
struct PeerRig : Rig {
  // One parser serves all messages so that its buffers are reused. A document and the strings read
  // from it are valid until the next iterate(), so each message must be finished before next() is
  // called again.
  simdjson::ondemand::parser parser;
  std::vector<simdjson::padded_string> padded;
  std::vector<core::MarketEvent> batch;
  size_t k = 0;
  explicit PeerRig(const std::vector<Msg>& msgs) {
    // The padded copies are made here, before run() starts its clock.
    for (const Msg& m : msgs) padded.emplace_back(m.text);
    batch.reserve(4096);
  }
  // Keeps its own position because the peers ignore the message that run() hands them. The warm-up
  // makes exactly one full pass, which brings k back to 0, so it stays in step with the index in
  // run(). This holds as long as each decode calls next() exactly once.
  auto next() {
    const simdjson::padded_string& text = padded[k];
    if (++k == padded.size()) k = 0;
    return parser.iterate(text);
  }
  // Sends the collected levels in one push with one flush, instead of a flush for each level.
  void push_batch() {
    feed::feed_out_push_batch(router, 1, batch.data(), batch.size());
    feed::feed_out_flush(router);
  }
};

// The same fields of the Coinbase messages through simdjson On-Demand.
void peer_coinbase(benchmark::State& state, const std::string& name, const std::vector<Msg>& msgs) {
  PeerRig rig(msgs);
  const core::Instrument ins = instrument("BTC-USD", core::VenueCode::Coinbase);
  auto& batch = rig.batch;
  run(state, name, msgs, rig, [&](const Msg&) {
    auto doc = rig.next();
    simdjson::ondemand::object obj;
    // get() returns an error code that is true on failure. Here and below a failure leaves the
    // message without events.
    if (doc.get_object().get(obj)) return;
    std::string_view type, product, time;
    if (obj["type"].get_string().get(type) || obj["product_id"].get_string().get(product)) return;
    if (product != "BTC-USD") return;
    if (type == "l2update") {
      // The time stands after the changes in the text but is needed for each event, so it is
      // looked up first. The lookup passes over the changes and the next one wraps round to find
      // them.
      if (obj["time"].get_string().get(time)) return;
      const int64_t t = core::parse_rfc3339_ns(time).value_or(0);
      simdjson::ondemand::array changes;
      if (obj["changes"].get_array().get(changes)) return;
      batch.clear();
      for (auto el : changes) {
        simdjson::ondemand::array row;
        // A bad row gives up the whole message, not just that row: nothing reaches the router
        // until push_batch() after the loop.
        if (el.get_array().get(row)) return;
        std::string_view cell[3];
        size_t n = 0;
        for (auto c : row) {
          // The test for n == 3 comes before the write, so a fourth cell ends the message instead
          // of being stored past the end of the array.
          if (n == 3 || c.get_string().get(cell[n])) return;
          ++n;
        }
        if (n != 3 || (cell[0] != "buy" && cell[0] != "sell")) return;
        const auto price = venue_api::parse_decimal_to_grid(cell[1], ins.price_exp, ins.tick_units);
        const auto size = venue_api::parse_decimal_to_grid(cell[2], ins.qty_exp, 1);
        if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
          return;
        core::MarketEvent e = event(core::MarketEventKind::BookLevel, cell[0] == "buy" ? 0 : 1, rounded(price), t, 3);
        e.price = price.value;
        e.qty = size.value;
        batch.push_back(e);
      }
      rig.push_batch();
    } else if (type == "match") {
      uint64_t trade_id = 0, seq = 0;
      std::string_view side, size_text, price_text_v, taker;
      if (obj["trade_id"].get_uint64().get(trade_id) || obj["side"].get_string().get(side) ||
          obj["size"].get_string().get(size_text) || obj["price"].get_string().get(price_text_v) ||
          obj["sequence"].get_uint64().get(seq) || obj["time"].get_string().get(time) ||
          obj["taker_order_id"].get_string().get(taker))
        return;
      const auto price = venue_api::parse_decimal_to_grid(price_text_v, ins.price_exp, ins.tick_units);
      const auto size = venue_api::parse_decimal_to_grid(size_text, ins.qty_exp, 1);
      if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid) return;
      // Coinbase names the maker's side. A resting sell means the buyer took, which is side 1; a
      // resting buy gives 2.
      core::MarketEvent e = event(core::MarketEventKind::Trade, side == "sell" ? 1 : 2, rounded(price),
                                  core::parse_rfc3339_ns(time).value_or(0), 3);
      e.seq = seq;
      e.price = price.value;
      e.qty = size.value;
      e.id = trade_id;
      // The taker's order id is text and aux is an integer, so a 64-bit hash of the id is stored.
      e.aux = static_cast<int64_t>(core::hash64_seeded(taker, 0));
      feed::feed_out_push_event(rig.router, e);
      feed::feed_out_flush(rig.router);
    }
  });
}

// The same fields of the Binance.US combined-stream messages through simdjson On-Demand.
void peer_binanceus(benchmark::State& state, const std::string& name, const std::vector<Msg>& msgs) {
  PeerRig rig(msgs);
  const core::Instrument ins = instrument("BTCUSDT", core::VenueCode::BinanceUs);
  auto& batch = rig.batch;
  run(state, name, msgs, rig, [&](const Msg&) {
    auto doc = rig.next();
    // Combined-stream messages wrap the payload in an outer object, so all fields are read from
    // its "data" member.
    auto data = doc["data"].get_object();
    if (data.error()) return;
    std::string_view e, s;
    if (data["e"].get_string().get(e) || data["s"].get_string().get(s) || s != "BTCUSDT") return;
    if (e == "depthUpdate") {
      uint64_t U = 0, u = 0;
      int64_t E = 0;
      // U is read and checked but goes into no event; the events carry u as their sequence.
      if (data["E"].get_int64().get(E) || data["U"].get_uint64().get(U) || data["u"].get_uint64().get(u)) return;
      batch.clear();
      // Bids come first as side 0, then asks as side 1. Both go into one batch, so an error in the
      // asks also discards the bids.
      for (int side = 0; side < 2; ++side) {
        simdjson::ondemand::array arr;
        if (data[side == 0 ? "b" : "a"].get_array().get(arr)) return;
        for (auto el : arr) {
          simdjson::ondemand::array pq;
          if (el.get_array().get(pq)) return;
          // A row is read by hand through a forward iterator: each cell is taken once, price
          // before quantity, with a step between them.
          auto it = pq.begin();
          std::string_view p, q;
          if ((*it).get_string().get(p)) return;
          ++it;
          if ((*it).get_string().get(q)) return;
          const auto price = venue_api::parse_decimal_to_grid(p, ins.price_exp, ins.tick_units);
          const auto size = venue_api::parse_decimal_to_grid(q, ins.qty_exp, 1);
          if (price.status == venue_api::DecimalStatus::Invalid || size.status == venue_api::DecimalStatus::Invalid)
            return;
          core::MarketEvent ev = event(core::MarketEventKind::BookLevel, uint8_t(side), rounded(price), E * 1000000, 4);
          ev.seq = u;
          ev.price = price.value;
          ev.qty = size.value;
          batch.push_back(ev);
        }
      }
      rig.push_batch();
    } else if (e == "trade") {
      uint64_t t = 0, buyer = 0, seller = 0;
      int64_t T = 0;
      std::string_view p, q;
      bool m = false;
      if (data["t"].get_uint64().get(t) || data["p"].get_string().get(p) || data["q"].get_string().get(q) ||
          data["T"].get_int64().get(T) || data["m"].get_bool().get(m) || data["b"].get_uint64().get(buyer) ||
          data["a"].get_uint64().get(seller))
        return;
      const auto price = venue_api::parse_decimal_to_grid(p, ins.price_exp, ins.tick_units);
      const auto size = venue_api::parse_decimal_to_grid(q, ins.qty_exp, 1);
      // When m is true the buyer was the maker, so the seller took: side 2, and aux holds the
      // seller's id. The generated trades have m true, b 11 and a 12, which gives side 2 and aux
      // 12.
      core::MarketEvent ev = event(core::MarketEventKind::Trade, m ? 2 : 1, rounded(price), T * 1000000, 4);
      ev.seq = t;
      ev.id = t;
      ev.price = price.value;
      ev.qty = size.value;
      ev.aux = static_cast<int64_t>(m ? seller : buyer);
      feed::feed_out_push_event(rig.router, ev);
      feed::feed_out_flush(rig.router);
    }
  });
}
#endif

// One pair of benchmarks. The flag picks the Coinbase or the Binance.US decoders, and make builds
// the messages; the lambdas in the table capture nothing, so they convert to the plain function
// pointer.
struct Case {
  const char* label;
  bool coinbase;
  std::vector<Msg> (*make)();
};
const Case kCases[] = {
    {"coinbase_l2update5", true, [] { return cb_l2(5); }},
    {"coinbase_l2update50", true, [] { return cb_l2(50); }},
    {"coinbase_match", true, cb_matches},
    {"binanceus_depth20", false, [] { return binance_depth_messages(20, PriceDigits::Two); }},
    {"binanceus_trade", false, [] { return binance_trade_messages(PriceDigits::Two, R"("m":true,"b":11,"a":12)"); }},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> labels;
  static std::vector<std::vector<Msg>> data;
  // All sets are built before the next loop takes references to them. Adding one later could move
  // the vector's elements and leave those references dangling.
  for (const Case& c : kCases) data.push_back(c.make());
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    const std::vector<Msg>& msgs = data[i];
    const std::string ours = std::string("ours_") + c.label, peer = std::string("simdjson_") + c.label;
    // The messages are captured by reference and live in the static vector; the name is copied
    // because the local string ends with this turn of the loop.
    benchmark::RegisterBenchmark(ours.c_str(), [&msgs, ours, cb = c.coinbase](benchmark::State& s) {
      cb ? ours_coinbase(s, ours, msgs) : ours_binanceus(s, ours, msgs);
    });
#if QX_HAVE_SIMDJSON
    benchmark::RegisterBenchmark(peer.c_str(), [&msgs, peer, cb = c.coinbase](benchmark::State& s) {
      cb ? peer_coinbase(s, peer, msgs) : peer_binanceus(s, peer, msgs);
    });
#endif
    pairs.emplace_back(ours, peer);
    labels.emplace_back(c.label);
  }
  const int rc = qx::bench::bench_main(argc, argv, pairs, labels);
#if QX_HAVE_SIMDJSON
  // A case that decoded nothing on either side makes the run fail, even when the benchmark library
  // itself returned success.
  for (const auto& [ours, peer] : pairs)
    if (qx::bench::tallies()[ours].rate() <= 0 || qx::bench::tallies()[peer].rate() <= 0) return 1;
  return rc;
#else
  std::fprintf(stderr, "simdjson (Debian libsimdjson-dev) is missing: no comparison\n");
  return 1;
#endif
}
