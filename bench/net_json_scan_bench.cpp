// json_scan_get_many on generated exchange messages (trades and 20-level depth diffs) against
// simdjson On-Demand reading the same fields. Both sides hand out raw text of numbers and
// strings without converting, unescaping or copying them (simdjson's raw_json_token, as
// its documentation advises for raw access); depth levels are walked on both sides. Ours
// reads a compact depth event's members and levels in one pass (json_scan_compact_rows);
// the general way (lookups, then a cursor over each level array) is measured beside it.
//
// What each side checks is not the same, and the figures must be read with that:
// - ours looks only at the bytes up to the last field asked for (it stops early), checks
//   the JSON structure of what it passes, and does not validate UTF-8;
// - simdjson validates the UTF-8 of the whole message and indexes all of its structure
//   before the first field is read, and checks the syntax of each value it visits.
#include <simdjson.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "net/json_rows.hpp"
#include "net/json_scan.hpp"
#include "net_bench_common.hpp"

QX_BENCH_COUNT_ALLOCATIONS

using namespace qx::net;
using qx::bench::run_timed;

namespace {

std::string decimal(std::mt19937_64& rng, int whole_max, int decimals) {
  std::string s = std::to_string(rng() % whole_max) + ".";
  for (int i = 0; i < decimals; ++i) s += char('0' + rng() % 10);
  return s;
}

struct Corpus {
  std::vector<simdjson::padded_string> trades, depths;
  size_t trade_bytes = 0, depth_bytes = 0;
  Corpus() {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 1000; ++i) {
      const uint64_t t = 1700000000000ull + rng() % 100000000;
      std::string m = "{\"e\":\"trade\",\"E\":" + std::to_string(t) +
                      ",\"s\":\"BTCUSDT\",\"t\":" + std::to_string(3000000000ull + i) + ",\"p\":\"" +
                      decimal(rng, 90000, 2) + "\",\"q\":\"" + decimal(rng, 3, 5) +
                      "\",\"T\":" + std::to_string(t - 3) + ",\"m\":" + (rng() % 2 ? "true" : "false") + ",\"M\":true}";
      trade_bytes += m.size();
      trades.emplace_back(m);
      std::string d = "{\"e\":\"depthUpdate\",\"E\":" + std::to_string(t) +
                      ",\"s\":\"BTCUSDT\",\"U\":" + std::to_string(1000000 + i * 40) +
                      ",\"u\":" + std::to_string(1000040 + i * 40) + ",\"b\":[";
      for (int k = 0; k < 20; ++k)
        d += std::string(k ? "," : "") + "[\"" + decimal(rng, 90000, 2) + "\",\"" + decimal(rng, 10, 8) + "\"]";
      d += "],\"a\":[";
      for (int k = 0; k < 20; ++k)
        d += std::string(k ? "," : "") + "[\"" + decimal(rng, 90000, 2) + "\",\"" + decimal(rng, 10, 8) + "\"]";
      d += "]}";
      depth_bytes += d.size();
      depths.emplace_back(d);
    }
  }
};

const Corpus& corpus() {
  static Corpus c;
  return c;
}

uint64_t g_sink = 0;

void BM_trade_ours(benchmark::State& s) {
  const auto& c = corpus();
  static constexpr std::string_view keys[] = {"e", "E", "s", "t", "p", "q", "T", "m"};
  qx::bench::AllocCount allocs;
  run_timed(s, "trade_ours", double(c.trades.size()), [&] {
    for (const auto& m : c.trades) {
      JsonScanField f[8];
      json_scan_get_many(std::string_view(m.data(), m.size()), keys, f);
      g_sink += f[4].end - f[4].start + f[5].end + f[7].boolean;
    }
  });
  s.counters["allocs_per_msg"] = double(allocs.stop()) / double(s.iterations() * c.trades.size());
}

void BM_trade_simdjson(benchmark::State& s) {
  const auto& c = corpus();
  simdjson::ondemand::parser parser;
  run_timed(s, "trade_simdjson", double(c.trades.size()), [&] {
    for (const auto& m : c.trades) {
      auto doc = parser.iterate(m);
      auto obj = doc.get_object().value_unsafe();
      std::string_view e = obj["e"].raw_json_token().value_unsafe();
      std::string_view E = obj["E"].raw_json_token().value_unsafe();
      std::string_view sym = obj["s"].raw_json_token().value_unsafe();
      std::string_view t = obj["t"].raw_json_token().value_unsafe();
      std::string_view p = obj["p"].raw_json_token().value_unsafe();
      std::string_view q = obj["q"].raw_json_token().value_unsafe();
      std::string_view T = obj["T"].raw_json_token().value_unsafe();
      bool mk = obj["m"].get_bool().value_unsafe();
      g_sink += e.size() + E.size() + sym.size() + t.size() + p.size() + q.size() + T.size() + mk;
    }
  });
}

// The general way: the members first, each level array skipped whole, then each array again row
// by row with a cursor.
void depth_general(std::string_view text) {
  static constexpr std::string_view keys[] = {"e", "E", "s", "U", "u", "b", "a"};
  JsonScanField f[7];
  json_scan_get_many(text, keys, f);
  for (int side = 5; side <= 6; ++side) {
    JsonArrayCursor levels(text, f[side].start);
    JsonScanField pq[2], row;
    for (;;) {
      auto n = levels.next_row(pq, row);
      if (!n || !row.found()) break;
      g_sink += pq[0].end - pq[0].start + pq[1].end;
    }
  }
}

