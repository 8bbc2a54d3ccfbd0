/*
 * Runs broker accounts backed by a simulator inside the app and draws the window that controls
 * them. Each frame, live_accounts_phase starts the simulated account if asked, hands it prices,
 * turns its events into toasts, then draws the window and applies the answers it gave. The session
 * object wraps a running engine session: what it reads is renumbered to the engine's instrument
 * ids, and orders and prices are renumbered the other way. Commands are not waited for; their
 * replies are polled on later frames. The window draws from a copy of the state kept in the
 * account's card, so a press shows once that copy is read again.
 */
#include "app/trading/feature_windows_live.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <sys/random.h>
#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/frame/frame.hpp"
#include "app/start/clock.hpp"
#include "app/trading/live_commands.hpp"
#include "app/trading/live_prices.hpp"
#include "app/trading/order_risk.hpp"
#include "app/trading/trade_context.hpp"
#include "app/trading/trade_numbers.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "core/helpers.hpp"

#include <cfloat>
#include <cmath>

#include "app/chrome/chrome.hpp"
#include "app/windows/window_frame.hpp"
#include "core/num.hpp"
#include "engine/live/session.hpp"
#include "exec/report.hpp"
#include "gui/faces.hpp"
#include "sdk/panels/dom/dom_captions.hpp"

