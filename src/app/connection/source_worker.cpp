/*
 * Sorts the wanted instruments by venue, builds one feed per group and hands all feeds to the
 * engine builder, on a thread that may block on the network. Instruments that cannot go live move
 * to idle feeds, so one bad symbol does not stop the others. The order matters: probing shrinks
 * the groups before feeds are made from them, and the labels collected along the way decide
 * whether building is worthwhile. A failed build is turned into one sentence by matching words in
 * its error text. Progress goes out through atomics that another thread may read meanwhile.
 */
#include "app/connection/source_worker.hpp"

#include "app/connection/binance_check.hpp"
#include "feed/binanceus/backfill.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/connection/connection.hpp"
#include "app/connection/idle_feed.hpp"
#include "app/connection/venue_checks.hpp"
#include "app/symbols/catalog.hpp"
#include "app/symbols/symbol_index.hpp"
#include "core/instrument.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/runtime/engine.hpp"
#include "engine/runtime/threads.hpp"
#include "feed/binanceus/binanceus.hpp"
#include "feed/limiter.hpp"
#include "feed/router.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "fund/hub.hpp"
#include "venue_binance/adapter.hpp"
#include "venue_hyperliquid/hyperliquid.hpp"

namespace qx::app {
namespace {

using core::VenueCode;

// Changes only the bytes A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The search is case-sensitive: callers pass lowered text and must write their words in lower
// case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

// Removes the group's symbols a probe found unlisted; they go to the idle list.
template <class IdleList>
void idle_unlisted(std::vector<SlotSymbol>& group, std::string_view venue_id, std::string_view rest_base, uint8_t venue,
                   IdleList& idle) {
  std::vector<std::string> symbols;
  for (const SlotSymbol& s : group) symbols.push_back(s.symbol);
  const std::vector<std::string> gone = probe_unlisted_symbols(venue_id, rest_base, symbols);
  // A symbol held by two slots is asked about twice, and each refusal moves one slot to the idle
  // list.
  for (const std::string& g : gone)
    for (auto it = group.begin(); it != group.end(); ++it)
      if (it->symbol == g) {
        // The idle entry copies from the element, so it has to be made before the erase. The erase
        // invalidates the iterator, so the inner loop must end right after it.
        idle.push_back({it->slot, venue, it->symbol});
        group.erase(it);
        break;
      }
}

}  // namespace

namespace {
std::mutex g_endpoints_lock;
std::optional<VenueEndpoints> g_test_endpoints;  // guarded by g_endpoints_lock
}  // namespace

VenueEndpoints connect_endpoints() {
  std::lock_guard g(g_endpoints_lock);
  // Returns a copy made under the lock, so no caller keeps a reference to the guarded value.
  return g_test_endpoints.value_or(VenueEndpoints{});
}

void set_connect_endpoints_for_tests(VenueEndpoints endpoints) {
  std::lock_guard g(g_endpoints_lock);
  g_test_endpoints = std::move(endpoints);
}

VenueEndpoints endpoints_at(std::string_view host_port) {
  const std::string at(host_port);
  VenueEndpoints e;
  e.binance_ws = e.binanceus_ws = e.hyperliquid_ws = "ws://" + at;
  e.binanceus_ws += "/stream";
  e.hyperliquid_ws += "/ws";
  e.binance_rest = e.binanceus_rest = e.hyperliquid_rest = "http://" + at;
  return e;
}

std::vector<std::string> probe_unlisted_symbols(std::string_view venue_id, std::string_view rest_base,
                                                const std::vector<std::string>& symbols) {
  symbol_catalog();                                      // the built-in list on first use
  const SymbolIndexRef index = symbol_index_snapshot();  // a shared copy; the probes run without its lock
  std::vector<std::string> out;
  for (const std::string& sym : symbols) {
    const std::string up = ascii_upper(sym);
    // Without an index nothing counts as known, and every symbol is asked about over the network.
    const bool known = index && std::any_of(index->entries.begin(), index->entries.end(), [&](const SymbolEntry& e) {
                         return e.venue == venue_id && ascii_upper(e.symbol) == up;
                       });
    if (known) continue;
    // The path added below starts with a slash, so trailing ones are cut to avoid a double slash.
    std::string base(rest_base);
    while (!base.empty() && base.back() == '/') base.pop_back();
    auto r = feed::feed_http_get_limited(venue_id, 20, base + "/api/v3/exchangeInfo?symbol=" + up, 6);
    if (r && r->status == 400) {
      note_unlisted_symbol(venue_id, sym);
      out.push_back(sym);
    }
  }
  return out;
}

std::optional<std::string> binance_refusal(std::string_view error_text, std::string_view rest_base) {
  const std::string low = ascii_lower(error_text);
  // Binance's own names are tested first, so a text that also names another venue still counts as
  // Binance. "binance.us" matches neither word here and falls to the next test, where no value
  // tells the caller to use refusal_sentence.
  if (contains_any(low, {"binance spot", "binance.vision"})) return binance_problem_text(error_text);
  if (contains_any(low, {"hyperliquid", "binance.us", "kraken", "coinbase", "schwab"})) return std::nullopt;
  return check_binance_reachable(rest_base);
}

std::string refusal_sentence(std::string_view error_text) {
  const std::string low = ascii_lower(error_text);
  // The first match wins, so the order decides. "HTTP status 429" is the request limit,
  // "Connection timed out" is no connection, and "HTTP 400: invalid symbol" reaches the refused
  // symbols. The quoted text keeps its original letter case.
  if (contains_any(low, {"http status 429", "http status 418"})) return std::string(kRequestLimitSentence);
  if (contains_any(low, {"dns", "resolve", "connect", "timed out", "timeout", "network", "io error", "os error"}))
    return "no connection to the exchange";
  if (contains_any(low, {"http 4", "invalid symbol", "unknown symbol"}))
    return "the exchange refused the symbols (" + std::string(error_text) + ")";
  return "the exchange could not be reached (" + std::string(error_text) + ")";
}

void stop_and_release_engine(ConnectedPayload& payload) {
  // The engine is stopped and joined while this payload still holds it, and only then are the
  // references dropped. A payload without an engine passes through, so a second call does nothing
  // more.
  if (payload.engine) engine::engine_stop_and_join(*payload.engine);
  payload.api.reset();
  payload.engine.reset();
}

std::string_view attempt_stage_text(AttemptStage stage) {
  switch (stage) {
    case AttemptStage::None:
      return {};
    case AttemptStage::CheckingSymbols:
      return "checking the symbols with the exchange";
    case AttemptStage::FetchingDetails:
      return "getting the symbols' details from the exchange";
    case AttemptStage::Built:
      return "starting the prices";
    case AttemptStage::Starting:
      return "setting up the connection";
  }
  // Reached only by a value outside the enum, which is possible because AttemptProgress::now casts
  // a raw byte.
  return {};
}

void AttemptProgress::publish(AttemptStage s, bool long_list) {
  // Stored before the stage on purpose: the release store below pairs with the acquire load in
  // now(), so a reader that sees the new stage also sees the matching long_wait. Swapping the two
  // stores would lose that.
  long_wait.store(long_list, std::memory_order_relaxed);
  stage.store(uint8_t(s), std::memory_order_release);
  if (seen) seen(s, long_list);
}

SourceReply source_worker_main(SourceRequest request, const VenueEndpoints& endpoints) {
  SourceReply reply;
  const auto publish = [&request](AttemptStage s, bool long_list) {
    if (request.progress) request.progress->publish(s, long_list);
  };
  publish(AttemptStage::Starting, false);
  if (request.wanted.empty()) {
    reply.refused = "the layout has no symbols";
    return reply;
  }
  engine::EngineConfig cfg;
  cfg.settings = std::move(request.settings);
  cfg.shared_service = fund::fund_service_published();
  std::vector<SlotSymbol> binance, binanceus, hyperliquid;
  std::vector<PracticeSlot> practice;
  struct Idle {
    uint32_t slot;
    uint8_t venue;
    std::string symbol;
  };
  std::vector<Idle> idle;
  for (size_t k = 0; k < request.wanted.size(); ++k) {
    const shell::InstrumentRef& w = request.wanted[k];
    // Slots count from 1 and follow the wanted order, idle instruments included. The third wanted
    // instrument is slot 3 and sits at cfg.instruments[2], so an instrument must be added there
    // even when it goes idle.
    const uint32_t slot = uint32_t(k + 1);
    const std::string sym(w.symbol.view());
    cfg.instruments.push_back({uint8_t(w.venue), sym});
    const bool held = std::find(request.held_back.begin(), request.held_back.end(), w) != request.held_back.end();
    // Three cases go idle: a symbol the venue's format rejects, a venue that needs keys, and an
    // instrument the request holds back.
    if (!symbol_valid_for_venue(w.venue, sym) || !core::venue_needs_no_keys(core::venue_name(w.venue)) || held) {
      idle.push_back({slot, uint8_t(w.venue), sym});
      continue;
    }
    switch (w.venue) {
      case VenueCode::Binance:
        binance.push_back({slot, sym});
        break;
      case VenueCode::BinanceUs:
        binanceus.push_back({slot, sym});
        break;
      case VenueCode::Hyperliquid:
        hyperliquid.push_back({slot, sym});
        break;
      default:
        // What remains is a venue that needs no keys but is none of the three exchanges.
        practice.push_back({slot, w.venue, sym});
        break;
    }
  }

  // Every symbol of an exchange is asked about (listed, then its steps): a long list waits long.
  const bool long_list = binance.size() + binanceus.size() + hyperliquid.size() > kLongAttemptSymbols;
  // Hyperliquid symbols are not probed, so a request with only those skips this stage. They do
  // count towards long_list: 15 Binance and 6 Hyperliquid symbols make 21, above the limit of 20.
  // The count is taken before probing removes any.
  if (!binance.empty() || !binanceus.empty()) publish(AttemptStage::CheckingSymbols, long_list);
  // Symbols the exchange does not list stay idle; the others still connect.
  if (!binanceus.empty()) idle_unlisted(binanceus, "binanceus", endpoints.binanceus_rest, 2, idle);
  // Probing can empty a group, which is why each group is tested again before its feed is made.
  if (!binance.empty()) idle_unlisted(binance, "binance", endpoints.binance_rest, 22, idle);

  std::vector<std::string>& labels = reply.connected.labels;
  if (!binance.empty()) {
    venue_binance::BinanceAdapter a;
    for (const SlotSymbol& s : binance) a.symbols.push_back({s.slot, uint8_t(VenueCode::Binance), s.symbol});
    a.ws_base = endpoints.binance_ws;
    a.rest_base = endpoints.binance_rest;
    cfg.feeds.push_back(std::make_unique<venue_binance::BinanceFeed>(std::move(a)));
    labels.emplace_back("Binance (public data)");
  }
  if (!binanceus.empty()) {
    feed::BinanceUsConfig c;
    for (const SlotSymbol& s : binanceus) c.symbols.push_back({s.slot, s.symbol});
    c.stream_address = endpoints.binanceus_ws;
    c.rest_base = endpoints.binanceus_rest;
    // The symbols the running session already streams.
    for (const shell::InstrumentRef& w : request.wanted)
      if (w.venue == VenueCode::BinanceUs &&
          std::find(request.live.begin(), request.live.end(), w) != request.live.end())
        c.capped_symbols.emplace_back(w.symbol.view());
    // The live feed starts on the last 1,000 trades of each symbol and fills the gap
    // between them and its first live trade with the same fetch.
    std::vector<feed::BinanceUsSymbol> subscriptions = c.symbols;
    // Shared by the gap fetch and the wrapping feed, so both work on the same object; set_handoff
    // below passes it on.
    auto published = std::make_shared<feed::BackfillInstruments>();
    auto handoff = std::make_shared<feed::TradeBackfill>(feed::trade_gap_fetch(c.rest_base, published));
    c.trade_backfill = handoff;
    // Copied out first because C++ leaves the order of call arguments open: reading c.rest_base in
    // the call that moves c could find a moved-from string.
    const std::string base = c.rest_base;
    auto wrapped = std::make_unique<feed::BackfillFeed>(std::make_unique<feed::BinanceUsFeed>(std::move(c)), base,
                                                        std::move(subscriptions));
    wrapped->set_handoff(std::move(handoff), std::move(published));
    // Has to come before the next line, which moves the feed into the config and leaves this
    // pointer null.
    reply.connected.backfill.push_back(wrapped->stats());
    cfg.feeds.push_back(std::move(wrapped));
    labels.emplace_back("Binance.US");
  }
  if (!hyperliquid.empty()) {
    venue_hyperliquid::HyperliquidAdapter a;
    for (const SlotSymbol& s : hyperliquid) a.symbols.push_back({s.slot, s.symbol});
    a.ws_address = endpoints.hyperliquid_ws;
    a.rest_address = endpoints.hyperliquid_rest;
    cfg.feeds.push_back(std::make_unique<venue_hyperliquid::HyperliquidFeed>(std::move(a)));
    labels.emplace_back("Hyperliquid");
  }
  // The broker's symbols went idle above whether or not a login is good, so no set-up
  // waits for a sign-in.
  schwab_signin_needed.store(false, std::memory_order_relaxed);
  // Idle feeds, one per venue in ascending venue code.
  std::vector<uint8_t> idle_venues;
  for (const Idle& i : idle) idle_venues.push_back(i.venue);
  // Sorting puts equal codes side by side for std::unique: 22, 2, 22 becomes 2, 22, so each venue
  // gets one idle feed.
  std::sort(idle_venues.begin(), idle_venues.end());
  idle_venues.erase(std::unique(idle_venues.begin(), idle_venues.end()), idle_venues.end());
  for (uint8_t v : idle_venues) {
    std::vector<SlotSymbol> slots;
    for (const Idle& i : idle)
      if (i.venue == v) slots.push_back({i.slot, i.symbol});
    cfg.feeds.push_back(std::make_unique<IdleFeed>(std::move(slots), idle_feed_name(v), v));
  }
  if (!practice.empty()) {
    cfg.feeds.push_back(std::make_unique<feed::SyntheticFeed>(practice_feed_config(practice, {}, request.tuning)));
    labels.emplace_back("practice data");
  }
  // Idle feeds add no label, so an empty list means nothing would deliver prices, and the engine
  // is not built at all.
  if (labels.empty()) {
    reply.refused = "the layout has no symbols the exchanges accept";
    return reply;
  }
  publish(AttemptStage::FetchingDetails, long_list);
  auto built = engine::engine_build(std::move(cfg));
  if (!built) {
    const std::string text = engine::engine_error_text(built.error());
    std::fprintf(stderr, "engine_build raw_error=%s\n", text.c_str());
    // The Binance explanation is tried only if Binance symbols survived the probe. When it yields
    // a sentence, that also becomes the Binance notice; otherwise the general wording is used.
    reply.refused = binance.empty() ? std::nullopt : binance_refusal(text, endpoints.binance_rest);
    if (reply.refused)
      set_binance_notice(*reply.refused);
    else
      reply.refused = refusal_sentence(text);
    // Drops the labels and back-fill statistics gathered so far, so a refused reply carries no
    // half-filled payload.
    reply.connected = {};
    return reply;
  }
  // An earlier notice is cleared only by a build that included Binance; one without it proves
  // nothing about that venue.
  if (!binance.empty()) clear_binance_notice();
  publish(AttemptStage::Built, long_list);
  reply.connected.engine = *built;
  reply.connected.api = std::make_shared<engine::EngineApiHandle>(*built);
  return reply;
}

}  // namespace qx::app
