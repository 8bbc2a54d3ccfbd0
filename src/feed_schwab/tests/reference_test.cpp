// The streamer decoder against an independent reference (reference_decoder.py, written
// from the decoding rules in Python) over 10,000 seeded Data elements: level-one trades
// and top of book, merged depth books with snapshot framing, saturating conversions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "feed/router.hpp"
#include "feed_schwab/decode.hpp"
#include "feed_schwab/state.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::feed_schwab {
namespace {

StreamPlan reference_plan() {
  struct Row {
    const char* name;
    uint32_t slot;
    uint8_t exp;
    int64_t tick;
  };
  const Row rows[] = {
      {"AAPL", 1, 4, 100}, {"/ESZ6", 2, 4, 2500}, {"AAPL  240119C00150000", 3, 4, 100}, {"MSFT", 4, 2, 5}};
  StreamPlan p;
  for (const Row& r : rows) {
    core::Instrument inst;
    inst.id = r.slot;
    inst.price_exp = r.exp;
    inst.tick_units = r.tick;
    p.instruments.push_back(inst);
    p.lookup_names.emplace_back(r.name);
  }
  p.states.resize(p.instruments.size());
  return p;
}

std::vector<std::string> lines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

TEST(ReferenceDecoder, TenThousandSeededMessages) {
  venue_test::TempFolder dir;
  const std::string msgs = dir.file("messages.txt"), want = dir.file("events.txt");
  const std::string cmd = "/usr/bin/python3 " +
                          (venue_test::source_dir() / "src/feed_schwab/tests/reference_decoder.py").string() +
                          " 20261218 10000 " + msgs + " " + want;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const auto in = lines(msgs), expected = lines(want);
  ASSERT_EQ(in.size(), 10000u);
  ASSERT_EQ(expected.size(), in.size());

  StreamPlan plan = reference_plan();
  SchwabState state;
  StreamDecoder decoder(plan, &state);
  auto [router, consumer, wake] = feed::feed_router_single_route({1, 2, 3, 4});
  size_t events = 0, mismatches = 0;
  for (size_t n = 0; n < in.size(); ++n) {
    auto doc = core::json_parse(in[n]);
    ASSERT_TRUE(doc) << in[n];
    const core::JsonValue* svc = core::json_object_get(*doc, "service");
    const core::JsonValue* content = core::json_object_get(*doc, "content");
    const core::JsonValue* ts = core::json_object_get(*doc, "timestamp");
    decoder.handle_data(svc->s, *content, ts ? ts->i : 0, 1, router);
    std::string got;
    while (auto e = consumer.pop()) {
      if (!got.empty()) got += ';';
      got += std::to_string(e->slot()) + "," + std::to_string(e->kind_byte()) + "," + std::to_string(e->side()) + "," +
             std::to_string(e->price) + "," + std::to_string(e->qty) + "," + std::to_string(e->id) + "," +
             std::to_string(e->aux) + "," + std::to_string(e->flags() & ~core::kFlagEndOfBatch) + "," +
             std::to_string(e->ts_exch);
      ++events;
    }
    if (got != expected[n] && ++mismatches <= 5)
      ADD_FAILURE() << "message " << n << ": " << in[n] << "\n got: " << got << "\nwant: " << expected[n];
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(events, 20000u);  // the stream exercises real work, not empty messages
}

}  // namespace
}  // namespace qx::feed_schwab
