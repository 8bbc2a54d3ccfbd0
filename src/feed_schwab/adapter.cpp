/*
 * Feeds configured symbols into a router from one websocket stream, and falls back to repeated
 * REST quote requests whenever that stream is down or owned by another adapter. prepare() turns
 * the symbols into index-aligned lists of instruments, lookup names and quote names, and both the
 * stream and the polling find an instrument by that index. run() claims a process-wide owner slot,
 * then alternates between schwab_streamer_loop() and schwab_poll_quotes_until(), choosing the next
 * step from the StreamEnd it gets back. The plan, with its per-symbol state, lives in run() and is
 * shared by both paths. The atomics and the connection data cache are shared by every adapter in
 * the process, so a newer run() takes the stream from an older one.
 */
#include "feed_schwab/adapter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "core/trim.hpp"
#include "feed/router.hpp"
#include "feed_schwab/error.hpp"
#include "feed_schwab/rest.hpp"
#include "feed_schwab/state.hpp"
#include "feed_schwab/stream.hpp"
#include "keychain/format.hpp"
#include "net/ws.hpp"

namespace qx::feed_schwab {

namespace {

using Clock = std::chrono::steady_clock;

// Source of unique run numbers. run() adds 1 to the value it fetched, so the first generation is 1
// and 0 stays free to mean "no owner" in g_owner.
std::atomic<uint64_t> g_generation{0};
// Generation of the run() that may hold the streamer, 0 when none does. A running stream compares
// it with its own generation on every turn and gives way on a mismatch.
std::atomic<uint64_t> g_owner{0};
// Connections that are open now, raised after a connect and lowered by ~OpenStream. A run() that
// takes over waits for it to reach 0.
std::atomic<uint64_t> g_open_streams{0};

// Streamer connection data shared by all adapters. The mutex guards both other fields, and `at`
// has meaning only while `info` is set.
struct InfoCache {
  std::mutex mu;
  std::optional<StreamerInfo> info;
  Clock::time_point at{};
} g_info;

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Milliseconds on the monotonic clock: how long a login has held must not move when the
// wall clock is set.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Wall-clock time, used for event and status times; durations use the monotonic clock instead.
int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Folds only a to z, by subtracting 32 ('a' 97 becomes 'A' 65); other bytes must match exactly and
// the locale plays no part.
bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// An empty optional clears the error; an adapter without a state object makes this a no-op.
void set_error(SchwabState* st, std::optional<std::string> text) {
  if (!st) return;
  st->update([&](SchwabStatus& s) { s.error = std::move(text); });
}

void set_connection(SchwabState* st, SchwabConnection c) {
  if (!st) return;
  st->update([&](SchwabStatus& s) { s.connection = c; });
}

// Sleeps up to ms in steps of at most 50 ms; true when the stop flag was seen.
bool wait_stoppable(const feed::StopFlag& stop, int64_t ms) {
  // A negative wait counts as zero, which happens when a poll took longer than its interval.
  const auto until = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(ms, 0));
  for (;;) {
    // The flag is read before the time left, so a stop is reported even for a zero wait. A wait of
    // 120 ms sleeps about 50, 50 and 20 ms, which bounds the delay in noticing a stop.
    if (stop.load()) return true;
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

// Flushes once after the whole group instead of after each event.
void emit_all(feed::FeedRouter& router, const std::vector<core::MarketEvent>& evs) {
  for (const auto& e : evs) emit_event(router, e);
  feed::feed_out_flush(router);
}

// Writes the word only on a change, so stats_changed is not raised again by every successful poll.
void mark_live(feed::FeedRouter& router) {
  if (router.words[feed::kWordFeedState] != static_cast<uint64_t>(feed::FeedState::Live)) {
    router.words[feed::kWordFeedState] = static_cast<uint64_t>(feed::FeedState::Live);
    router.stats_changed = true;
  }
}

}  // namespace

uint64_t schwab_streamer_owner() {
  return g_owner.load();
}
uint64_t schwab_open_stream_count() {
  return g_open_streams.load();
}

void schwab_streamer_info_clear() {
  std::lock_guard lk(g_info.mu);
  g_info.info.reset();
}

uint64_t schwab_backoff_ms(const SchwabTimings& t, uint32_t failures) {
  // The shift is limited to 7, so a long run of failures cannot push the bits out of the value.
  // With the defaults, 1 failure gives 500 ms, 2 give 1000 ms, and 7 give 32,000 ms, which the cap
  // cuts to 30,000.
  const uint64_t v = t.backoff_unit_ms << std::min<uint32_t>(failures, 7);
  return std::min(v, t.backoff_cap_ms);
}

SchwabAdapter::SchwabAdapter(std::vector<ConfiguredSymbol> syms, std::shared_ptr<SchwabApi> rest,
                             std::shared_ptr<SchwabState> st)
    : symbols(std::move(syms)), api(std::move(rest)), state(std::move(st)) {}

// Sends one request for all symbols, reduces the reply to records, then matches each symbol to a
// record. On success the instruments, lookup_names and quote_names lists have one entry per symbol
// in the configured order, which later index lookups depend on. A symbol the broker does not
// return is still prepared, with default values, and is noted in unknown_symbols.
std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> SchwabAdapter::prepare() {
  if (symbols.empty()) return std::unexpected(feed::FeedError::config("Schwab: no symbols configured"));
  const auto start = Clock::now();
  // Writes the one log line of an attempt; each exit below calls it, so a new exit has to do the
  // same.
  auto line = [&](bool ok) {
    std::fprintf(stderr, "schwab_feed resolve_ms=%lld symbols=%zu ok=%s\n", static_cast<long long>(ms_since(start)),
                 symbols.size(), ok ? "true" : "false");
  };
  std::vector<std::string> names;
  // The broker is asked for the part before the first ':', trimmed: "ABC:X" gives "ABC". Without a
  // colon, find() returns npos and substr keeps the whole text.
  for (const auto& s : symbols)
    names.emplace_back(core::trim_ascii_white(std::string_view(s.text).substr(0, s.text.find(':'))));
  auto reply = api->market_get(schwab_quotes_path(names));
  if (!reply) {
    line(false);
    return std::unexpected(feed::FeedError::config("Schwab quotes: " + reply.error()));
  }
  auto doc = core::json_parse(reply->body);
  if (!doc) {
    line(false);
    return std::unexpected(feed::FeedError::protocol("quotes: " + core::json_error_text(doc.error())));
  }
  if (!doc->is_object()) {
    line(false);
    return std::unexpected(feed::FeedError::protocol("quotes: not an object"));
  }
  // What one reply entry contributes to an instrument; the initial values stand when the entry
  // lacks a usable field.
  struct Record {
    std::string key;
    core::AssetClass asset = core::AssetClass::Other;
    double tick = 0.01, mult = 1;
  };
  std::vector<Record> recs;
  for (const auto& m : doc->obj) {
    if (!m.value.is_object()) continue;
    // An entry without a "quote" member gives no record, so its symbol ends up among the unknown
    // ones unless another entry matches.
    const core::JsonValue* q = core::json_object_get(m.value, "quote");
    if (!q) continue;
    Record r;
    r.key = m.key;
    // Set for equities and mutual funds alike; it only decides whether the finer tick for prices
    // below 1 applies.
    bool equity_like = false;
    const core::JsonValue* t = core::json_object_get(m.value, "assetMainType");
    const std::string_view amt = t && t->is_string() ? std::string_view(t->s) : std::string_view();
    if (amt == "EQUITY" || amt == "MUTUAL_FUND")
      r.asset = core::AssetClass::Equity, equity_like = true;
    else if (amt == "FUTURE")
      r.asset = core::AssetClass::Future;
    else if (amt == "OPTION")
      r.asset = core::AssetClass::Option;
    else if (amt == "INDEX")
      r.asset = core::AssetClass::Index;
    // Starting value only: a positive number in the reference data replaces it.
    r.mult = amt == "OPTION" ? 100 : 1;
    if (const core::JsonValue* ref = core::json_object_get(m.value, "reference"); ref && ref->is_object()) {
      const core::JsonValue* mv = core::json_object_get(*ref, "futureMultiplier");
      // contractSize is consulted only when futureMultiplier is absent. A futureMultiplier that is
      // present but not a number leaves the starting value in place.
      if (!mv) mv = core::json_object_get(*ref, "contractSize");
      if (mv && mv->is_number()) {
        const double d = mv->is_int() ? static_cast<double>(mv->i) : mv->f;
        if (d > 0) r.mult = d;
      }
    }
    std::optional<double> last;
    if (q->is_object())
      if (const core::JsonValue* lp = core::json_object_get(*q, "lastPrice"); lp && lp->is_number())
        last = lp->is_int() ? static_cast<double>(lp->i) : lp->f;
    const core::JsonValue* tk = q->is_object() ? core::json_object_get(*q, "tick") : nullptr;
    const double tick = tk && tk->is_number() ? (tk->is_int() ? static_cast<double>(tk->i) : tk->f) : 0;
    // A positive tick from the quote wins. Otherwise an equity last traded at 0.45 gets 0.0001,
    // while one at 12.00, or with no last price, keeps 0.01.
    if (tick > 0)
      r.tick = tick;
    else if (equity_like && last && *last < 1)
      r.tick = 0.0001;
    recs.push_back(std::move(r));
  }
  // Cleared only after the reply has been parsed, so a failed request leaves the lists of an
  // earlier prepare() untouched.
  instruments.clear();
  lookup_names.clear();
  quote_names.clear();
  unknown_symbols.clear();
  for (size_t k = 0; k < symbols.size(); ++k) {
    const std::string& L = names[k];
    // Points into recs, which no longer grows at this stage, so the pointer stays valid.
    const Record* match = nullptr;
    for (const auto& r : recs)
      if (ascii_ieq(r.key, L)) {
        match = &r;
        break;
      }
    // Fallback for futures roots when no key is equal: "/ES" accepts a key such as "/ESZ5". The
    // first such record in reply order wins, and this comparison is case-sensitive.
    if (!match && !L.empty() && L.front() == '/')
      for (const auto& r : recs)
        if (r.key.compare(0, L.size(), L) == 0) {
          match = &r;
          break;
        }
    core::AssetClass asset;
    double tick = 0.01, mult = 1;
    std::string qname;
    if (match) {
      asset = match->asset, tick = match->tick, mult = match->mult, qname = match->key;
    } else {
      // The symbol keeps its place in the lists so that indexes stay aligned. Its class is taken
      // from the leading '/', and its own lookup name serves as the quote name.
      unknown_symbols.insert(L);
      asset = !L.empty() && L.front() == '/' ? core::AssetClass::Future : core::AssetClass::Equity;
      qname = L;
    }
    // The lists keep the symbols before it; a failed prepare builds no engine, so
    // nothing streams from them.
    if (symbols[k].text.size() > 31) {
      line(false);
      return std::unexpected(feed::FeedError::config("symbol too long: " + symbols[k].text));
    }
    core::Instrument inst;
    inst.id = symbols[k].instrument_id;
    inst.venue = core::VenueCode::Schwab;
    // The instrument carries the full configured text, including anything after the ':'; the
    // shortened name is used only towards the broker.
    inst.symbol = *core::symbol_from_text(symbols[k].text);
    inst.price_exp = 4;
    inst.qty_exp = 0;
    inst.lot_units = 1;
    // Ticks are counted in units of 1/10,000, in line with price_exp 4: 0.01 becomes 100 and
    // 0.0001 becomes 1. Rounding absorbs floating-point error, and the lower bound of 1 keeps a
    // very small tick from becoming zero.
    inst.tick_units = std::max<int64_t>(1, saturate_i64(std::round(tick * 10'000)));
    // Scaled by one million: a multiplier of 1 is stored as 1,000,000 and an option's 100 as
    // 100,000,000.
    inst.point_value = saturate_i64(std::round(mult * 1'000'000));
    inst.asset_class = asset;
    if (asset == core::AssetClass::Future) {
      inst.session.tz = core::ZoneKind::Chicago;
      // Here open is larger than close, unlike in the other two branches, so code reading a
      // session cannot assume open < close.
      inst.session.open = 1020, inst.session.close = 960;
    } else if (asset == core::AssetClass::Equity) {
      inst.session.tz = core::ZoneKind::NewYork;
      inst.session.open = 240, inst.session.close = 1200;
    } else {
      inst.session.tz = core::ZoneKind::NewYork;
      inst.session.open = 570, inst.session.close = 960;
    }
    inst.session.days = 31;
    instruments.push_back(inst);
    lookup_names.push_back(L);
    quote_names.push_back(qname);
  }
  // Unknown symbols are a warning: the text goes to the status, but prepare() still succeeds. The
  // names come out sorted and without duplicates because they sit in a set.
  if (!unknown_symbols.empty()) {
    std::string text = "Schwab does not know: ";
    bool first = true;
    for (const auto& u : unknown_symbols) {
      if (!first) text += ", ";
      text += u;
      first = false;
    }
    set_error(state.get(), text);
  }
  line(true);
  std::vector<feed::PreparedInstrument> out;
  for (const auto& i : instruments) out.push_back(feed::PreparedInstrument{i, feed::BookMode::Levels});
  return out;
}

// Looks at the deadline only between polls. With the default interval of 5000 ms, a duration of
// 500 ms still means one request and the rest of that interval; a duration of 0 sends none. Failed
// requests change only the error text, and polling goes on.
bool schwab_poll_quotes_until(SchwabAdapter& a, StreamPlan& plan, feed::FeedRouter& router, const feed::StopFlag& stop,
                              uint64_t duration_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(duration_ms);
  const std::vector<std::string> names = a.lookup_names, qnames = a.quote_names;
  std::vector<core::MarketEvent> evs;
  for (;;) {
    if (Clock::now() >= deadline || stop.load()) return stop.load() != 0;
    const auto start = Clock::now();
    auto reply = a.api->market_get(schwab_quotes_path(names));
    if (!reply) {
      set_error(a.state.get(), reply.error());
    } else if (auto q = schwab_parse_quotes(reply->body); !q) {
      set_error(a.state.get(), schwab_error_text(q.error()));
    } else {
      const int64_t recv = a.clock();
      uint64_t trades = 0;
      for (const auto& row : q->rows) {
        // The list size serves as "not found". Rows are matched by quote name and not by lookup
        // name, because a futures root may have been answered under a longer contract key.
        size_t idx = qnames.size();
        for (size_t k = 0; k < qnames.size(); ++k)
          if (ascii_ieq(qnames[k], row.symbol)) {
            idx = k;
            break;
          }
        if (idx >= qnames.size() || idx >= plan.states.size()) continue;
        QuoteFields f;
        f.bid = row.bid, f.ask = row.ask, f.last = row.last, f.total_volume = row.volume;
        // Times of zero or less are left unset in the fields instead of being passed on as real
        // times.
        if (row.trade_time > 0) f.trade_time = row.trade_time;
        if (row.quote_time > 0) f.quote_time = row.quote_time;
        evs.clear();
        level_one_to_events(plan, idx, f, unix_ms(), recv, evs);
        for (const auto& e : evs) trades += e.kind() == core::MarketEventKind::Trade;
        emit_all(router, evs);
      }
      feed::feed_out_wake_and_publish(router);
      feed::feed_out_post_status(router, 4, 0);
      mark_live(router);
      if (a.state)
        a.state->update([&](SchwabStatus& s) {
          s.trades += trades;
          s.connection = SchwabConnection::Polling;
          s.last_data_ms = unix_ms();
          s.latency_ms = reply->elapsed_ms;
          ++s.data_messages;
        });
    }
    const int64_t waited = ms_since(start);
    // The time spent on the request counts towards the interval: after a 1200 ms request, 3800 of
    // 5000 ms remain.
    if (wait_stoppable(stop, static_cast<int64_t>(a.timings.poll_interval_ms) - waited)) return true;
  }
}

namespace {

// run() recognises a takeover by comparing the returned error with this text, so it must pass
// through fail() unchanged and no other failure may use the same wording.
constexpr std::string_view kTakeover = "another Schwab feed took over the streamer";

// One open connection's bookkeeping; dropping it lowers the open count.
struct OpenStream {
  net::WsClient ws;
  // Set only after the global count was raised, so that the destructor subtracts exactly what was
  // added.
  bool counted = false;
  ~OpenStream() {
    if (counted) g_open_streams.fetch_sub(1);
  }
};

// Control characters are replaced because the text may hold broker or network input and ends up in
// the log and the status.
StreamEnd fail(std::string text) {
  return StreamEnd{false, false, text_replace_controls(text)};
}

}  // namespace

// Runs one connection from token to close: fetch token and connection data, connect, send LOGIN,
// then loop over subscriptions, reads and silence checks. It returns ok for a stop or an expired
// session and an error text otherwise; reconnecting is left to run(). Each return after the token
// was obtained has to wipe it first.
StreamEnd schwab_streamer_loop(SchwabAdapter& a, StreamPlan& plan, feed::FeedRouter& router, const feed::StopFlag& stop,
                               std::optional<int64_t>& login_ms) {
  if (g_owner.load() != a.generation) return fail(std::string(kTakeover));
  const auto t0 = Clock::now();
  auto token = a.api->access_token();
  if (!token) return fail(token.error());
  const int64_t token_ms = ms_since(t0);
  const auto t1 = Clock::now();
  std::optional<StreamerInfo> info;
  {
    std::lock_guard lk(g_info.mu);
    // Copied out under the lock, which is released before any fetch, so a slow request does not
    // block other users of the cache. Two adapters may then both fetch, and the later store wins.
    if (g_info.info && ms_since(g_info.at) < static_cast<int64_t>(a.timings.info_cache_ms)) info = g_info.info;
  }
  if (!info) {
    auto fetched = a.api->streamer_info();
    if (!fetched) {
      keychain::wipe_string(*token);
      return fail(fetched.error());
    }
    info = *fetched;
    std::lock_guard lk(g_info.mu);
    g_info.info = info;
    g_info.at = Clock::now();
  }
  const int64_t prefs_ms = ms_since(t1);
  // An override replaces only the address; the login and the requests still use the fetched data.
  const std::string url = a.streamer_override ? *a.streamer_override : info->socket_url;
  // The LOGIN carries the access token: it goes only to an encrypted, verified address.
  if (url.rfind("wss://", 0) != 0) {
    keychain::wipe_string(*token);
    return fail("streamer connect: the streamer address is not a wss:// address");
  }
  const auto t2 = Clock::now();
  net::WsConfig cfg;
  cfg.url = url;
  auto ws = net::ws_connect(cfg);
  if (!ws) {
    keychain::wipe_string(*token);
    return fail("streamer connect: " + net::net_error_display(ws.error()));
  }
  OpenStream conn{std::move(*ws)};
  conn.ws.clock = a.clock;
  std::fprintf(stderr, "schwab_feed stream_connect token_ms=%lld prefs_ms=%lld ws_ms=%lld\n",
               static_cast<long long>(token_ms), static_cast<long long>(prefs_ms),
               static_cast<long long>(ms_since(t2)));
  // From here each return lowers the count again through conn's destructor, which a waiting run()
  // relies on.
  g_open_streams.fetch_add(1);
  conn.counted = true;
  const auto connected_at = Clock::now();
  std::string login = streamer_login_text(*info, *token);
  keychain::wipe_string(*token);
  auto sent = net::ws_send_text(conn.ws, login);
  // Wiped before the send result is looked at, so the failure path does not leave the login text
  // behind either.
  keychain::wipe_string(login);
  if (!sent) return fail("streamer login send: " + net::net_error_display(sent.error()));
  feed::feed_out_post_status(router, 1, 0);
  // The plan outlives connections, so per-symbol state from the previous one is reset before new
  // data arrives.
  for (auto& st : plan.states) reset_for_connection(st);
  if (a.state)
    a.state->update([&](SchwabStatus& s) {
      s.connection = SchwabConnection::Streaming;
      s.error.reset();
    });
  // Built now but sent only once the login has been accepted.
  const ServiceLists lists = build_service_lists(a.lookup_names, a.unknown_symbols, a.charts_on);
  StreamDecoder decoder(plan, a.state.get(), &a.unknown_symbols);
  uint32_t request_id = 1;
  bool login_ok = false;
  // What this connection has subscribed to. Both start empty, so after a reconnect the first check
  // requests everything wanted again.
  std::set<std::string> books, options;
  auto close_normal = [&] { (void)net::ws_close(conn.ws); };
  if (stop.load()) {
    close_normal();
    return StreamEnd{true, true, {}};
  }
  // Returns the error text, or nothing on success. The id is raised before use, so the first
  // request sent here carries 2.
  auto send = [&](std::string_view service, std::string_view command,
                  const std::vector<std::string>& keys) -> std::optional<std::string> {
    const std::string text = streamer_request_text(*info, ++request_id, service, command, keys);
    auto r = net::ws_send_text(conn.ws, text);
    if (!r) return "streamer send: " + net::net_error_display(r.error());
    return std::nullopt;
  };
  auto last_msg = Clock::now();
  // Two seconds in the past, beyond the one-second spacing of the checks, so the first checks run
  // on the first turn after login.
  auto book_check = Clock::now() - std::chrono::seconds(2);
  auto option_check = book_check;
  bool stale = false;
  std::vector<std::pair<std::string, int64_t>> batch;
  std::vector<StreamerMessage> elems;
  core::JsonValue doc;
  std::vector<core::MarketEvent> evs;
  for (;;) {
    if (g_owner.load() != a.generation) {
      close_normal();
      return fail(std::string(kTakeover));
    }
    // An ordinary end: ok without stopped makes run() reconnect at once, with the failure count
    // back at 0 and no polling in between.
    if (ms_since(connected_at) > static_cast<int64_t>(a.timings.session_ms)) {
      close_normal();
      return StreamEnd{true, false, {}};
    }
    if (login_ok) {
      if (Clock::now() - book_check >= std::chrono::seconds(1)) {
        book_check = Clock::now();
        const std::set<std::string> wanted =
            a.state ? known_names_filter(a.state->wanted_book_symbols(), a.lookup_names) : std::set<std::string>();
        std::vector<std::string> added, removed;
        // Both inputs are ordered sets, as set_difference requires. With wanted {A, B} and books
        // {B, C}, added is {A} and removed is {C}.
        std::set_difference(wanted.begin(), wanted.end(), books.begin(), books.end(), std::back_inserter(added));
        std::set_difference(books.begin(), books.end(), wanted.begin(), wanted.end(), std::back_inserter(removed));
        for (const auto& [svc, keys] : book_requests(added))
          if (auto e = send(svc, "ADD", keys)) return fail(*e);
        for (const auto& [svc, keys] : book_requests(removed))
          if (auto e = send(svc, "UNSUBS", keys)) return fail(*e);
        // An unsubscribed book gets no further updates, so its levels are cleared downstream
        // instead of staying frozen at their last values.
        for (const auto& r : removed)
          if (auto idx = decoder.index_of(r)) {
            evs.clear();
            clear_symbol_book(plan, *idx, a.clock(), evs);
            emit_all(router, evs);
          }
        if (!added.empty() || !removed.empty()) {
          books = wanted;
          if (a.state) book_symbols_store(*a.state, books);
        }
      }
      if (Clock::now() - option_check >= std::chrono::seconds(1)) {
        option_check = Clock::now();
        // Unlike book symbols, these are not limited to the configured lookup names.
        const std::set<std::string> wanted = a.state ? a.state->wanted_option_symbols() : std::set<std::string>();
        std::vector<std::string> added, removed;
        std::set_difference(wanted.begin(), wanted.end(), options.begin(), options.end(), std::back_inserter(added));
        std::set_difference(options.begin(), options.end(), wanted.begin(), wanted.end(), std::back_inserter(removed));
        if (!added.empty())
          if (auto e = send("LEVELONE_OPTIONS", "ADD", added)) return fail(*e);
        if (!removed.empty()) {
          if (auto e = send("LEVELONE_OPTIONS", "UNSUBS", removed)) return fail(*e);
          if (a.state) option_quotes_remove(*a.state, removed);
        }
        options = wanted;
      }
    }
    // The callback only copies text frames into the batch. They are handled after the poll
    // returns, where a failed send or a refused login can leave the whole function.
    batch.clear();
    auto polled = net::ws_poll(conn.ws, [&](net::WsKind kind, std::span<const uint8_t> bytes, int64_t t) {
      if (kind != net::WsKind::Text) return;
      const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      feed::feed_count_message(router, bytes.size(), t);
      batch.emplace_back(net::lossy_utf8(raw), t);
    });
    // A close frame from the broker is answered and recorded by the poll; the next turn's
    // poll then ends the connection with the client's closed text and the broker's code.
    if (!polled) return fail("streamer read: " + net::net_error_display(polled.error()));
    for (const auto& [text, t] : batch) {
      parse_streamer_message(text, doc, elems);
      for (const auto& m : elems) {
        if (m.kind == StreamerMessage::Kind::Response) {
          if (a.state)
            a.state->update([&](SchwabStatus& s) { s.responses[m.service + ":" + m.command] = {m.msg, m.code}; });
          // The answer to LOGIN drives the rest: a non-zero code ends the connection, and zero
          // triggers the subscriptions, live status and login time.
          if (m.service == "ADMIN" && m.command == "LOGIN") {
            if (m.code != 0)
              return fail("streamer login refused (" + std::to_string(m.code) + "): " + utf8_prefix(m.msg, 200));
            for (const auto& [svc, keys] : lists.level_one)
              if (auto e = send(svc, "SUBS", keys)) return fail(*e);
            for (const auto& [svc, keys] : lists.charts)
              if (auto e = send(svc, "SUBS", keys)) return fail(*e);
            if (a.state)
              streamed_symbols_store(*a.state, std::set<std::string>(a.lookup_names.begin(), a.lookup_names.end()));
            feed::feed_out_post_status(router, 4, 0);
            mark_live(router);
            // Written through the caller's reference, so run() can tell how long the login held
            // after this function has returned.
            login_ms = steady_ms();
            login_ok = true;
          }
        } else if (m.kind == StreamerMessage::Kind::Data && m.content) {
          decoder.handle_data(m.service, *m.content, m.timestamp, t, router);
        }
      }
    }
    feed::feed_out_wake_and_publish(router);
    // Only text frames count as activity, since other kinds do not enter the batch. Status 5 is
    // posted once per silence, and the next text message brings back status 4.
    if (!batch.empty()) {
      last_msg = Clock::now();
      if (stale) {
        feed::feed_out_post_status(router, 4, 0);
        stale = false;
      }
    } else if (!stale && ms_since(last_msg) > static_cast<int64_t>(a.timings.stale_ms)) {
      feed::feed_out_post_status(router, 5, static_cast<uint64_t>(ms_since(last_msg)));
      stale = true;
    }
    // With the default of 45,000 ms this ends the connection after 135,000 ms. last_msg starts at
    // connect time, so a login that gets no answer is covered too.
    if (ms_since(last_msg) > static_cast<int64_t>(3 * a.timings.stale_ms)) {
      close_normal();
      return fail("streamer silent: reconnecting");
    }
    if (stop.load()) {
      close_normal();
      return StreamEnd{true, true, {}};
    }
  }
}

// Prepares if needed, claims the streamer, then repeats connections until stopped. Stream failures
// do not end it: they lead to polling for the back-off time and another attempt. Only a failed
// prepare() returns an error, and that happens before the owner slot is touched.
std::expected<void, feed::FeedError> SchwabAdapter::run(feed::FeedRouter& router, const feed::StopFlag& stop) {
  router.venue = venue();
  router.status_flags = 0;
  router.stats_changed = true;
  if (instruments.empty()) {
    auto p = prepare();
    if (!p) {
      feed::feed_out_post_status(router, 10, 1);
      set_error(state.get(), feed::format_feed_error(p.error()));
      return std::unexpected(p.error());
    }
  }
  StreamPlan plan;
  plan.instruments = instruments;
  plan.lookup_names = lookup_names;
  plan.states.resize(instruments.size());
  // Values below 2, including zero and negatives, all mean no scaling.
  plan.size_multiplier = size_multiplier < 2 ? 1 : size_multiplier;
  generation = g_generation.fetch_add(1) + 1;
  // The exchange takes ownership immediately; a previous owner notices on its next turn and
  // closes. A non-zero old value therefore means waiting up to 3 seconds for open streams to go,
  // plus 150 ms, before connecting.
  if (g_owner.exchange(generation) != 0) {
    const auto start = Clock::now();
    while (g_open_streams.load() != 0 && ms_since(start) < 3000 && !stop.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)wait_stoppable(stop, 150);
    std::fprintf(stderr, "schwab_feed takeover waited_ms=%lld open_streams=%llu\n",
                 static_cast<long long>(ms_since(start)), static_cast<unsigned long long>(g_open_streams.load()));
  }
  uint32_t failures = 0;
  std::optional<int64_t> login_ms;
  while (!stop.load()) {
    feed::feed_out_post_status(router, 9, 0);
    const StreamEnd end = schwab_streamer_loop(*this, plan, router, stop, login_ms);
    if (end.ok) {
      if (end.stopped) break;
      failures = 0;
      continue;
    }
    // Losing the streamer is not counted as a failure. This adapter polls in spells and leaves the
    // new owner alone until the slot is 0.
    if (end.error == kTakeover) {
      set_connection(state.get(), SchwabConnection::Polling);
      for (;;) {
        if (schwab_poll_quotes_until(*this, plan, router, stop, timings.takeover_poll_ms)) break;
        // Declared afresh for each try because a failed compare-exchange overwrites it. The claim
        // is atomic, so of several waiting adapters only one gets the free slot, under its
        // existing generation.
        uint64_t expected = 0;
        if (g_owner.load() == 0 && g_owner.compare_exchange_strong(expected, generation)) break;
      }
      continue;
    }
    // Runs before the increment: after a login that held longer than login_good_ms the count
    // becomes 1, so the next back-off is 500 ms with the defaults.
    if (login_ms && steady_ms() - *login_ms > static_cast<int64_t>(timings.login_good_ms)) failures = 0;
    login_ms.reset();
    ++failures;
    std::fprintf(stderr, "schwab_feed stream_failed fails=%u why=%s\n", failures, end.error.c_str());
    // Makes the next attempt fetch the connection data again, in case the cached data caused the
    // failure.
    schwab_streamer_info_clear();
    if (state)
      state->update([&](SchwabStatus& s) {
        s.connection = SchwabConnection::NotConnected;
        s.error = end.error;
      });
    feed::feed_out_post_status(router, 2, 0);
    // Polling fills the back-off time, so quotes keep coming; true means stop was requested.
    if (schwab_poll_quotes_until(*this, plan, router, stop, schwab_backoff_ms(timings, failures))) break;
  }
  feed::feed_out_post_status(router, 8, 0);
  set_connection(state.get(), SchwabConnection::NotConnected);
  // The slot is released only if it still holds this generation; after a takeover the exchange
  // fails and the newer owner stays. The local copy takes the value that a failed exchange writes
  // back, which keeps `generation` intact.
  uint64_t mine = generation;
  g_owner.compare_exchange_strong(mine, 0);
  return {};
}

}  // namespace qx::feed_schwab
