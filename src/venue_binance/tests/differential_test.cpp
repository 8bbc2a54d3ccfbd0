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
  void get(const Field& obj, const std::string_view* keys, size_t n, Field* out) {
    const auto* node = static_cast<const core::JsonValue*>(obj.node);
    for (size_t i = 0; i < n; ++i) {
      out[i] = Field{};
      if (!node || !node->is_object()) continue;
      if (const core::JsonValue* m = core::json_object_get(*node, keys[i])) out[i] = field(*m);
    }
  }
  void envelope(const Field& root, const std::string_view* keys, Field* out) { get(root, keys, 2, out); }
  bool check_document(std::string_view message) { return core::json_parse(message).has_value(); }
  bool complete(const Field&) { return ok_; }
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
      ASSERT_EQ(a, b) << line;
      const auto ea = scan.drain(), eb = tree.drain();
      ASSERT_EQ(ea.size(), eb.size()) << line;
      for (size_t i = 0; i < ea.size(); ++i)
        ASSERT_EQ(std::memcmp(&ea[i], &eb[i], sizeof(core::MarketEvent)), 0) << line << " event " << i;
      ASSERT_EQ(counters(*scan.dec.stats), counters(*tree.dec.stats)) << line;
    }
    EXPECT_EQ(messages, lines.size() - 1);
    EXPECT_GT(scan.dec.stats->book_gaps.load() + scan.dec.stats->trade_gaps.load(), 0u);
  }
}

}  // namespace
}  // namespace qx::venue_binance