// The product path for compact events: members and levels in one pass, the general way for
// any other spelling.
void BM_depth_ours(benchmark::State& s) {
  const auto& c = corpus();
  static constexpr std::string_view keys[] = {"e", "E", "s", "U", "u", "b", "a"};
  qx::bench::AllocCount allocs;
  run_timed(s, "depth_ours", double(c.depths.size()), [&] {
    for (const auto& m : c.depths) {
      const std::string_view text(m.data(), m.size());
      JsonScanField f[7];
      uint64_t sum = 0;
      const auto read =
          json_scan_compact_rows(text, keys, f, [&](size_t, const JsonScanField& p, const JsonScanField& q) {
            sum += p.end - p.start + q.end;
            return true;
          });
      if (read == JsonRowsRead::Ok)
        g_sink += sum + f[4].end;
      else
        depth_general(text);
    }
  });
  s.counters["allocs_per_msg"] = double(allocs.stop()) / double(s.iterations() * c.depths.size());
}

void BM_depth_general_ours(benchmark::State& s) {
  const auto& c = corpus();
  run_timed(s, "depth_general_ours", double(c.depths.size()), [&] {
    for (const auto& m : c.depths) depth_general(std::string_view(m.data(), m.size()));
  });
}

void BM_depth_simdjson(benchmark::State& s) {
  const auto& c = corpus();
  simdjson::ondemand::parser parser;
  run_timed(s, "depth_simdjson", double(c.depths.size()), [&] {
    for (const auto& m : c.depths) {
      auto doc = parser.iterate(m);
      auto obj = doc.get_object().value_unsafe();
      std::string_view e = obj["e"].raw_json_token().value_unsafe();
      std::string_view E = obj["E"].raw_json_token().value_unsafe();
      std::string_view sym = obj["s"].raw_json_token().value_unsafe();
      std::string_view U = obj["U"].raw_json_token().value_unsafe();
      std::string_view u = obj["u"].raw_json_token().value_unsafe();
      g_sink += e.size() + E.size() + sym.size() + U.size() + u.size();
      for (const char* side : {"b", "a"}) {
        for (auto lv : obj[side].get_array().value_unsafe()) {
          auto pq = lv.get_array().value_unsafe();
          auto it = pq.begin().value_unsafe();
          std::string_view price = (*it).raw_json_token().value_unsafe();
          ++it;
          std::string_view qty = (*it).raw_json_token().value_unsafe();
          g_sink += price.size() + qty.size();
        }
      }
    }
  });
}

// Lookups alone on the depth messages: the ranges of every field, the level arrays whole.
void BM_depth_fields_ours(benchmark::State& s) {
  const auto& c = corpus();
  static constexpr std::string_view keys[] = {"e", "E", "s", "U", "u", "b", "a"};
  run_timed(s, "depth_fields_ours", double(c.depths.size()), [&] {
    for (const auto& m : c.depths) {
      JsonScanField f[7];
      json_scan_get_many(std::string_view(m.data(), m.size()), keys, f);
      g_sink += f[5].end - f[5].start + f[6].end;
    }
  });
}

void BM_depth_fields_simdjson(benchmark::State& s) {
  const auto& c = corpus();
  simdjson::ondemand::parser parser;
  run_timed(s, "depth_fields_simdjson", double(c.depths.size()), [&] {
    for (const auto& m : c.depths) {
      auto doc = parser.iterate(m);
      auto obj = doc.get_object().value_unsafe();
      std::string_view e = obj["e"].raw_json_token().value_unsafe();
      std::string_view E = obj["E"].raw_json_token().value_unsafe();
      std::string_view sym = obj["s"].raw_json_token().value_unsafe();
      std::string_view U = obj["U"].raw_json_token().value_unsafe();
      std::string_view u = obj["u"].raw_json_token().value_unsafe();
      std::string_view b = obj["b"].get_array().value_unsafe().raw_json().value_unsafe();
      std::string_view a = obj["a"].get_array().value_unsafe().raw_json().value_unsafe();
      g_sink += e.size() + E.size() + sym.size() + U.size() + u.size() + b.size() + a.size();
    }
  });
}

BENCHMARK(BM_trade_ours);
BENCHMARK(BM_trade_simdjson);
BENCHMARK(BM_depth_ours);
BENCHMARK(BM_depth_general_ours);
BENCHMARK(BM_depth_simdjson);
BENCHMARK(BM_depth_fields_ours);
BENCHMARK(BM_depth_fields_simdjson);

}  // namespace

int main(int argc, char** argv) {
  const int rc = qx::bench::bench_main(
      argc, argv,
      {{"trade_ours", "trade_simdjson"},
       {"depth_fields_ours", "depth_fields_simdjson"},
       {"depth_ours", "depth_simdjson"},
       {"depth_general_ours", "depth_simdjson"},
       {"depth_ours", "depth_general_ours"}},
      {"json_scan_get_many_trade", "json_scan_get_many_depth20", "json_scan_depth20_with_levels",
       "json_scan_depth20_with_levels_general_way", "self json_scan_depth20_levels_one_pass_vs_general_way"});
  std::printf("(sink %llu)\n", static_cast<unsigned long long>(g_sink % 10));
  return rc;
}
