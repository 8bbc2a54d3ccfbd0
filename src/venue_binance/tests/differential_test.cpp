// Differential: every message of the recorded corpus decoded through the
// network JSON scanner (the product path) and through the program's JSON
// reader gives the same results, the same events and the same counters.
// The corpus holds complete JSON texts: a cut-off text is read by the scanner
// up to its defect but refused whole by the reader, and escapes are decoded
// only by the reader, so those inputs are covered by the decoder tests instead.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "venue_api/tests/mock_peer.hpp"
#include "venue_binance/detail/decode_impl.hpp"
#include "venue_binance/tests/rig.hpp"

namespace qx::venue_binance {
namespace {

using detail::Field;
using net::JsonScanKind;

// The same field view built from a JsonValue tree.
class TreeSource {
 public:
  Field root(std::string_view message) {
    auto v = core::json_parse(message);
    doc_ = v ? std::move(*v) : core::JsonValue{};
    ok_ = v.has_value();
    Field f;
    if (ok_) f = field(doc_);
    return f;
  }
  void get(const Field& obj, const std::string_view* keys, size_t n, Field* out, size_t* end = nullptr) {
    if (end) *end = SIZE_MAX;
    const auto* node = static_cast<const core::JsonValue*>(obj.node);
    for (size_t i = 0; i < n; ++i) {
      out[i] = Field{};
      if (!node || !node->is_object()) continue;
      if (const core::JsonValue* m = core::json_object_get(*node, keys[i])) out[i] = field(*m);
    }
  }
  void envelope(const Field& root, const std::string_view* keys, Field* out, bool& unchecked) {
    unchecked = false;  // a tree is only built from a whole text
    get(root, keys, 2, out);
  }
  bool whole(const Field&, size_t) { return ok_; }
  bool check_document(std::string_view message) { return core::json_parse(message).has_value(); }
  bool complete(const Field&) { return ok_; }
  template <class Fn>
  bool depth_rows(const Field&, const std::string_view*, size_t, Field*, Fn&&) {
    return false;
  }
  template <class Fn>
  detail::LevelsRead levels_fast(const Field&, Fn&&) {
    return detail::LevelsRead::Unsure;
  }
  template <class Fn>
  bool levels(const Field& arr, Fn&& fn) {
    const auto* node = static_cast<const core::JsonValue*>(arr.node);
    for (const core::JsonValue& el : node->arr) {
      if (!el.is_array() || el.arr.size() != 2) return false;
      const Field p = field(el.arr[0]), q = field(el.arr[1]);
      if (!p.scalar() || !q.scalar()) return false;
      if (!fn(p, q)) return false;
    }
    return true;
  }