namespace qx::app {

namespace live = engine::live;

namespace {
// A broker's average price (ticks, 0 when flat); 0 when not a price.
double average_ticks_of(double v) {
  // The upper bound sits just under the largest signed 64-bit integer, about 9.223e18. NaN and
  // infinities fail isfinite, and zero, negative and oversized values fail the range, so each of
  // them reads as flat.
  return std::isfinite(v) && v > 0 && v < 9.2e18 ? v : 0;
}
}  // namespace

// Takes over the started session, which the destructor stops. An empty instrument list is accepted
// and gives the limit texts a size exponent of 0.
SimAccountSession::SimAccountSession(std::unique_ptr<live::LiveSessionHandle> handle,
                                     std::vector<core::Instrument> instruments)
    : handle_(std::move(handle)), map_(instruments) {
  // Until the frame hands the engine's list, the session's own numbering stands.
  map_.set_engine(instruments);
  // The boxes read sizes at a limit's 8 decimals; their first texts follow the first symbol.
  card.limit_texts = default_limit_texts(instruments.empty() ? 0 : instruments.front().qty_exp);
}

// Stopping happens here, so the broker session ends when the last shared owner lets go of the
// account. The null test covers an object built with an empty handle; methods that reach the
// session dereference it directly and need a real one.
SimAccountSession::~SimAccountSession() {
  if (handle_) live::live_session_stop(*handle_);
}

std::string SimAccountSession::name() const {
  return handle_->session->display_name;
}

live::LiveSession& SimAccountSession::session() const {
  return *handle_->session;
}

bool SimAccountSession::killed() const {
  return live::live_session_killed(*handle_->session);
}

// Builds a whole status copy for one flag. Drawing code that runs each frame reads the simulated
// account's flag from the card's view instead.
bool SimAccountSession::armed() const {
  return status().armed != 0;
}

// live_accounts_phase calls this each frame before hand_prices, so prices and orders are
// translated with the numbering the engine uses at that moment.
void SimAccountSession::set_engine_instruments(const std::vector<core::Instrument>& engine) {
  map_.set_engine(engine);
}

// Returns a copy in which the orders and positions carry engine instrument ids instead of the
// session's own. An id the map cannot translate becomes 0.
exec::LiveStatus SimAccountSession::status() const {
  exec::LiveStatus st = live::live_session_status(*handle_->session);
  for (exec::LiveStatusOrder& o : st.orders) o.instrument = map_.to_engine(o.instrument).value_or(0);
  for (exec::LiveStatusPosition& p : st.positions) p.instrument = map_.to_engine(p.instrument).value_or(0);
  return st;
}

// Collects what the window draws into one value. The parts are read one after another, so a change
// in between can show in a later part and not in an earlier one.
BrokerView SimAccountSession::read_view() const {
  BrokerView v;
  v.status = status();
  if (handle_->session->broker_view) v.broker = exec::read_broker_status(*handle_->session->broker_view).record;
  v.killed = killed();
  v.venue_state = handle_->session->status->venue_state.load();
  std::vector<std::string> lines = live::live_session_lines(*handle_->session);
  const size_t from = lines.size() > kJournalTailKept ? lines.size() - kJournalTailKept : 0;
  // The lines are a local copy, so their strings can be moved out rather than copied again. Their
  // order stays oldest first; the window walks them from the back.
  v.journal_tail.assign(std::make_move_iterator(lines.begin() + from), std::make_move_iterator(lines.end()));
  v.problems = live::live_session_problems(*handle_->session);
  v.journal_note = exec::live_last_note(*handle_->session->status);
  return v;
}

// 1 means ready to take orders. A killed venue gives 0 here although link_state gives it the same
// 4 as a ready one. The automatic setup waits for this 1 before it sends limits.
uint8_t SimAccountSession::broker_link_state() const {
  return handle_->session->status->venue_state.load() == exec::kVenueReady ? 1 : 0;
}

// An id the status does not list answers false, so an unknown order counts as the app's own.
bool SimAccountSession::placed_outside(uint64_t order_id) const {
  for (const exec::LiveStatusOrder& o : status().orders)
    if (o.client_order_id == order_id) return o.foreign != 0;
  return false;
}

// Turns one status snapshot into table rows, so orders, positions and fills agree with each other.
// Finished orders are left out of the working orders but stay in known_orders, where a fill can
// still find its instrument and side.
AccountRows SimAccountSession::rows() const {
  const exec::LiveStatus st = status();
  AccountRows r;
  // The test in the loop relies on the enum's order: the finished states stand at Filled or after
  // it. A new working state has to go before Filled or its orders would drop out of this list.
  for (const exec::LiveStatusOrder& o : st.orders) {
    // Done (filled, cancelled or refused): not a working order.
    if (o.filled >= o.qty || o.state >= uint8_t(oms::RouteOrderState::Filled)) continue;
    AccountOrderRow row;
    row.id = o.client_order_id;
    row.instrument = o.instrument;
    // The row shows what is still open: an order for 10 with 4 filled has quantity 6 here and 4 in
    // filled.
    row.quantity = o.qty - o.filled;
    row.limit_price = o.price;
    row.stop_price = o.stop_price;
    // A type byte above 3 is cut to 3 before the cast, so a row never carries a type beyond that
    // value.
    row.type = oms::OrderType(std::min<uint8_t>(o.order_type, 3));
    // Any side value other than Sell is shown as a buy; known_orders below uses the same rule.
    row.side = o.side == uint8_t(oms::Side::Sell) ? oms::Side::Sell : oms::Side::Buy;
    row.change_state = o.state == uint8_t(oms::RouteOrderState::ChangePending) ? 2 : 0;
    row.filled = o.filled;
    row.route_state = o.state;
    row.outside = o.foreign != 0;
    // A leg of a linked pair (a bracket's entry and attached legs share a list too, and
    // are moved one by one).
    if (o.pair_leg != 0) row.link = o.list_id;
    // Links are stored as they come, because whether a leg's partner is still working is known
    // only after the whole list is built. The pass below counts rows with the same link, the row
    // itself included, so fewer than 2 means it stands alone.
    r.orders.push_back(row);
  }
  // A leg whose partner is gone is a single order now.
  for (AccountOrderRow& row : r.orders)
    if (row.link != 0 && std::count_if(r.orders.begin(), r.orders.end(),
                                       [&](const AccountOrderRow& x) { return x.link == row.link; }) < 2)
      row.link = 0;
  // Flat positions get no row. The average price passes through the range check, so a broker value
  // that is no price shows as 0.
  for (const exec::LiveStatusPosition& p : st.positions)
    if (p.position != 0) r.positions.push_back({p.instrument, p.position, average_ticks_of(p.avg_price), p.unrealised});
  // The fills tab reads the route's records (newest first) against every order still known.
  r.executions.reserve(st.activity.size());
  for (const oms::live::HistoryEntry& e : st.activity)
    r.executions.push_back({e.event.kind, e.event.order_id, e.event.v1, e.event.v2, e.time_ns});
  r.known_orders.reserve(st.orders.size());
  for (const exec::LiveStatusOrder& o : st.orders)
    r.known_orders.push_back(
        {o.client_order_id, o.instrument, o.side == uint8_t(oms::Side::Sell) ? oms::Side::Sell : oms::Side::Buy});
  return r;
}

// Works in two passes, first mapping and then sending, so an action of several messages is never
// half sent. Each queued message leaves a reply slot that take_events polls; a refusal here leaves
// a text that take_events hands on as a toast.
void SimAccountSession::queue_command(const OrderAction& action) {
  // Every message of the action is mapped to the session's instruments first:
  // one the session does not trade refuses the whole action, and nothing is sent.
  std::vector<oms::OmsMessage> messages = paper_messages(action);
  // The mapping rewrites each message in place and returns the instrument it could not place.
  // These messages are local, so giving up halfway leaves nothing to undo.
  for (oms::OmsMessage& m : messages)
    if (const auto missing = map_.map_to_session(m)) {
      refusals_.push_back(not_traded_text(name(), map_.engine_symbol(*missing)));
      return;
    }
  // Set after the mapping has passed, so an action refused for its instrument does not count as
  // something sent.
  sent_before_ = true;
  for (const oms::OmsMessage& m : messages) replies_.push_back(live::live_queue_command(*handle_->session, m));
}

// A cancel names its order by id alone, so there is no instrument to translate. Its answer is
// polled by take_events like that of an order.
void SimAccountSession::cancel_order(uint64_t order_id) {
  sent_before_ = true;
  replies_.push_back(live::live_queue_command(*handle_->session, oms::MsgCancel{order_id}));
}

// Goes straight to the session and leaves no reply slot. The window caps the mode at 2 before it
// calls this.
void SimAccountSession::press_kill_switch(uint8_t mode) {
  sent_before_ = true;
  live::live_press_kill_switch(*handle_->session, mode);
}

// The array positions are the contract: four account limits in first, five route limits in second.
// The last three of second are 32-bit, so they are clamped: -5 becomes 0, and 5,000,000,000
// becomes 4,294,967,295 instead of wrapping to 705,032,704. The returned command number is what
// settled() waits for.
void SimAccountSession::set_risk_limits(const std::array<int64_t, 4>& first, const std::array<int64_t, 5>& second) {
  command_due_ = live::live_set_risk_limits(
      *handle_->session, oms::AccountLimits{first[0], first[1], first[2], first[3]},
      exec::LiveRouteLimits{second[0], second[1], uint32_t(std::clamp<int64_t>(second[2], 0, UINT32_MAX)),
                            uint32_t(std::clamp<int64_t>(second[3], 0, UINT32_MAX)),
                            uint32_t(std::clamp<int64_t>(second[4], 0, UINT32_MAX))});
}

// Takes the command kind as a plain number, which the card's buttons and the automatic setup
// supply, and the flag as its on or off bit. command_due_ keeps just the newest number, and
// settled() compares it with the count of commands the session has done.
void SimAccountSession::send_command(uint8_t kind, bool flag) {
  sent_before_ = true;
  exec::LiveCommand c;
  c.kind = exec::LiveCommandKind(kind);
  c.bit = flag ? 1 : 0;
  command_due_ = live::live_send_command(*handle_->session, c);
}

// Records its command number like the other switches, so settled() stays false until the session
// has carried it out.
void SimAccountSession::unkill() {
  command_due_ = live::live_unkill(*handle_->session);
}

std::optional<sdk::LiveAccountState> SimAccountSession::caption_state() const {
  return live_caption_state(status());
}

std::optional<uint64_t> SimAccountSession::pair_replace_order(uint32_t instrument) const {
  return find_pair_replace_order(status().orders, instrument);
}

// A yes is kept for the rest of the session and needs no further status read; a no is looked up
// again on each call. Only orders that belong to a list count, so the refusal of a single order
// does not set it.
bool SimAccountSession::pair_refused() const {
  // The status keeps only the latest finished orders: once seen, the refusal is remembered.
  if (!pair_refused_)
    for (const exec::LiveStatusOrder& o : status().orders)
      if (o.list_id != 0 && o.state == uint8_t(oms::RouteOrderState::Refused)) pair_refused_ = true;
  return pair_refused_;
}

std::string SimAccountSession::account_message(uint32_t instrument) const {
  // The session counts the instruments its own way.
  const std::optional<uint32_t> own = map_.to_session(instrument);
  return own ? ::qx::app::account_message(status(), *own) : std::string();
}

// Feeds two readers from the same prices: the simulated broker gets a whole list when anything in
// it changed, and the order checks get one message per changed price. The instrument map must be
// current before this runs.
void SimAccountSession::hand_prices(const std::map<uint32_t, int64_t>& last_prices) {
  // In the session's numbering: a price of an instrument it does not trade is not its business.
  std::map<uint32_t, int64_t> prices;
  for (const auto& [id, price] : last_prices)
    if (const auto s = map_.to_session(id)) prices[*s] = price;
  // The broker's list: prices of at least 1, by instrument; written only when it changed.
  std::vector<std::pair<uint32_t, int64_t>> list;
  // Prices below 1 are held back from the broker's list, though the loop further down still passes
  // them to the order checks.
  for (const auto& [id, price] : prices)
    if (price >= 1) list.emplace_back(id, price);
  // The list is filled from an ordered map, so it is sorted by instrument and a plain comparison
  // tells whether any price, or the set of instruments, changed.
  if (list != marks_) {
    // The copy is kept before the list is moved away on the next line. It is kept even when there
    // is no broker view to write to.
    marks_ = list;
    if (handle_->session->broker_view) exec::live_shared_set_marks(*handle_->session->broker_view, std::move(list));
  }
  // The order checks: each price that changed, so a standing market sends nothing.
  for (const auto& [id, price] : prices) {
    // A price seen for the first time is inserted and sent; later ones are compared with the last
    // one sent. The prices 100, 100, 101 on three frames make two messages.
    auto [it, added] = sent_.try_emplace(id, price);
    if (!added && it->second == price) continue;
    it->second = price;
    exec::LiveCommand c;
    c.kind = exec::LiveCommandKind::Mark;
    c.instrument = id;
    c.price = price;
    // The command number is not stored in command_due_, so a steady flow of prices does not raise
    // the number that settled() waits for.
    live::live_send_command(*handle_->session, c);
    ++mark_messages;
  }
}

namespace {
// Tells whether an order still has something coming by itself. A resting limit order does not,
// since it may wait for hours; a market order does in any unfinished state, because it should fill
// without further action.
bool order_on_its_way(const exec::LiveStatusOrder& o) {
  const auto state = oms::RouteOrderState(o.state);
  if (state >= oms::RouteOrderState::Filled || o.filled >= o.qty) return false;
  return state == oms::RouteOrderState::Sent || state == oms::RouteOrderState::CancelPending ||
         state == oms::RouteOrderState::ChangePending || o.order_type == uint8_t(oms::OrderType::Market);
}
}  // namespace

// Turns the venue state into the link number used outside: 0 down, 1 running, 3 syncing, 4 ready
// or killed. A state not named here gives 2.
uint8_t SimAccountSession::link_state() const {
  switch (handle_->session->status->venue_state.load()) {
    case exec::kVenueDown:
      return 0;
    case exec::kVenueRunning:
      return 1;
    case exec::kVenueSyncing:
      return 3;
    case exec::kVenueReady:
    case exec::kVenueKilled:
      return 4;
    default:
      return 2;
  }
}

// True when nothing is under way: no replies or accepted orders outstanding, the connection at
// rest, the last command done, the window's copy caught up and no order in flight. The local lists
// are tested first because they need no status copy.
bool SimAccountSession::settled() const {
  if (!replies_.empty() || !awaited_.empty()) return false;
  // The broker connection coming up (or not heard from yet since the start), and a
  // window still showing an older connection state, are on their way as well.
  const exec::LiveWorkerStatus& worker = *handle_->session->status;
  // The count first: the state read after it is the one its reports left, or newer.
  const uint64_t reports = worker.reports.load(std::memory_order_acquire);
  const uint8_t venue = worker.venue_state.load();
  if (venue == exec::kVenueRunning || venue == exec::kVenueSyncing) return false;
  // Down counts as unfinished only before the first report. After the worker has reported at least
  // once, a broker that is down is a resting state and does not hold this back.
  if (venue == exec::kVenueDown && reports == 0) return false;
  // The copy is compared only when the card has been read; a card marked for a new read has
  // nothing current to compare with.
  if (card.refreshed && card.view.venue_state != venue) return false;
  const exec::LiveStatus st = status();
  // Commands are numbered, so with command_due_ at 7 and 6 done the newest one is still on its
  // way.
  if (st.commands_done < command_due_) return false;
  // The window draws its buttons from its own copy, read up to 80 ms apart: a command the
  // session has carried out is settled once that copy shows it too.
  if (card.refreshed && card.view.status.commands_done < st.commands_done) return false;
  for (const exec::LiveStatusOrder& o : st.orders)
    if (order_on_its_way(o)) return false;
  return true;
}

// Called once per frame. It refreshes the card's view, then gathers toast texts from three sources
// in order: the refresh, refusals made here, and answers that have arrived. It also keeps the list
// of accepted orders that the status does not show yet.
std::vector<std::string> SimAccountSession::take_events(int64_t now_ns) {
  // What the refresh found first (reports, then broker messages), then the answers to
  // this window's own orders, so one account's toasts read in the order they happened.
  std::vector<std::string> out = refresh_account_view(card, name(), now_ns, [this] { return read_view(); });
  for (std::string& t : refusals_) out.push_back(std::move(t));
  refusals_.clear();
  // Answers that came; the others are looked at again next frame (never waited for).
  std::erase_if(replies_, [&](const std::shared_ptr<exec::ReplySlot>& slot) {
    // The deadline is the clock's zero point, which has already passed, so the call returns at
    // once with the answer or with nothing.
    const auto answer = slot->wait_until(std::chrono::steady_clock::time_point{});
    if (!answer) return false;
    // The refusal's own sentence: it already says what was refused and why.
    if (const auto* no = std::get_if<oms::OmsReject>(&*answer)) out.push_back(risk_refusal_message(no->reason));
    if (const auto* yes = std::get_if<oms::OmsAccepted>(&*answer)) {
      // An acceptance can arrive before the status lists the order. Remembering the id with its
      // time keeps settled() false across that gap. An id of 0 means there is no such order and is
      // skipped, here and for the legs.
      if (yes->order_id) awaited_.emplace_back(yes->order_id, now_ns);
      for (uint64_t leg : yes->leg_ids)
        if (leg) awaited_.emplace_back(leg, now_ns);
    }
    // Any answer finishes the slot, also one that is neither a refusal nor an acceptance, so each
    // reply is handled once.
    return true;
  });
  // The status copy is made only while an accepted order is outstanding, which spares that work on
  // quiet frames.
  if (!awaited_.empty()) {
    const exec::LiveStatus st = status();
    std::erase_if(awaited_, [&](const std::pair<uint64_t, int64_t>& a) {
      // After 5 seconds, 5,000,000,000 ns, the order is dropped from the wait. Without this limit,
      // an order that never shows up in the status would keep settled() false for good. The times
      // must come from the same clock on each call.
      if (now_ns - a.second > 5'000'000'000) return true;
      for (const exec::LiveStatusOrder& o : st.orders)
        if (o.client_order_id == a.first) return true;
      return false;
    });
  }
  return out;
}

// Draws a fresh seed from the kernel. If that fails or returns too few bytes, clock readings are
// mixed instead, so a connection still starts with a seed of its own.
uint64_t sim_connect_seed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != ssize_t(sizeof seed)) {
    const uint64_t tsc = __builtin_ia32_rdtsc();
    // Swapping the halves of the cycle counter puts its fast-changing low bits at the top, where
    // the wall clock hardly changes. The steps that follow are the SplitMix64 mixing, which
    // spreads a small difference over the whole number.
    uint64_t z = uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) ^ ((tsc << 32) | (tsc >> 32));
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    seed = z ^ (z >> 31);
  }
  // Setting the lowest bit makes the seed odd and therefore never 0.
  return seed | 1;
}

