// The streamer's message reader and the decoding of whatever it yields into events,
// on arbitrary text: nothing may crash, overflow or leave an unsorted book.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "feed/router.hpp"
#include "feed_schwab/decode.hpp"
#include "feed_schwab/state.hpp"
#include "feed_schwab/stream.hpp"

using namespace qx::feed_schwab;

// The plan, state, decoder and router are static, so they are built on the first call and carry
// over to later ones. The books checked at the end thus hold what earlier inputs left in them too,
// and a trap may need more than the last input to reproduce.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StreamPlan plan = [] {
    StreamPlan p;
    const char* names[] = {"AAPL", "/ESZ6", "AAPL  240119C00150000"};
    for (uint32_t i = 0; i < 3; ++i) {
      qx::core::Instrument inst;
      inst.id = i + 1;
      inst.price_exp = 4;
      inst.tick_units = i == 1 ? 2500 : 100;
      p.instruments.push_back(inst);
      p.lookup_names.emplace_back(names[i]);
    }
    p.states.resize(3);
    return p;
  }();
  static SchwabState state;
  static StreamDecoder decoder(plan, &state);
  static auto routed = qx::feed::feed_router_single_route({1, 2, 3});
  auto& router = std::get<0>(routed);
  auto& consumer = std::get<1>(routed);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qx::core::JsonValue doc;
  std::vector<StreamerMessage> elems;
  parse_streamer_message(text, doc, elems);
  for (const auto& m : elems)
    if (m.kind == StreamerMessage::Kind::Data && m.content)
      decoder.handle_data(m.service, *m.content, m.timestamp, 1, router);
  // Empties the queue on each call, as the router outlives it and events would otherwise pile up.
  while (consumer.pop()) {
  }
  for (const auto& st : plan.states)
    for (const auto& side : st.merged)
      for (size_t i = 1; i < side.size(); ++i)
        if (side[i - 1].first >= side[i].first) __builtin_trap();
  return 0;
}