 private:
  Field field(const core::JsonValue& v) {
    Field f;
    f.node = &v;
    switch (v.tag) {
      case core::JsonValue::Tag::String:
        f.kind = JsonScanKind::String;
        f.text = v.s;
        break;
      case core::JsonValue::Tag::Int:
        f.kind = JsonScanKind::Number;
        f.text = arena_.emplace_back(std::to_string(v.i));
        break;
      case core::JsonValue::Tag::Float: {
        f.kind = JsonScanKind::Number;
        std::string s;
        core::json_write_value(v, s, false, 0);
        f.text = arena_.emplace_back(std::move(s));
        break;
      }
      case core::JsonValue::Tag::Bool:
        f.kind = JsonScanKind::Bool;
        f.boolean = v.b;
        break;
      case core::JsonValue::Tag::Null:
        f.kind = JsonScanKind::Null;
        break;
      case core::JsonValue::Tag::Array:
        f.kind = JsonScanKind::Array;
        break;
      case core::JsonValue::Tag::Object:
        f.kind = JsonScanKind::Object;
        break;
    }
    return f;
  }
  core::JsonValue doc_;
  bool ok_ = false;
  std::deque<std::string> arena_;
};

std::vector<std::string> corpus_lines() {
  std::ifstream in(venue_test::source_dir() / "src/venue_binance/tests/data/binance_stream.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<uint64_t> counters(const BinanceFeedStats& s) {
  return {s.prices_off_grid, s.sizes_rounded, s.decode_errors, s.ignored,          s.stale_trades,
          s.stale_depth,     s.trade_gaps,    s.book_gaps,     s.pending_overflows};
}

// The two rigs gave the same result, the same events and the same counters for message m.
void expect_same(BinanceDecodeResult a, BinanceDecodeResult b, test::DecoderRig& x, test::DecoderRig& y,
                 const std::string& m) {
  ASSERT_EQ(a, b) << m;
  const auto ex = x.drain(), ey = y.drain();
  ASSERT_EQ(ex.size(), ey.size()) << m;
  for (size_t i = 0; i < ex.size(); ++i)
    ASSERT_EQ(std::memcmp(&ex[i], &ey[i], sizeof(core::MarketEvent)), 0) << m << " event " << i;
  ASSERT_EQ(counters(*x.dec.stats), counters(*y.dec.stats)) << m;
}

TEST(BinanceDifferential, ScannerAndReaderAgreeOnTheCorpus) {
  const auto lines = corpus_lines();
  ASSERT_GT(lines.size(), 50u);
  for (bool futures : {false, true}) {
    test::DecoderRig scan(futures), tree(futures);
    TreeSource src;
    size_t messages = 0;
    for (const std::string& line : lines) {
      if (line == "#SNAPSHOT") {
        for (uint64_t i = 0; i < 2; ++i) {
          scan.snapshot(i, i == 0 ? 103 : 51, {{2000000, 5, 0}}, {{2000001, 6, 0}});
          tree.snapshot(i, i == 0 ? 103 : 51, {{2000000, 5, 0}}, {{2000001, 6, 0}});
        }
        continue;
      }
      ++messages;
      const BinanceDecodeResult a = scan.decode(line, 5);
      const BinanceDecodeResult b = detail::decode_message(src, tree.dec, line, 5, tree.router);
      expect_same(a, b, scan, tree, line);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(messages, lines.size() - 1);
    EXPECT_GT(scan.dec.stats->book_gaps.load() + scan.dec.stats->trade_gaps.load(), 0u);
  }
}

// A depth event in many spellings, read by the one-pass reader and by the general way alone
// (member lookups, then each level array): the same results, events and counters, through the
// live book of spot and futures decoders alike.
// Eight bid levels, the first size `pad` bytes longer and the level pad % 8 with `odd` after
// its size: the quotes fall at every place of the one-pass reader's 64-byte blocks, which
// start at the first level, and the last block of the text is reached inside the levels.
std::string padded_depth_body(size_t pad, const char* odd) {
  std::string b = R"("b":[)";
  for (size_t i = 0; i < 8; ++i) {
    const std::string qty = "1" + (i == 0 && pad ? "." + std::string(pad, '0') : "") + (i == pad % 8 ? odd : "");
    b += std::string(i ? "," : "") + "[\"" + std::to_string(100 - i) + ".00\",\"" + qty + "\"]";
  }
  return b + R"(],"a":[])";
}

std::vector<std::string> depth_spellings() {
  auto msg = [](uint64_t U, const std::string& body) {
    return R"({"e":"depthUpdate","E":1700000000000,"s":"BTCUSDT","U":)" + std::to_string(U) + R"(,"u":)" +
           std::to_string(U + 1) + R"(,"pu":)" + std::to_string(U - 1) + "," + body + "}";
  };
  std::string many = R"("b":[)";
  for (int i = 0; i < 1100; ++i) many += std::string(i ? "," : "") + "[\"" + std::to_string(30000 + i) + ".5\",\"1\"]";
  many += R"(],"a":[])";
  const std::string bodies[] = {
      R"("b":[["100.00","1.5"],["99.99","0"]],"a":[["100.01","2"]])",
      R"("b":[],"a":[])",
      R"("b":[],"a":[["100.01","2"]])",
      R"("b":[["100.00","1"]])",
      R"("a":[["100.01","2"]])",
      R"("a":[["100.01","2"]],"b":[["100.00","1"]])",
      R"("a":[],"b":[["100.00","1"]])",
      R"("b":[["100.00","1"]],"b":[["98.00","1"]],"a":[])",
      R"("b":[["100.00","1"]],"a":[],"a":[["1","1"]])",
      R"("b":[ ["100.00","1"]],"a":[])",
      R"("b":[["100.00", "1"]],"a":[])",
      R"("b" : [["100.00","1"]],"a":[])",
      R"("b":[["100.00","1"]] ,"a":[])",
      R"("b":[["1\u0030.00","1"]],"a":[])",
      R"("b":[["100.00","1\n"]],"a":[])",
      "\"b\":[[\"100.00\",\"1\x01\"]],\"a\":[]",
      R"("b":[[100.00,"1"]],"a":[])",
      R"("b":[["100.00",1]],"a":[])",
      R"("b":[["abc","1"]],"a":[])",
      R"("b":[["100.00","-1"]],"a":[])",
      R"("b":[["100.00","1e3"]],"a":[])",
      R"("b":[["1.2.3","1"]],"a":[])",
      R"("b":[["100.001","1"]],"a":[["100.01","0.000000001"]])",
      R"("b":[["100.00"]],"a":[])",
      R"("b":[["100.00","1","2"]],"a":[])",
      R"("b":[["100.00","1"],],"a":[])",
      R"("b":[["100.00","1"],,"a":[])",
      R"("b":[["100.00","1"]]],"a":[])",
      R"("b":["100.00","1"],"a":[])",
      R"("b":[[]],"a":[])",
      R"("b":{},"a":[])",
      R"("b":7,"a":[])",
      R"("b":null,"a":[])",
      R"("b":[["100.00","1"]],"a":[],"x":[1,{"y":2}])",
      R"("x":[["1","2"]],"b":[["100.00","1"]],"a":[])",
      R"("b":[["100.00","1"]],"a":[],"m":true,"n":null,"k":-0.5)",
      R"("b":[["100.00","1"]],"a":[] )",
      many,
  };
  std::vector<std::string> out;
  uint64_t U = 101;
  for (const std::string& b : bodies) {
    out.push_back(msg(U, b));
    U += 2;
  }
  // The same events inside the combined-stream envelope, and every cut-off of a compact one.
  const size_t plain = out.size();
  for (size_t i = 0; i < plain; ++i) {
    out.push_back(R"({"stream":"btcusdt@depth@100ms","data":)" + msg(U, bodies[i]) + "}");
    U += 2;
  }
  const std::string whole = msg(U, bodies[0]);
  for (size_t cut = 1; cut < whole.size(); ++cut) out.push_back(whole.substr(0, cut));
  // Levels plain or with a byte in one of them that the one-pass reader must leave to the
  // general way, at every place of its blocks; and every cut of a message of several blocks.
  for (size_t pad = 0; pad < 64; ++pad) {
    for (const char* odd : {"", "\\n", "\x01", "\"x\""}) {
      out.push_back(msg(U, padded_depth_body(pad, odd)));
      U += 2;
    }
  }
  std::string blocks = R"("b":[)";
  for (int i = 0; i < 12; ++i)
    blocks += std::string(i ? "," : "") + "[\"" + std::to_string(100 - i) + ".50\",\"1.25\"]";
  const std::string several = msg(U, blocks + R"(],"a":[])");
  for (size_t cut = 1; cut < several.size(); ++cut) out.push_back(several.substr(0, cut));
  // Spellings of the head and the ids.
  out.push_back(R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":"900","u":901,"pu":899,"b":[],"a":[]})");
  out.push_back(R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":[["1","2"]],"u":901,"b":[],"a":[]})");
  out.push_back(R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":903,"u":1e3,"b":[],"a":[]})");
  out.push_back(R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":905,"u":906,"pu":904,"U":1,"b":[],"a":[]})");
  out.push_back(R"({"e":"depthUpdate","E":1,"s":"BTCUSDT", "U":907,"u":908,"pu":906,"b":[],"a":[]})");
  return out;
}

TEST(BinanceDifferential, OnePassDepthAgreesWithTheGeneralWay) {
  const auto messages = depth_spellings();
  ASSERT_GT(messages.size(), 200u);
  for (bool futures : {false, true}) {
    test::DecoderRig fast(futures), general(futures);
    for (uint64_t i = 0; i < 2; ++i) {
      fast.snapshot(i, 100);
      general.snapshot(i, 100);
    }
    fast.drain();
    general.drain();
    detail::ScanSource one_pass, general_way;
    general_way.one_pass = false;
    size_t read_once = 0;
    for (const std::string& m : messages) {
      const BinanceDecodeResult a = detail::decode_message(one_pass, fast.dec, m, 5, fast.router);
      const BinanceDecodeResult b = detail::decode_message(general_way, general.dec, m, 5, general.router);
      expect_same(a, b, fast, general, m);
      if (HasFatalFailure()) return;
      Field f[6];
      const Field event{JsonScanKind::Object, false, m, nullptr};
      static constexpr std::string_view kKeys[] = {"U", "u", "pu", "E", "b", "a"};
      read_once += one_pass.depth_rows(event, kKeys, 6, f, [](int, const Field&, const Field&) { return true; });
    }
    // The one-pass reader took the compact events itself, and both ways saw applied levels,
    // refusals and gaps.
    EXPECT_GE(read_once, 15u);
    for (size_t pad = 0; pad < 64; ++pad) {
      const std::string m =
          R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":5,"u":6,"pu":4,)" + padded_depth_body(pad, "") + "}";
      Field f[6];
      const Field event{JsonScanKind::Object, false, m, nullptr};
      static constexpr std::string_view kKeys[] = {"U", "u", "pu", "E", "b", "a"};
      size_t levels = 0;
      EXPECT_TRUE(one_pass.depth_rows(event, kKeys, 6, f, [&](int, const Field&, const Field&) {
        return ++levels > 0;
      })) << m;
      EXPECT_EQ(levels, 8u) << m;
      // A level holding an escape or a control byte is the general way's, wherever it lies.
      for (const char* odd : {"\\n", "\x01"}) {
        const std::string o =
            R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":5,"u":6,"pu":4,)" + padded_depth_body(pad, odd) + "}";
        const Field odd_event{JsonScanKind::Object, false, o, nullptr};
        EXPECT_FALSE(one_pass.depth_rows(odd_event, kKeys, 6, f, [](int, const Field&, const Field&) { return true; }))
            << o;
      }
    }
    EXPECT_GT(fast.dec.stats->decode_errors.load(), 20u);
    EXPECT_GT(fast.dec.stats->prices_off_grid.load(), 0u);
    EXPECT_GT(fast.dec.stats->book_gaps.load(), 0u);
  }
}

}  // namespace
}  // namespace qx::venue_binance
