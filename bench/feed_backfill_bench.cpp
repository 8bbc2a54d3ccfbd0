// A 1,000-trade back-fill body of Binance.US read into trade events: ours
// (parse_binanceus_trades) against simdjson On-Demand reading the same five fields
// with the same decimal routine and the same sort. Prints the time per body of each
// and "ratio backfill_parse: X" (ours over peer throughput; higher is better). Without
// simdjson no ratio is printed and the run exits non-zero.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/market_event.hpp"
#include "feed/binanceus/backfill.hpp"
#include "venue_api/decimal.hpp"
#if QX_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using namespace qx;

// The generator has a fixed seed, so repeated runs of one build parse the same text. Ids and times
// both rise with i (i = 2 gives id 100002 and time 1767571200074), so the sort meets input that is
// already in order.
std::string body() {
  std::mt19937_64 rng(7);
  std::string s = "[";
  for (int i = 0; i < 1000; ++i) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":%d,"price":"%llu.%02llu","qty":"0.%08llu","quoteQty":"12.5","time":%lld,)"
                  R"("isBuyerMaker":%s,"isBestMatch":true})",
                  i ? "," : "", 100000 + i, static_cast<unsigned long long>(60000 + rng() % 1000),
                  static_cast<unsigned long long>(rng() % 100), static_cast<unsigned long long>(rng() % 100000000),
                  static_cast<long long>(1767571200000LL + i * 37), rng() % 2 ? "true" : "false");
    s += buf;
  }
  return s + "]";
}

// The grid matches what body() writes: two decimals in a price, eight in a quantity.
core::Instrument instrument() {
  core::Instrument i;
  i.id = 1;
  i.price_exp = 2;
  i.tick_units = 1;
  i.qty_exp = 8;
  return i;
}

// Returns the mean over 400 timed calls; the 20 calls before them are left out of the figure.
template <class F>
double ns_per_body(F&& f) {
  for (int i = 0; i < 20; ++i) f();
  const int runs = 400;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / runs;
}

}  // namespace

int main() {
  const std::string text = body();
  const core::Instrument ins = instrument();
  size_t ours_count = 0;
  const double ours = ns_per_body([&] {
    auto r = feed::parse_binanceus_trades(text, ins, 2, 1);
    // A failed parse counts as 0 events, so it shows in the printed line instead of passing as a
    // fast run.
    ours_count = r ? r->size() : 0;
  });
  std::printf("backfill_parse ours: %.3f ms per 1,000-trade body (%zu events)\n", ours / 1e6, ours_count);
#if QX_HAVE_SIMDJSON
  simdjson::ondemand::parser parser;
  // On-Demand may read past the end of the text and needs padding there. The copy is made once,
  // outside the timed calls.
  const simdjson::padded_string padded(text);
  std::vector<core::MarketEvent> out;
  out.reserve(1000);
  const double peer = ns_per_body([&] {
    out.clear();
    auto doc = parser.iterate(padded);
    simdjson::ondemand::array arr;
    if (doc.get_array().get(arr)) return;
    for (auto el : arr) {
      simdjson::ondemand::object o;
      if (el.get_object().get(o)) continue;
      int64_t id = 0, time = 0;
      std::string_view price, qty;
      bool maker = false;
      // The fields are asked for in the order body() writes them, so the forward lookup need not
      // wrap round. Any error drops this trade and keeps the rest.
      if (o["id"].get_int64().get(id) || o["price"].get_string().get(price) || o["qty"].get_string().get(qty) ||
          o["time"].get_int64().get(time))
        continue;
      // A missing maker flag does not drop the trade; it leaves the side at 0 below.
      const bool has_side = !o["isBuyerMaker"].get_bool().get(maker);
      const auto p = venue_api::parse_decimal_to_grid(price, ins.price_exp, ins.tick_units);
      const auto q = venue_api::parse_decimal_to_grid(qty, ins.qty_exp, 1);
      if (p.status == venue_api::DecimalStatus::Invalid || q.status == venue_api::DecimalStatus::Invalid) continue;
      core::MarketEvent e;
      // Milliseconds become nanoseconds: 1767571200037 turns into 1767571200037000000.
      e.ts_exch = time * 1'000'000;
      e.ts_recv = 1;
      e.price = p.value;
      e.qty = q.value;
      e.id = uint64_t(id);
      // Side is 2 when the buyer was the maker, 1 when not, and 0 when unknown.
      e.meta = core::market_event_meta(1, core::MarketEventKind::Trade, has_side ? (maker ? 2 : 1) : 0, 0, 2);
      out.push_back(e);
    }
    // Orders by time, then by id for trades within the same millisecond.
    std::stable_sort(out.begin(), out.end(), [](const core::MarketEvent& a, const core::MarketEvent& b) {
      return a.ts_exch != b.ts_exch ? a.ts_exch < b.ts_exch : a.id < b.id;
    });
  });
  std::printf("backfill_parse simdjson: %.3f ms per body (%zu events)\n", peer / 1e6, out.size());
  // Time per body is the inverse of throughput, so peer time goes on top: 0.6 ms against our 0.3
  // ms prints 2.00.
  std::printf("ratio backfill_parse: %.2f\n", peer / ours);
  return 0;
#else
  std::fprintf(stderr, "simdjson is not installed: no ratio\n");
  return 1;
#endif
}