// Builds the settings without starting anything. The seed is made odd here too, so 42 and 43 both
// run as 43 and a chosen seed repeats the same draws.
engine::live::LiveSessionConfig sim_broker_session_config(const std::vector<core::Instrument>& instruments,
                                                          const std::string& data_folder,
                                                          const std::map<uint32_t, int64_t>& last_prices,
                                                          uint64_t seed) {
  engine::live::LiveSessionConfig c;
  c.instruments = instruments;
  // One seed for the session and the broker: each connection draws its own faults and fills.
  c.nonce = seed | 1;
  c.broker.seed = c.nonce;
  // Without a data folder the configuration keeps its own default.
  if (!data_folder.empty()) c.data_folder = std::filesystem::path(data_folder);
  // No faults until the card asks for them; a reference price per instrument (the last
  // price, else 10000) that walks by up to 2 ticks while no live price comes; 3 ms to the
  // broker and no fee. The broker trades for the account alone: a "cancels everything"
  // fault always lands on its orders.
  c.broker.faults = exec::sim_faults_none();
  c.broker.base_latency_ns = 3'000'000;
  c.broker.fee_per_unit = 0;
  c.broker.owners = {1};
  c.broker.synthetic.clear();
  // The broker's own step every 100 ms: the reference prices walk, and the faults of a
  // step (a resting order moved by a tick, everything cancelled) can fire.
  c.broker_tick_ns = 100'000'000;
  for (const core::Instrument& i : instruments) {
    const auto it = last_prices.find(i.id);
    // A last price of 0 or less counts as no price. A last price of 2500 starts the walk at 2500;
    // 0 or an unknown instrument starts it at 10000.
    c.broker.synthetic.push_back({it != last_prices.end() && it->second > 0 ? it->second : 10'000, 2, i.id});
  }
  return c;
}

// Returns the running account, or the start failure as a readable text. The caller adds the
// account to the desk's list. Without a seed, a random one is drawn for each connection.
std::expected<std::shared_ptr<LiveAccountSession>, std::string> start_sim_broker(
    const std::vector<core::Instrument>& instruments, const std::string& data_folder,
    const std::map<uint32_t, int64_t>& last_prices, std::optional<uint64_t> seed) {
  auto handle = engine::live::live_session_start(
      sim_broker_session_config(instruments, data_folder, last_prices, seed.value_or(sim_connect_seed())));
  if (!handle) return std::unexpected(engine::live::live_start_error_text(handle.error()));
  return std::make_shared<SimAccountSession>(std::move(*handle), instruments);
}

// Only records the wish; live_accounts_phase starts the broker once an engine and instruments
// exist. The old failure has to be cleared here because that phase makes no attempt while one is
// stored.
void live_connect_asked(App& app) {
  LiveAccountsState& st = live_accounts_state(app);
  st.sim_start_error.reset();
  st.notice.reset();
  app.trade->live_connect_request = true;
}

LiveAccountsState& live_accounts_state(App& app) {
  return app.feature_windows->live_accounts;
}

namespace {

// Gives null for an empty entry and for an account of another kind. The pointer does not own the
// account, so the shared pointer must outlive its use.
SimAccountSession* as_sim(const std::shared_ptr<LiveAccountSession>& s) {
  return dynamic_cast<SimAccountSession*>(s.get());
}

// Empty entries are stepped over. The result shares ownership, so the account stays alive while
// the caller holds it, even if it leaves the list.
std::shared_ptr<LiveAccountSession> find_account(const std::vector<std::shared_ptr<LiveAccountSession>>& sessions,
                                                 uint16_t id) {
  for (const auto& s : sessions)
    if (s && s->id() == id) return s;
  return nullptr;
}

std::shared_ptr<LiveAccountSession> account(const App& app, uint16_t id) {
  return find_account(app.trade->sessions, id);
}

// Creates account 1 first in the list and selects it when none is; a failure is kept.
void sim_broker_control(App& app, LiveAccountsState& st, const std::vector<core::Instrument>& instruments) {
  std::optional<uint64_t> seed;
#ifdef QX_TEST_HOOKS
  // Window tests hold the broker's draws still.
  if (const char* held = std::getenv("QX_TEST_SIM_SEED"); held && *held) seed = std::strtoull(held, nullptr, 10);
#endif
  // A start function set in the state takes the place of the built-in one. It receives just the
  // instruments and the data folder, so the last prices and the seed apply to the built-in start
  // alone.
  auto started = st.start_sim ? st.start_sim(instruments, app.data_folder)
                              : start_sim_broker(instruments, app.data_folder, app.trade->last_price, seed);
  if (!started) {
    // The failure is stored twice for two uses: sim_start_error stops further attempts by the
    // phase, and notice is the line the window shows.
    st.sim_start_error = started.error();
    st.notice = started.error();
    return;
  }
  st.notice.reset();
  app.trade->sessions.insert(app.trade->sessions.begin(), std::move(*started));
  // An account the user has already chosen stays selected when the simulated one is added.
  if (!st.selected_account) st.selected_account = 1;
}

ImU32 role_color(TextRole role, const ThemePalette& pal) {
  switch (role) {
    case TextRole::Red:
      return pal.negative;
    case TextRole::Amber:
      return pal.status_pending;
    case TextRole::Green:
      return pal.positive;
    case TextRole::Dim:
      return pal.text_muted;
  }
  return pal.text;
}

// Passes both ends of the text because a string_view need not end in a zero byte.
void colored(ImU32 color, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// The text goes through "%s", so a percent sign in a broker's or journal's message is printed and
// not read as a format.
void wrapped(ImU32 color, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// 6 points of space, then the heading in bold at 14 points.
void section_heading(const char* text) {
  ImGui::Dummy(ImVec2(0, 6));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float size = 14.0f;
  ImFont* bold = gui::strong_font();
  ImGui::GetWindowDrawList()->AddText(bold, size, at, ImGui::GetColorU32(ImGuiCol_Text), text);
  // Text added to the draw list takes no space in the layout. This empty item of the same size
  // moves the cursor on; without it the next widget would be drawn over the heading.
  ImGui::Dummy(bold->CalcTextSizeA(size, FLT_MAX, 0, text));
}

// A filled tag: " {} " in the colour that reads on the fill; clicks do nothing.
void status_badge(const std::string& text, ImU32 fill) {
  const ImU32 ink = readable_text_color(fill, std::nullopt);
  // The same fill for rest, hover and press keeps the button from reacting to the pointer, so it
  // looks like a label.
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
  ImGui::PushStyleColor(ImGuiCol_Text, ink);
  // The part after ## is not shown and serves as the widget's id. It is built from the text, so
  // two badges with different words in one window stay apart.
  ImGui::SmallButton((" " + text + " ##badge-" + text).c_str());
  ImGui::PopStyleColor(4);
}

// A one-line box over a text.
bool text_box(const char* id, std::string& text, float width, const char* hint = nullptr) {
  // Holds 127 bytes and the closing zero. A longer text is shown cut, but the caller's string is
  // replaced only when the user edits the box.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s", text.c_str());
  ImGui::SetNextItemWidth(width);
  const bool changed =
      hint ? ImGui::InputTextWithHint(id, hint, buf, sizeof buf) : ImGui::InputText(id, buf, sizeof buf);
  if (changed) text = buf;
  return changed;
}

// A long line broken after its commas, never inside a number, where it would not fit.
void lines_at_commas(const std::string& text, float width) {
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    // Looks for a comma followed by a space, so a grouped number stays whole: "size 1,000, loss
    // 50" splits into "size 1,000, " and "loss 50".
    size_t comma = text.find(", ", start);
    const size_t end = comma == std::string::npos ? text.size() : comma + 2;
    const std::string piece = text.substr(start, end - start);
    // Nothing is broken off while the line is empty, so a single piece wider than the window is
    // still printed. Continuation lines begin with four spaces.
    if (!line.empty() && ImGui::CalcTextSize((line + piece).c_str()).x > width) {
      ImGui::TextUnformatted(line.c_str());
      line = "    ";
    }
    line += piece;
    start = end;
  }
  if (!line.empty()) ImGui::TextUnformatted(line.c_str());
}

// A collapsible section whose state the account's card keeps: a click on its header
// turns it over.
bool section(const char* label, int8_t& state, bool open_at_first, bool bold_title = false) {
  // A negative state means not chosen yet. The first call settles it to 0 or 1, and from then on a
  // different open_at_first has no effect.
  if (state < 0) state = open_at_first ? 1 : 0;
  // The stored state is forced on each frame and wins over ImGui's own memory of the header. That
  // is why the click has to be read and turned into a new state below.
  ImGui::SetNextItemOpen(state == 1, ImGuiCond_Always);
  if (bold_title) ImGui::PushFont(gui::strong_font());
  ImGui::CollapsingHeader(label);
  if (bold_title) ImGui::PopFont();
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) state = state == 1 ? 0 : 1;
  return state == 1;
}

bool button_if(bool enabled, const char* label) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label);
  ImGui::EndDisabled();
  return clicked && enabled;
}

// Returns a pointer into the list, valid while that list is unchanged, or null for an unknown id.
const core::Instrument* find_instrument(const std::vector<core::Instrument>& list, uint32_t id) {
  for (const core::Instrument& i : list)
    if (i.id == id) return &i;
  return nullptr;
}

// Keeps nothing but the palette of its own. What must last from frame to frame lives in each
// account's card, and adding or removing an account is only noted in the answers, so the session
// list does not change while it is being drawn.
class BuiltinLiveWindow final : public LiveTradingWindow {
 public:
  void draw(LiveWindowInput& in, LiveWindowAnswers& a) override {
    // Read again on each frame, so a change of theme shows at once.
    pal_ = current_theme_palette();
    // When the caller gives no notice slot, the cards write to this local instead and the message
    // ends with the frame.
    std::optional<std::string> no_notice;
    std::optional<std::string>& notice = in.notice ? *in.notice : no_notice;
    if (notice) wrapped(pal_.negative, *notice);
    section_heading("Accounts");
    if (in.sessions.empty()) ImGui::TextUnformatted("No venue account is connected.");
    account_buttons(in);
    if (!find_account(in.sessions, 1)) {
      if (ImGui::Button("Connect the simulated broker")) a.start_sim = true;
      wrapped(pal_.text_muted,
              "A test broker inside the app. No real exchange, no keys, no real money. Nothing is armed when it "
              "connects.");
    }
    // The cards below need the simulated account's card. With no selection, or an account of
    // another kind selected, drawing ends after the account list.
    SimAccountSession* sim = nullptr;
    if (in.selected_account)
      if (const auto s = find_account(in.sessions, *in.selected_account))
        sim = dynamic_cast<SimAccountSession*>(s.get());
    if (!sim) return;
    AccountCard& card = sim->card;
    const BrokerView& view = card.view;
    ImGui::Dummy(ImVec2(0, 4));
    status_badge("SIMULATED", pal_.warning_fill);
    // The banner's words wrap at the window's edge; below the badge when not even a few fit beside it.
    same_line_or_wrap(120);
    wrapped(pal_.text_muted, "This is a test broker inside the app. No real exchange, no keys, no real money.");

    section_heading("Connection");
    connection_row(*sim, view, a);
    if (section("Simulator settings (fault injection, for testing)", card.sections[0], in.sections_open, true))
      fault_card(*sim, card, view);

    section_heading("1. Limits (required before this account can trade)");
    limits_card(*sim, card, view, notice);
    section_heading("2. Turn this account on");
    turn_on_card(*sim, card, view);
    section_heading("3. Live trading armed  (off every time the app starts)");
    arm_card(*sim, card, view, in.instruments);
    section_heading("Kill switch");
    kill_card(*sim, card, view, notice);

    section_heading("Account");
    const uint64_t* c = view.status.counters;
    ImGui::Text("Orders sent %llu  |  fills %llu  |  repeats ignored %llu  |  asked the broker %llu",
                (unsigned long long)c[15], (unsigned long long)c[1], (unsigned long long)c[2],
                (unsigned long long)c[11]);
    if (view.status.unknown_orders > 0) colored(pal_.status_pending, orders_in_doubt_text(view.status.unknown_orders));
    position_lines(view, in.instruments);
    orders_section(*sim, view, in.instruments);
    reports_and_journal(*sim, view, in.sections_open);
  }

 private:
  void account_buttons(LiveWindowInput& in) {
    bool first = true;
    for (const auto& s : in.sessions) {
      if (!s) continue;
      const auto* sim = dynamic_cast<const SimAccountSession*>(s.get());
      // A simulated account is shown from the card's copy, in step with the rest of the window;
      // another kind is asked directly.
      const bool killed = sim ? sim->card.view.killed : s->killed();
      const bool armed = sim ? sim->card.view.status.armed != 0 : s->armed();
      const RoleText badge = account_badge(killed, armed);
      // The account id after ## keeps two accounts with equal names and badges apart as widgets.
      const std::string label = fill("{}  {}##qx-account{}", badge.text, s->name(), s->id());
      // The last argument leaves the hidden part after ## out of the measure, so the button is as
      // wide as its visible text.
      const float width = ImGui::CalcTextSize(label.c_str(), nullptr, true).x;
      // The buttons wrap onto further lines in a narrow window.
      if (!first) same_line_or_wrap(width);
      first = false;
      ImGui::PushStyleColor(ImGuiCol_Text, role_color(badge.role, pal_));
      if (ImGui::Selectable(label.c_str(), in.selected_account == s->id(), 0, ImVec2(width, 0)))
        in.selected_account = s->id();
      ImGui::PopStyleColor();
    }
  }

  void connection_row(SimAccountSession& sim, const BrokerView& view, LiveWindowAnswers& a) {
    ImGui::TextUnformatted((sim.name() + ":").c_str());
    ImGui::SameLine();
    const RoleText state = connection_state_text(view.venue_state);
    colored(role_color(state.role, pal_), state.text);
    if (const auto back = reconnect_countdown_text(view.broker.dropped != 0, view.broker.reconnect_ms)) {
      ImGui::SameLine();
      ImGui::TextUnformatted(back->c_str());
    }
    ImGui::SameLine();
    // Just noted here: the session and its view are still used by the rest of this frame's
    // drawing, and live_window_answers_apply removes the account afterwards.
    if (ImGui::Button("Disconnect")) a.remove_selected = true;
  }

  void fault_card(SimAccountSession& sim, AccountCard& card, const BrokerView& view) {
    ImGui::TextWrapped(
        "What the simulated broker does wrong, in tenths of a percent of messages. Use this to check the app "
        "survives a bad broker.");
    if (ImGui::Button("None")) card.faults = exec::sim_faults_none();
    ImGui::SameLine();
    if (ImGui::Button("Mild")) card.faults = exec::sim_faults_mild();
    ImGui::SameLine();
    if (ImGui::Button("Heavy")) card.faults = exec::sim_faults_heavy();
    ImGui::SameLine();
    // Leaves a request of 3000 ms in memory shared with the broker, and does nothing when there is
    // no such memory.
    if (ImGui::Button("Drop the connection for 3 s") && sim.session().broker_view)
      sim.session().broker_view->drop_request_ms.store(3000);
    if (ImGui::BeginTable("##qx-faults", 2, ImGuiTableFlags_SizingFixedFit)) {
      for (const FaultSwitch& f : kFaultSwitches) {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(f.label.data(), f.label.data() + f.label.size());
        ImGui::TableNextColumn();
        int level = card.faults[f.fault];
        ImGui::SetNextItemWidth(120);
        // Dragging stays within 0 to 1000, but a value typed into the field can go beyond, hence
        // the clamp before it is stored in 16 bits. A level of 25 means 2.5 percent of messages.
        if (ImGui::DragInt(fill("##fault-{}", int(f.fault)).c_str(), &level, 1.0f, 0, 1000)) {
          card.faults[f.fault] = uint16_t(std::clamp(level, 0, 1000));
          card.faults_edited = true;
        }
      }
      ImGui::EndTable();
    }
    // Written on each frame the section is open, after the buttons and fields, so an edit reaches
    // the broker in the same frame. While the section is closed, the last values written stay in
    // force.
    if (sim.session().broker_view) exec::live_shared_set_faults(*sim.session().broker_view, card.faults);
    const exec::SimCounters& k = view.broker.counters;
    const std::string line = "Simulator: " + core::count_text(k.orders, "order") + ", " +
                             core::count_text(k.fills, "fill") + ", " +
                             core::count_text(k.refused_after_accept + k.refused_legs, "refusal") + ", " +
                             core::count_text(k.lost + k.dropped_reports, "lost message") + ", " +
                             core::count_text(view.broker.drops, "disconnect");
    ImGui::TextUnformatted(line.c_str());
  }

  void limits_card(SimAccountSession& sim, AccountCard& card, const BrokerView& view,
                   std::optional<std::string>& notice) {
    // Sizes are read at a limit's 8 decimals: "10" is ten units of whichever symbol is traded.
    const uint8_t q = oms::kLimitQtyExp;
    // The row order must match limit_texts, since row i edits text i and the parser reads the
    // texts by position.
    static constexpr const char* kRows[4][2] = {{"Largest position", "in units of the symbol"},
                                                {"Largest single order", "in units of the symbol"},
                                                {"Stop trading after losing", "US dollars in a day"},
                                                {"Largest order value", "US dollars"}};
    if (ImGui::BeginTable("##qx-limits", 3, ImGuiTableFlags_SizingFixedFit)) {
      for (size_t i = 0; i < 4; ++i) {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(kRows[i][0]);
        ImGui::TableNextColumn();
        text_box(fill("##limit-{}", i).c_str(), card.limit_texts[i], 90);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(kRows[i][1]);
      }
      ImGui::EndTable();
    }
    if (ImGui::Button("Apply limits")) {
      // The four texts are read as a whole. If they cannot be read, nothing is sent and the limits
      // in force stay as they are. The notice is drawn at the top of the window, so it appears on
      // the next frame.
      if (const auto blocks = limit_blocks_from_texts(card.limit_texts, q)) {
        sim.set_risk_limits(blocks->account, blocks->route);
        notice = fill("Limits applied to {}.", sim.name());
        card.refreshed = false;  // the next frame shows what the session made of them
      } else {
        notice = std::string(kLimitsNotRead);
      }
    }
    if (view.status.limits_set)
      colored(pal_.positive, "Limits are set.");
    else
      colored(pal_.negative, "Limits are NOT set: the account cannot trade.");
  }

  // A button of the turn-on and arming cards: drawn when shown, sends what its press says.
  static bool card_button(SimAccountSession& sim, AccountCard& card, const CardFlags& f, CardButton b,
                          const char* label) {
    // A button that is not shown draws nothing. The return value is true only when an enabled
    // button was pressed and its press carried out.
    if (!card_button_shown(b, card, f)) return false;
    if (!button_if(card_button_enabled(b, card, f), label)) return false;
    card_press(sim, card, f, b);
    return true;
  }
  // Two buttons side by side ("Arm now" and "Cancel", "Yes, unkill" and "No"): both drawn
  // before either press changes what is shown.
  static void card_button_pair(SimAccountSession& sim, AccountCard& card, const CardFlags& f, CardButton a,
                               const char* a_label, CardButton b, const char* b_label) {
    const bool first = button_if(card_button_enabled(a, card, f), a_label);
    ImGui::SameLine();
    const bool second = button_if(card_button_enabled(b, card, f), b_label);
    if (first) card_press(sim, card, f, a);
    if (second && !first) card_press(sim, card, f, b);
  }
  static void card_press(SimAccountSession& sim, AccountCard& card, const CardFlags& f, CardButton b) {
    // What a press means is decided by card_button_press from the card and the flags; this method
    // only forwards the resulting command or unkill to the session.
    const CardPress press = card_button_press(b, card, f);
    if (press.command) sim.send_command(press.command->first, press.command->second);
    if (press.unkill) sim.unkill();
  }
  // The flags come from the card's copy, so the buttons follow what the window shows and change
  // once the session's new state has been read.
  static CardFlags card_flags(const BrokerView& view) {
    return {view.status.limits_set != 0, view.status.enabled != 0, view.status.armed != 0, view.killed};
  }

  void turn_on_card(SimAccountSession& sim, AccountCard& card, const BrokerView& view) {
    const CardFlags f = card_flags(view);
    // An enabled account offers only the way back; the tick box and the name field return after it
    // is turned off.
    if (f.enabled) {
      colored(pal_.status_pending, "Enabled for live trading");
      ImGui::SameLine();
      card_button(sim, card, f, CardButton::TurnOff, "Turn off");
      return;
    }
    ImGui::Checkbox(
        "I understand orders sent from this account are real orders to the connected broker (here: a simulator).",
        &card.understood);
    ImGui::TextUnformatted("Type the account name to confirm:");
    ImGui::SameLine();
    // The tick and the typed name are kept in the card, so they last between frames and are at
    // hand when the button below is judged.
    text_box("##qx-confirm", card.confirm_text, 110, std::string(kAccountIdText).c_str());
    ImGui::SameLine();
    card_button(sim, card, f, CardButton::TurnOn, "Turn this account on");
  }

  void arm_card(SimAccountSession& sim, AccountCard& card, const BrokerView& view,
                const std::vector<core::Instrument>& instruments) {
    // The card has three looks: armed with a way to switch off, closed with the opening button,
    // and the confirmation box with the limits and two buttons.
    const CardFlags f = card_flags(view);
    if (f.armed) {
      status_badge("LIVE ARMED", pal_.error_fill);  // the danger fill, A8 2D 38 on the dark themes
      ImGui::SameLine();
      card_button(sim, card, f, CardButton::Disarm, "Switch live trading off");
      return;
    }
    if (card_button_shown(CardButton::ArmOpen, card, f)) {
      card_button(sim, card, f, CardButton::ArmOpen, "Switch live trading on...");
      return;
    }
    // A framed box with 6 points inside its border.
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::Indent(6);
    ImGui::BeginGroup();
    ImGui::TextUnformatted("This account will be armed:");
    // The summary takes its limits from the session's status, not from the text boxes, so the user
    // confirms what is in force and not an edit that was never applied.
    const oms::AccountLimits& l = view.status.account_limits;
    lines_at_commas(
        arm_summary_text(sim.name(), l.max_position, l.max_order_qty, l.max_daily_loss,
                         view.status.route_limits.max_notional, instruments.empty() ? nullptr : &instruments.front()),
        ImGui::GetContentRegionAvail().x - 12);
    card_button_pair(sim, card, f, CardButton::ArmNow, "Arm now", CardButton::ArmCancel, "Cancel");
    ImGui::EndGroup();
    // The rectangle belongs to the last item, so it has to be read directly after EndGroup, before
    // another item is added. The border is then drawn 6 points outside the group on each side.
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(lo.x - 6, lo.y - 6), ImVec2(hi.x + 6, hi.y + 6),
                                        ImGui::GetColorU32(ImGuiCol_Border));
    ImGui::Unindent(6);
    ImGui::Dummy(ImVec2(0, 6));
  }

  void kill_card(SimAccountSession& sim, AccountCard& card, const BrokerView& view,
                 std::optional<std::string>& notice) {
    // The cap keeps the value a valid index into the three kill modes. A mode picked in the list
    // below takes effect on the next frame, since this frame already read the old one.
    const uint8_t mode = std::min<uint8_t>(card.kill_mode, 2);
    ImGui::SetNextItemWidth(330);
    if (ImGui::BeginCombo("##qx-kill-mode", kKillModes[mode].label.data())) {
      for (uint8_t m = 0; m < 3; ++m) {
        if (ImGui::Selectable(kKillModes[m].label.data(), m == mode)) card.kill_mode = m;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kKillModes[m].description.data());
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    // The danger pair of the palette (the "LIVE ARMED" badge's fill), whatever the pointer does.
    ImGui::PushStyleColor(ImGuiCol_Button, pal_.error_fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, pal_.error_fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, pal_.error_fill);
    ImGui::PushStyleColor(ImGuiCol_Text, pal_.error_text);
    const bool kill = ImGui::Button("  KILL  ");
    ImGui::PopStyleColor(4);
    if (kill) {
      sim.press_kill_switch(mode);
      notice = "Kill switch pressed.";
      card.refreshed = false;
    }
    // Looks at the card's copy, so the unkill part appears once the view has been read again after
    // the press.
    if (!view.killed) return;
    wrapped(pal_.negative, "The account is KILLED: it sends nothing but closing orders until you unkill it.");
    const CardFlags f = card_flags(view);
    if (card_button_shown(CardButton::UnkillOpen, card, f)) {
      card_button(sim, card, f, CardButton::UnkillOpen, "Unkill...");
      return;
    }
    card_button_pair(sim, card, f, CardButton::UnkillYes, "Yes, unkill", CardButton::UnkillNo, "No");
  }

  void position_lines(const BrokerView& view, const std::vector<core::Instrument>& instruments) {
    for (const std::string& line : live_position_lines(view.status.positions, instruments))
      ImGui::TextUnformatted(line.c_str());
  }

  void orders_section(SimAccountSession& sim, const BrokerView& view,
                      const std::vector<core::Instrument>& instruments) {
    const std::vector<exec::LiveStatusOrder>& orders = view.status.orders;
    // The part after ### alone forms the id, so the section stays the same widget when the number
    // of orders in its title changes.
    if (!section(fill("Orders ({})###qx-live-orders", orders.size()).c_str(), sim.card.sections[1], true)) return;
    // The chosen order is remembered and cancelled after the table is finished, so no command is
    // sent in the middle of the rows.
    std::optional<uint64_t> cancel;
    if (!orders.empty() && ImGui::BeginTable("##qx-live-order-grid", 5, ImGuiTableFlags_SizingFixedFit)) {
      const size_t n = std::min<size_t>(orders.size(), kOrderRows);
      for (size_t k = 0; k < n; ++k) {
        const exec::LiveStatusOrder& o = orders[k];
        // Null when the instrument is not in the engine's list; the text helpers are given that
        // null as it is.
        const core::Instrument* i = find_instrument(instruments, o.instrument);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(
            fill("{} {}", o.child ? "  \xE2\x86\xB3 " : "", o.side == uint8_t(oms::Side::Buy) ? "Buy" : "Sell")
                .c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(fill("{} / {}", live_quantity_text(i, o.filled), live_quantity_text(i, o.qty)).c_str());
        ImGui::TableNextColumn();
        // A market order has no price to show and a stop order shows its trigger. Other types show
        // the limit price, without the stop price they may also carry.
        const std::string price = o.order_type == uint8_t(oms::OrderType::Market) ? std::string("market")
                                  : o.order_type == uint8_t(oms::OrderType::Stop)
                                      ? "stop " + live_price_text(i, o.stop_price)
                                      : live_price_text(i, o.price);
        ImGui::TextUnformatted(price.c_str());
        ImGui::TableNextColumn();
        const std::string_view state = live_order_state_text(o.state);
        ImGui::TextUnformatted(state.data(), state.data() + state.size());
        ImGui::TableNextColumn();
        // The order id in the hidden part makes each Cancel button its own widget although their
        // labels are equal.
        if (live_order_cancellable(o.state) &&
            ImGui::SmallButton(fill("Cancel##qx-cancel-{}", o.client_order_id).c_str()))
          cancel = o.client_order_id;
      }
      ImGui::EndTable();
    }
    if (cancel) sim.cancel_order(*cancel);
  }

  void reports_and_journal(SimAccountSession& sim, const BrokerView& view, bool sections_open) {
    if (section("What happened", sim.card.sections[2], sections_open)) {
      const size_t n = std::min<size_t>(view.status.activity.size(), kReportRows);
      // A record without a text is passed over but still uses one of the 40 places, so fewer lines
      // can appear.
      for (size_t k = 0; k < n; ++k)
        if (const auto text = live_report_text(view.status.activity[k].event)) ImGui::TextUnformatted(text->c_str());
    }
    section_heading("Order journal");
    colored(pal_.text_muted,
            fill("{} written, chain {}...   {}", core::count_text(view.status.journal_records, "record"),
                 view.status.journal_head.substr(0, 12), view.journal_note));
    if (!view.problems.empty()) {
      colored(pal_.negative, "The order journal checks found:");
      for (const std::string& p : view.problems) wrapped(pal_.negative, p);
      if (ImGui::Button("I have read these")) {
        // The findings are marked as read in the session itself. Clearing refreshed asks for a new
        // view, so the list follows the session's answer.
        live::live_acknowledge_findings(sim.session());
        sim.card.refreshed = false;
      }
    }
    const auto& tail = view.journal_tail;
    const size_t shown = std::min<size_t>(tail.size(), kJournalRows);
    // Prints the newest line first: with 30 lines kept, it goes from index 29 down to 18, which is
    // 12 rows.
    for (size_t k = 0; k < shown; ++k) ImGui::TextUnformatted(tail[tail.size() - 1 - k].c_str());
  }

  static constexpr size_t kOrderRows = 40, kReportRows = 40, kJournalRows = 12;
  ThemePalette pal_{};
};

}  // namespace

// The per-frame step for the accounts. The account work comes before the window, so the window
// draws views refreshed in the same frame, and it runs even while the window is closed.
void live_accounts_phase(App& app) {
  LiveAccountsState& st = live_accounts_state(app);
  TradeDesk& desk = *app.trade;
  const bool engine = app.connection && app.connection->live && app.connection->live->api;
  const std::vector<core::Instrument> no_instruments;
  const std::vector<core::Instrument>& instruments = engine ? app.connection->live->engine_instruments : no_instruments;

  // Starting the simulated broker once an engine and its instruments are there, by the start
  // option or a request; not again after a failure until "live.connect" or the window's
  // button forgets it.
  const bool asked = (desk.live_connect_request || st.auto_sim_broker) && !st.sim_start_error;
  if (asked && !account(app, 1) && engine && !instruments.empty()) {
    // A request waits here until the engine and its instruments exist, and is cleared just before
    // the attempt. A failed start is therefore not repeated on each frame.
    desk.live_connect_request = false;
    sim_broker_control(app, st, instruments);
    if (st.auto_sim_ready)
      if (SimAccountSession* sim = as_sim(account(app, 1))) {
        sim->ready_mark = true;
        st.sim_started_at_launch = true;
      }
  }

  // Made ready once, when the start option asks for it and its broker is connected.
  if (!desk.sessions.empty() && st.auto_sim_ready)
    if (const auto s = account(app, 1); s && !s->real_account())
      if (SimAccountSession* sim = as_sim(s); sim && !sim->auto_setup_done && sim->broker_link_state() == 1) {
        // Limits go first, then on, then armed, the same order as the numbered steps in the
        // window. auto_setup_done makes this a one-time act, so a reconnect does not arm an
        // account that the user has switched off.
        const PreparedLimits l = prepared_limits();
        sim->set_risk_limits(l.first, l.second);
        sim->send_command(3, true);  // on for live trading
        sim->send_command(4, true);  // armed
        sim->ready_mark = sim->auto_setup_done = true;
      }

  // Prices, then what the accounts said, then frames while accounts exist.
  if (!desk.sessions.empty()) {
    std::vector<std::string> texts;
    // The steady clock does not jump when the system time is set, which keeps the 5 second wait in
    // take_events true.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    for (const auto& s : desk.sessions)
      if (SimAccountSession* sim = as_sim(s)) {
        // Orders and prices reach the session by symbol, whatever the engine numbers them now.
        sim->set_engine_instruments(instruments);
        sim->hand_prices(desk.last_price);
        for (std::string& t : sim->take_events(now)) texts.push_back(std::move(t));
      }
    for (std::string& t : texts) push_toast(app.toasts, std::move(t), clock_now_ns());
    // Asks for another frame within 100 ms, so prices, replies and timeouts move on even when the
    // user does nothing.
    app.toolkit.request_repaint_after(100'000'000);
  }

  if (!desk.live_window_open) return;
  LiveWindowAnswers a;
  bool open = true;
  // 640 x 700 on any screen, centred with its title in view: on a smaller one the user
  // drags it to reach its lower rows.
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(640, 700), ImGuiCond_FirstUseEver);
  // On a 1920 x 1080 screen the window opens at 640, 190. On one that is 600 high, (600 - 700) / 2
  // is negative and is raised to 0, which keeps the title bar in view.
  ImGui::SetNextWindowPos(ImVec2(std::max(0.0f, (screen.x - 640) / 2), std::max(0.0f, (screen.y - 700) / 2)),
                          ImGuiCond_FirstUseEver);
  // The contents see the instruments and prices as of this frame.
  const std::vector<core::Instrument> instruments_copy = instruments;
  const std::map<uint32_t, int64_t> prices_copy = desk.last_price;
  LiveWindowInput in{
      desk.sessions, st.selected_account,      st.sim_start_error, instruments_copy,
      prices_copy,   st.sim_started_at_launch, &st.notice,         st.sections_open || st.sim_started_at_launch};
  if (ImGui::Begin("Live trading", &open, ImGuiWindowFlags_NoSavedSettings))
    (st.window ? *st.window : live_trading_window_default()).draw(in, a);
  // ImGui needs End after each Begin, also when Begin returned false because the window is
  // collapsed.
  ImGui::End();
  // Runs after drawing is over, because removing an account can destroy the session the drawing
  // code was pointing at.
  live_window_answers_apply(app, a);
  if (!open) desk.live_window_open = false;
}

// Carries out what the window asked for: starting the simulator, removing the selected account and
// showing a toast.
void live_window_answers_apply(App& app, LiveWindowAnswers& a) {
  LiveAccountsState& st = live_accounts_state(app);
  TradeDesk& desk = *app.trade;
  const bool engine = app.connection && app.connection->live;
  const std::vector<core::Instrument> instruments =
      engine ? app.connection->live->engine_instruments : std::vector<core::Instrument>{};
  // The account list is checked again here, so account 1 is never created twice. Clearing the
  // stored failure lets the user try again by hand after a failed start.
  if (a.start_sim && !account(app, 1)) {
    st.sim_start_error.reset();  // asked again by the user
    st.notice.reset();
    sim_broker_control(app, st, instruments);
  }
  if (a.remove_selected && st.selected_account) {
    const uint16_t id = *st.selected_account;
    // Dropping the list's reference stops the session once nothing else holds it. Empty entries
    // are cleared out along the way.
    std::erase_if(desk.sessions, [id](const auto& s) { return !s || s->id() == id; });
    // Panels routed to the removed account lose their route, so none goes on pointing at a session
    // that is no longer in the list.
    std::erase_if(desk.panel_routes, [id](const auto& r) { return r.second.kind == 1 && r.second.session == id; });
    st.selected_account.reset();
    // The first account left becomes the selected one; with none left, the selection stays empty.
    for (const auto& s : desk.sessions)
      if (s) {
        st.selected_account = s->id();
        break;
      }
  }
  if (a.toast) push_toast(app.toasts, std::move(*a.toast), clock_now_ns());
}

// Built on the first call and shared from then on. It is used when the state supplies no window of
// its own.
LiveTradingWindow& live_trading_window_default() {
  static BuiltinLiveWindow window;
  return window;
}

// Without a trade desk, or without accounts, there is nothing to wait for and the answer is true.
bool live_accounts_settled(const App& app) {
  if (!app.trade) return true;
  for (const auto& s : app.trade->sessions)
    if (s && !s->settled()) return false;
  return true;
}

}  // namespace qx::app
