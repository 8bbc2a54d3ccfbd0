#include "strat/core.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "features/ctx.hpp"

namespace qx::strat {
namespace {

// Read per trade: a table of the same values std::pow gives.
double pow10(uint8_t e) {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = std::pow(10.0, static_cast<double>(i));
    return t;
  }();
  return table[e];
}

// The frame events the record loop hands to instances (the cases of its switch).
constexpr uint32_t kActedOnEvents =
    1u << features::kEvBarClosed | 1u << features::kEvTrade | 1u << features::kEvOrderClosed |
    1u << features::kEvSessionStarted | 1u << features::kEvSessionEnded | 1u << features::kEvLevel |
    1u << features::kEvIceberg | 1u << features::kEvZoneEnded | 1u << features::kEvAbsorption;

// The instance ids of an instrument as they were when a record came: the
// handlers it runs may add or remove instances. Held inline for the few a
// chart or a run has, so a record costs no allocation.
class IdsSnapshot {
 public:
  explicit IdsSnapshot(const std::vector<uint32_t>& ids) {
    if (ids.size() <= small_.size()) {
      std::copy(ids.begin(), ids.end(), small_.begin());
      view_ = {small_.data(), ids.size()};
    } else {
      big_ = ids;
      view_ = big_;
    }
  }
  IdsSnapshot(const IdsSnapshot&) = delete;
  IdsSnapshot& operator=(const IdsSnapshot&) = delete;
  const uint32_t* begin() const { return view_.data(); }
  const uint32_t* end() const { return view_.data() + view_.size(); }

 private:
  std::array<uint32_t, 8> small_;  // only its first ids are ever read
  std::vector<uint32_t> big_;
  std::span<const uint32_t> view_;
};

std::array<double, 32> trade_values(const features::EvTrade& t, const CoreInstrument& ci) {
  std::array<double, 32> v{};
  const OrderInstrument& in = ci.instrument;
  v[0] = double(t.price) * double(in.tick_units) / pow10(in.price_exp);
  v[1] = double(t.quantity) / pow10(in.qty_exp);
  v[2] = double(t.time);
  v[3] = t.side == 1 || t.side == 2 ? double(t.side) : NAN;
  v[4] = t.flags & features::kTradeBig ? 1 : 0;
  v[5] = double(t.order_quantity) / pow10(in.qty_exp);
  v[6] = double(t.distinct_prices);
  v[7] = t.flags & features::kTradeMultiPrice ? 1 : 0;
  // The size resting at the price and the best bid and ask the trade met, each NaN when unknown.
  v[8] = t.resting == INT64_MIN ? NAN : double(t.resting) / pow10(in.qty_exp);
  v[9] = t.a1 == INT64_MIN ? NAN : double(t.a1) * double(in.tick_units) / pow10(in.price_exp);
  v[10] = t.b1 == INT64_MIN ? NAN : double(t.b1) * double(in.tick_units) / pow10(in.price_exp);
  v[11] = t.flags & features::kTradeSideInferred ? 1 : 0;
  v[12] = double(t.group);
  return v;
}

// An aggressive order closed: `sweep` when it took 2 or more prices, else `market_order`.
std::array<double, 32> aggressor_values(const features::EvOrderClosed& o, const CoreInstrument& ci) {
  std::array<double, 32> v{};
  const OrderInstrument& in = ci.instrument;
  auto price = [&](int64_t steps) { return double(steps) * double(in.tick_units) / pow10(in.price_exp); };
  v[0] = o.side == 1 || o.side == 2 ? double(o.side) : NAN;
  v[1] = price(o.first_price);
  v[2] = price(o.last_price);
  v[3] = double(o.distinct_prices);
  v[4] = double(o.quantity) / pow10(in.qty_exp);
  v[5] = double(o.prints);
  v[6] = double(o.first_time);
  v[7] = double(o.last_time);
  v[8] = double(o.last_time - o.first_time);
  v[9] = 0;
  return v;
}

// A book level changed: side 3 bid, 4 ask; sizes in units; distance NaN when unknown.
std::array<double, 32> book_values(const features::EvLevel& l, const CoreInstrument& ci) {
  std::array<double, 32> v{};
  const OrderInstrument& in = ci.instrument;
  const double qs = pow10(in.qty_exp);
  const double change = double(l.net) / qs;
  v[0] = l.side == 0 ? 3 : 4;
  v[1] = double(l.price) * double(in.tick_units) / pow10(in.price_exp);
  v[2] = double(l.new_size) / qs;
  v[3] = double(l.old_size) / qs;
  v[4] = change;
  v[5] = std::max(-change, 0.0);
  v[6] = std::max(change, 0.0);
  v[7] = double(l.traded) / qs;
  v[8] = l.word11 == INT64_MIN ? NAN : double(l.word11);
  v[9] = l.flags & 1 ? 1 : 0;
  v[10] = double(l.orders);
  v[11] = double(l.time);
  return v;
}

std::array<double, 32> iceberg_values(const features::EvIceberg& i, const CoreInstrument& ci) {
  std::array<double, 32> v{};
  const OrderInstrument& in = ci.instrument;
  v[0] = i.side == 0 ? 3 : 4;
  v[1] = double(i.price) * double(in.tick_units) / pow10(in.price_exp);
  v[2] = double(i.refills);
  v[3] = double(i.hidden) / pow10(in.qty_exp);
  v[4] = double(i.time);
  return v;
}

std::array<double, 32> absorption_values(const features::AbsorptionRecord& a, const CoreInstrument& ci) {
  std::array<double, 32> v{};
  const OrderInstrument& in = ci.instrument;
  const double qs = pow10(in.qty_exp);
  v[0] = a.side == 0 ? 3 : 4;
  v[1] = double(a.price) * double(in.tick_units) / pow10(in.price_exp);
  v[2] = double(a.quantity) / qs;
  v[3] = double(a.excess) / qs;
  v[4] = double(a.duration);
  v[5] = double(a.prints);
  v[6] = double(std::min<uint8_t>(a.end_reason, 2));
  v[7] = double(a.time);
  v[8] = double(a.start_time);
  v[9] = double(a.episode);
  return v;
}

}  // namespace

namespace {

// How a price query of the plan is answered: the frame's shared query table,
// or the core's level table for the state and end price of a drawing call.
PriceQueryDescriptor bind_price_query(CoreInstrument& ci, const PriceQueryPlan& q, uint16_t row) {
  PriceQueryDescriptor d;
  if (q.kind <= 9) {
    d.registry = features::price_query_register(*ci.frame, ci.queries,
                                                features::PriceQuerySpec{q.kind, q.arg, q.site, q.value}, row);
  } else if (q.kind == 10 || q.kind == 11) {
    d.type = q.kind == 10 ? 1 : 2;
    d.selector = uint8_t(q.value & 0xFF);
    d.level_index = q.site;
  } else {
    d.registry = UINT32_MAX;  // unreadable: always NaN
  }
  return d;
}

features::SequenceSite bind_sequence(SeqPlan s, uint16_t row) {
  const uint8_t kind = uint8_t(s & 0xFF);
  return features::SequenceSite{kind, uint8_t(s >> 8), kind < 2 ? row : uint16_t(s >> 16)};
}

// Whether an instance reads none of the frame's features, price queries or
// sequences, some of which read its book and its session profile.
bool reads_no_frame_queries(const CoreInstance& inst) {
  return inst.plan.features.empty() && inst.plan.price_queries.empty() && inst.plan.seqs.empty();
}

// Whether an instance reads nothing of the session's volume profile: no
// session or previous-session values (their points of control and value
// areas) and no frame queries.
bool reads_no_session_profile(const CoreInstance& inst) {
  return !(inst.script->data_needs().frame_groups & (features::kSecSession | features::kSecPrev)) &&
         reads_no_frame_queries(inst);
}

// Whether an instance reads nothing of the book: no book values in its frame
// sections, no frame queries, and no handler of book, iceberg or absorption events.
bool reads_no_book(const CoreInstance& inst) {
  if (inst.script->data_needs().frame_groups & features::kSecBook) return false;
  if (!reads_no_frame_queries(inst)) return false;
  for (const HandlerPlan& h : inst.plan.handlers)
    if (h.event == wasm::EventKind::Book || h.event == wasm::EventKind::Iceberg ||
        h.event == wasm::EventKind::Absorption)
      return false;
  return true;
}

bool other_active(const StrategyCore& core, const CoreInstrument& ci, uint32_t id) {
  for (uint32_t other : ci.ids) {
    auto it = core.instances.find(other);
    if (other != id && it != core.instances.end() && armed_family(it->second.orders.state)) return true;
  }
  return false;
}

}  // namespace

std::expected<uint32_t, StrategyCoreError> strat_core_add_instance(StrategyCore& core, StrategyBackend& backend,
                                                                   StrategyInstance instance,
                                                                   const OrderInstrument& instrument,
                                                                   const features::FrameInstrument& frame_instrument,
                                                                   const bars::BarType& bars, int64_t now) {
  const StrategyInstanceHeader& header = instance.header;
  const bool trading = header.state[0] == 1;
  if (trading && (!header.params || !(header.params->size > 0)))
    return std::unexpected(core_error(StrategyCoreError::Kind::MissingStrategyParams));
  CoreInstance ci;
  bool arm_request = false, arm_blocked = false;
  if (trading) {
    auto owner = backend.register_owner(header.name, header.state[3]);
    if (!owner) {
      StrategyCoreError e = core_error(StrategyCoreError::Kind::Backend);
      e.backend = owner.error();
      return std::unexpected(e);
    }
    ci.orders.owner_slot = *owner;
    ci.orders.has_owner = true;
    ci.orders.params = header.params;
    ci.orders.guards = order_guards_from_params(*header.params, instrument.qty_exp);
    if (header.state[2] == 1) {
      arm_request = true;
      if (auto it = core.instruments.find(instrument.id); it != core.instruments.end())
        arm_blocked = other_active(core, it->second, 0);
    }
  }
  // The id is taken now and stays used up when a later step fails.
  ci.id = core.next_id++;
  std::optional<OrderSideView> view;
  if (!core.instruments.count(instrument.id)) {
    auto v = backend.order_state(instrument.id);
    if (!v) {
      StrategyCoreError e = core_error(StrategyCoreError::Kind::Backend);
      e.backend = v.error();
      return std::unexpected(e);
    }
    view = std::move(*v);
  }
  core.shared = &backend.shared_state();
  auto [it, fresh] = core.instruments.try_emplace(instrument.id);
  CoreInstrument& inst = it->second;
  if (fresh) {
    inst.order_view = std::move(*view);
    inst.instrument = instrument;
    inst.frame = features::frame_new(frame_instrument, features::FrameSettings{}, now, false, 0, 0, 0);
    inst.event_hook = core.event_hook;
  }
  auto row = features::frame_add_series(*inst.frame, bars);
  if (!row) {
    // A full frame table refuses any new series; below it only a bar type the
    // series cannot be built for fails.
    StrategyCoreError e = core_error(StrategyCoreError::Kind::Features);
    const bool full = inst.frame->series.size() >= features::kMaxFrameSeries;
    e.features.kind = full ? FeatureError::Kind::TooManyFrames : FeatureError::Kind::Bars;
    e.features.bars.kind = BarsError::Kind::InvalidSpec;
    return std::unexpected(e);
  }
  ci.instrument = instrument.id;
  ci.name = header.name;
  ci.plan = std::move(instance.header.plan);
  // The script's data requests bound to the instrument's shared state: equal
  // features and price queries of the instrument's instances share one entry.
  ci.armed.frame_row = *row;
  for (const features::FeatureSpec& spec : ci.plan.features)
    ci.armed.feature_slots.push_back(features::feature_slot_intern(*inst.frame, inst.slots, spec));
  for (const PriceQueryPlan& q : ci.plan.price_queries)
    ci.armed.price_queries.push_back(bind_price_query(inst, q, *row));
  for (SeqPlan s : ci.plan.seqs) ci.armed.seqs.push_back(bind_sequence(s, *row));
  // An absorption handler listens to the instrument's detector of its quiet time.
  for (const HandlerPlan& h : ci.plan.handlers)
    ci.handler_detectors.push_back(
        h.event == wasm::EventKind::Absorption
            ? std::optional(features::absorption_detector_add(inst.frame->detectors, std::max<uint32_t>(h.quiet_ms, 1)))
            : std::nullopt);
  // Plot series are capped: a script may declare far more plots than any chart draws.
  ci.outputs.plots.resize(std::min<size_t>(ci.plan.plots.size(), kMaxPlotSeries));
  ci.script = std::move(instance.script);
  if (core.instances_fixed) {
    // Closed bars keep only the stored sections some instance of the series reads.
    features::FrameSeries& series = inst.frame->series[*row];
    const uint8_t read = inst.frame->settings.section_mask & ci.script->data_needs().frame_groups;
    series.section_mask = fresh ? read : uint8_t(series.section_mask | read);
  }
  ci.orders.state = InstanceRunState::Running;
  ci.view.short_name = short_name_of(ci.name);
  ci.view.instance_id = ci.id;
  ci.view.instrument_id = instrument.id;
  ci.view.price_scale = instrument.price_exp > 0 ? std::pow(10.0, double(instrument.price_exp)) : 1.0;
  ci.view.plot_descriptions = std::make_shared<const std::vector<PlotPlan>>(ci.plan.plots);
  ci.view.watch_declarations = std::make_shared<const std::vector<ShortName>>(ci.plan.watches);
  ci.view.levels = ci.plan.levels;
  ci.view.shades = ci.plan.shades;
  const uint32_t id = ci.id;
  CoreInstance& added = core.instances.insert_or_assign(id, std::move(ci)).first->second;
  added.view.outputs = &added.outputs;  // map nodes do not move
  inst.ids.push_back(id);
  if (!added.plan.timers.empty()) inst.timer_instances++;
  // Decided before the instrument's first record and never turned on later.
  inst.book_unread = core.instances_fixed && (fresh || inst.book_unread) && reads_no_book(added);
  features::SessionState& session = inst.frame->session;
  session.profile_unread =
      core.instances_fixed && (fresh || session.profile_unread) && reads_no_session_profile(added) ? 1 : 0;

  // Init, then the history, then the arming asked for.
  instance_view_set_status(added.view, StrategyState{StrategyStateKind::LoadingHistory}, {});
  strat_core_run_update(added, inst, ScriptUpdate{0}, 0, 0, now);
  constexpr const char* kNoHistory =
      "no history: this instrument is already live (a later instance on a warm instrument starts from now)";
  const bool faulted_in_init = bool(added.fault);
  if (faulted_in_init) {
    // Registered and faulted; the history step below still runs: the instrument's
    // shared state is warmed up through it (its handlers no longer run), and later
    // instances start from now as on any warm instrument.
    added.orders.state = InstanceRunState::Faulted;
    added.fault_unhandled = false;
    instance_view_set_status(added.view, StrategyState{StrategyStateKind::Faulted, 0, {}, added.fault->line},
                             added.fault->message);
  }
  // Once warmed, an instrument is never replayed again, also when every instance on it
  // was removed meanwhile: its live state already holds those trades.
  if (inst.warm) {
    strat_log_append(added.outputs, kNoHistory);
  } else {
    strat_warm_up_from_log(core, id, backend.trade_log().get(), header.history_days, header.history_bar_cap);
  }
  inst.warm = true;
  if (faulted_in_init) return id;
  if (added.fault) {
    added.orders.state = InstanceRunState::Faulted;
    added.fault_unhandled = false;
  } else if (arm_request) {
    if (arm_blocked || !strat_core_arm(core, id))
      strat_log_append(added.outputs, "not armed: another strategy is already armed on this instrument");
  }
  strat_core_refresh_status(added);
  return id;
}

// Gives the instrument back in the backend's shared state once the instance is no longer armed.
static void release_instrument(StrategyBackend& backend, const CoreInstance& inst) {
  if (armed_family(inst.orders.state) || !inst.orders.has_owner) return;
  BackendSharedState& shared = backend.shared_state();
  std::unique_lock lock(shared.lock);
  auto it = shared.armed.find(inst.instrument);
  if (it != shared.armed.end() && it->second == inst.orders.owner_slot) shared.armed.erase(it);
}

void strat_core_refresh_status(CoreInstance& inst) {
  const std::string* fault = inst.fault ? &inst.fault->message : nullptr;
  strat_instance_refresh_status(inst.view, uint8_t(inst.orders.state), inst.orders.has_owner, fault);
}

std::expected<void, StrategyCoreError> strat_core_arm(StrategyCore& core, uint32_t id) {
  auto it = core.instances.find(id);
  if (it == core.instances.end()) {
    StrategyCoreError e = core_error(StrategyCoreError::Kind::UnknownInstance);
    e.instance = id;
    return std::unexpected(e);
  }
  for (uint32_t other : core.instruments[it->second.instrument].ids)
    if (other != id && core.instances.count(other) && armed_family(core.instances[other].orders.state))
      return std::unexpected(core_error(StrategyCoreError::Kind::InstrumentBusy));
  CoreInstance& inst = it->second;
  // Armed already, faulted or stopped: arming changes nothing.
  const InstanceRunState st = inst.orders.state;
  if (st == InstanceRunState::Armed || st == InstanceRunState::Faulted || st == InstanceRunState::Stopped) {
    strat_core_refresh_status(inst);
    return {};
  }
  if (core.shared && inst.orders.has_owner) {
    // Another core trading through the same backend may hold the instrument.
    std::unique_lock lock(core.shared->lock);
    auto [held, fresh] = core.shared->armed.try_emplace(inst.instrument, inst.orders.owner_slot);
    if (!fresh && held->second != inst.orders.owner_slot)
      return std::unexpected(core_error(StrategyCoreError::Kind::InstrumentBusy));
  }
  inst.orders.state = InstanceRunState::Armed;
  strat_core_refresh_status(inst);
  return {};
}

namespace {

// Puts the drawings an update settled into the frame's zone table, so that a
// trade touching them or a bar crossing them ends them and runs `touch`.
void watch_drawings(CoreInstance& inst, CoreInstrument& ci) {
  auto& zones = inst.outputs.zones;
  for (uint64_t serial : inst.outputs.settled_drawings) {
    auto it = std::find_if(zones.rbegin(), zones.rend(), [&](const ZoneEntry& z) { return z.serial == serial; });
    if (it == zones.rend() || it->ended) continue;
    const auto& decls = it->kind ? inst.plan.rays : inst.plan.zones;
    const DrawingPlan d = it->number < decls.size() ? decls[it->number] : DrawingPlan{};
    if (d.until_kind == 3) continue;  // forever: nothing ends it
    features::Zone z;
    z.until = features::ZoneUntil(std::min<uint32_t>(d.until_kind, 4));
    z.bars_left = int32_t(std::min<uint32_t>(d.until_value, INT32_MAX));
    z.low = int64_t(it->low);
    z.high = int64_t(it->high);
    z.tag = int64_t((uint64_t(inst.id) << 32) | it->number);
    z.tag2 = it->label;
    z.tag3 = it->number;
    z.series = inst.armed.frame_row;
    features::zone_add(ci.frame->zones, z, ci.frame->update_counter);
  }
  inst.outputs.settled_drawings.clear();
}

// A drawing of `inst` ended: touch values, and the view's item ends.
std::array<double, 32> touch_values(CoreInstance& inst, const features::ZoneRecord& r, const CoreInstrument& ci) {
  const OrderInstrument& in = ci.instrument;
  auto price = [&](int64_t steps) { return double(steps) * double(in.tick_units) / pow10(in.price_exp); };
  std::array<double, 32> v{};
  v[0] = double(r.tag3);
  v[1] = r.kind == 0 ? 1 : 2;
  v[2] = price(r.low);
  v[3] = price(r.high);
  v[4] = price(r.price);
  v[5] = double(r.time);
  const auto& labels = inst.outputs.labels;
  if (r.tag2 != 0 && r.tag2 <= labels.size()) {
    const std::string& l = labels[r.tag2 - 1];  // stored cut to 200 bytes at a character boundary
    v[6] = double(l.size());
    std::memcpy(&v[7], l.data(), std::min<size_t>(l.size(), 200));
  }
  for (ZoneEntry& z : inst.outputs.zones)
    if (!z.ended && z.number == r.tag3 && z.low == double(r.low) && z.high == double(r.high)) {
      z.ended = true;
      z.end_key = strat_update_key(ci, inst, ScriptUpdate{0}, 0);
      z.state = r.kind == 0 ? 1 : 2;
      inst.outputs.changes++;
      break;
    }
  return v;
}

// What the script reads of its own position and orders: its round trips'
// results, its last fill (NaN before the first; time in ms since 1970 like
// the bar times), position size, average entry and open profit, working
// quantity, and whether it is armed.
void fill_account_values(const CoreInstance& inst, const CoreInstrument& ci, UpdateContext& ctx) {
  const StrategyBook& b = inst.orders.book;
  const OrderInstrument& in = ci.instrument;
  const double qs = pow10(in.qty_exp);
  double* v = ctx.value_block;
  std::fill(v, v + 16, 0.0);
  v[0] = double(b.results.profit) / 1e6;
  v[1] = b.results.trades;
  v[2] = b.results.wins;
  v[3] = b.results.losses;
  v[4] = v[5] = v[7] = NAN;
  if (b.last_fill.side != 0) {
    v[4] = double(b.last_fill.price) * double(in.tick_units) / pow10(in.price_exp);
    v[5] = double(b.last_fill.qty) / qs;
    v[6] = b.last_fill.side == 1 ? 1.0 : 0.0;
    v[7] = double(b.last_fill.time / 1'000'000);
  }
  v[8] = double(b.position) / qs;
  v[9] =
      b.position == 0 ? NAN : double(int64_t(b.cost_basis / b.position)) * double(in.tick_units) / pow10(in.price_exp);
  v[10] = double(open_money(b, in)) / 1e6;
  int64_t working = 0;
  for (const auto& [id, w] : b.working_entry_orders) {
    const int64_t left = std::max<int64_t>(w.qty - w.filled, 0);
    working += w.side == oms::Side::Sell ? -left : left;
  }
  v[12] = double(working) / qs;
  ctx.value16 = inst.orders.state == InstanceRunState::Armed ? 1.0 : 0.0;
  ctx.value17 = v[12];
}

}  // namespace

OutputKey strat_update_key(const CoreInstrument& ci, const CoreInstance& inst, const ScriptUpdate& update,
                           uint64_t column) {
  if (!ci.frame || inst.armed.frame_row >= ci.frame->series.size()) return OutputKey{INT64_MIN};
  const features::FrameSeries& s = ci.frame->series[inst.armed.frame_row];
  const size_t bars = s.series.bars.size();
  const uint64_t bar = update.kind == 1 ? column : (bars > 0 ? bars - 1 : 0);
  if (bar >= bars) return OutputKey{INT64_MIN};
  return OutputKey{s.series.bars[bar].open_time, bar < s.stats.size() ? s.stats[bar].same_time_bar : uint16_t(0)};
}

void strat_core_run_update(CoreInstance& inst, CoreInstrument& ci, const ScriptUpdate& update, uint64_t column,
                           uint8_t run_kind, int64_t time) {
  if (inst.fault) return;
  const OutputKey key = strat_update_key(ci, inst, update, column);
  const bool bar_run = run_kind >= 1 && run_kind <= 3;
  if (bar_run) {
    for (auto& p : inst.outputs.plots) plot_series_put(p, key, NAN, 0);
    color_series_put(inst.outputs.background, key, 0);
    color_series_put(inst.outputs.candle_colors, key, 0);
    if (run_kind == 1) retract_bar_outputs(inst.outputs, key);
    inst.outputs.changes++;
  }
  inst.scratch.clear();
  UpdateContext ctx;
  ctx.frame = ci.frame.get();
  ctx.slots = &ci.slots;
  ctx.queries = &ci.queries;
  ctx.seq_cache = &ci.seq_cache;
  ctx.armed = &inst.armed;
  ctx.out = &inst.scratch;
  ctx.column = column;
  ctx.time = time;
  ctx.tick_size = ci.instrument.tick_size;
  ctx.last_price = ci.last_price_value;
  ctx.levels = &ci.levels;
  ctx.event_hook = ci.event_hook.get();
  ctx.event_filter = &ci.event_filter;
  fill_account_values(inst, ci, ctx);
  auto r = inst.script->run_update(ctx, update);
  inst.view.now = time;
  auto stats = inst.script->call_statistics();
  inst.updates++;
  inst.last_fuel = stats[1];
  inst.largest_fuel = std::max(inst.largest_fuel, stats[2]);
  if (r) {
    apply_update_outputs(inst.outputs, inst.scratch,
                         OutputApply{&inst.plan, key, run_kind, time, ci.instrument.tick_size}, inst.orders.pending);
    watch_drawings(inst, ci);
  } else {
    inst.fault = r.error();
    inst.fault_unhandled = true;
    ci.fault_pending = true;
    strat_log_append(inst.outputs,
                     "fault: " + (r.error().line ? "line " + std::to_string(r.error().line) + ": " : std::string()) +
                         r.error().message);
  }
  // What the bar's reruns drew provisionally goes once the bar is final, also after a fault.
  if (run_kind == 2 || run_kind == 3) retract_bar_outputs(inst.outputs, key);
  compact_output_text(inst.outputs);
}

void strat_run_event_handlers(CoreInstance& inst, CoreInstrument& ci, wasm::EventKind event,
                              const std::array<double, 32>& values, int64_t time) {
  const auto& subs = inst.script->data_needs().handlers;
  for (size_t p = 0; p < subs.size(); p++)
    if (subs[p] == event && inst.script->handler_passes(uint16_t(p), values))
      strat_core_run_update(inst, ci, ScriptUpdate{2, uint16_t(p), 0, &values}, 0, 4, time);
}

namespace {

CoreInstrument* core_instrument(StrategyCore& core, uint32_t id) {
  if (core.last_instrument && core.last_instrument_id == id) return core.last_instrument;
  auto it = core.instruments.find(id);
  if (it == core.instruments.end()) return nullptr;
  core.last_instrument_id = id;
  core.last_instrument = &it->second;
  return &it->second;
}

void handle_pending_faults(StrategyCore& core, StrategyBackend& backend, CoreInstrument& ci) {
  if (!ci.fault_pending) return;
  ci.fault_pending = false;
  for (uint32_t id : IdsSnapshot(ci.ids)) {
    auto it = core.instances.find(id);
    if (it != core.instances.end() && it->second.fault_unhandled) {
      it->second.fault_unhandled = false;
      strat_stop_instance(it->second, backend, 9, false);
    }
  }
}

// What every record ends with, after its own work: the timers due by its
// time, the on_fault action of a script that faulted meanwhile, and at the end
// of a batch the orders step.
void finish_record(StrategyCore& core, StrategyBackend& backend, CoreInstrument& ci, uint32_t instrument, int64_t time,
                   int64_t order_time, uint8_t flags) {
  // Timers run on record time, so a replay fires them as live did: each on the
  // multiples of its period, once per record however many periods went by.
  // Running an update neither adds nor removes instances: no copy of the ids.
  if (time > 0 && ci.timer_instances != 0)
    for (uint32_t id : ci.ids) {
      auto it = core.instances.find(id);
      if (it == core.instances.end() || it->second.plan.timers.empty()) continue;
      CoreInstance& inst = it->second;
      const std::vector<uint32_t>& periods = inst.plan.timers;
      inst.timer_due.resize(periods.size(), 0);
      for (size_t t = 0; t < periods.size() && !inst.fault; t++) {
        const int64_t period = int64_t(periods[t]) * 1'000'000;
        const bool due = inst.timer_due[t] != 0 && time >= inst.timer_due[t];
        inst.timer_due[t] = (time / period + 1) * period;
        if (due) strat_core_run_update(inst, ci, ScriptUpdate{3, uint16_t(t)}, 0, 4, time);
      }
    }
  // A script that faulted during this record gets its on_fault action now.
  handle_pending_faults(core, backend, ci);
  if (flags & 1) {
    strat_core_place_orders(core, backend, instrument, order_time);
    // The orders step runs scripts too (an open bar's rerun, the order handlers of refusals).
    handle_pending_faults(core, backend, ci);
  }
}

// Whether any handler of the instance listens to the event: its values are built only then.
bool listens(const CoreInstance& inst, wasm::EventKind event) {
  const auto& subs = inst.script->data_needs().handlers;
  return std::find(subs.begin(), subs.end(), event) != subs.end();
}

}  // namespace

void strat_core_process_update(StrategyCore& core, StrategyBackend& backend, const CoreRecord& r) {
  CoreInstrument* found = core_instrument(core, r.instrument);
  if (!found) return;
  CoreInstrument& ci = *found;
  if (r.kind == 1) {
    ci.instrument.last_price = r.price;
    ci.last_price_value = double(r.price) * double(ci.instrument.tick_units) / pow10(ci.instrument.price_exp);
  } else if (r.kind >= 9 && r.kind <= 15) {
    const IdsSnapshot ids(ci.ids);
    for (uint32_t id : ids) {
      auto it = core.instances.find(id);
      if (it == core.instances.end() || !it->second.orders.has_owner || it->second.orders.owner_slot != r.owner)
        continue;
      CoreInstance& inst = it->second;
      OrderEventRecord ev{r.kind, r.order_id, r.client_order_id, r.parent, r.price, r.qty, r.filled,
                          r.fee,  r.side,     r.reason,          r.time};
      OrderEventValues v = book_apply_order_event(inst.orders.book, ev, ci.instrument);
      strat_run_event_handlers(inst, ci, wasm::EventKind::Order, v.order, r.time);
      if (v.fill) strat_run_event_handlers(inst, ci, wasm::EventKind::Fill, *v.fill, r.time);
    }
  } else if (r.kind == 16 || r.kind == 17) {
    const IdsSnapshot ids(ci.ids);
    for (uint32_t id : ids) {
      auto it = core.instances.find(id);
      if (it == core.instances.end() || !it->second.orders.has_owner) continue;
      CoreInstance& inst = it->second;
      if (r.kind == 16) inst.orders.book.day = r.day;
      if (auto line = book_reconcile(inst.orders.book, r.kind == 16 ? r.qty : r.position_after, ci.instrument))
        strat_log_append(inst.outputs, *line);
      if (r.kind == 17) {
        if (armed_family(inst.orders.state)) backend.cancel_all(inst.orders.owner_slot, 1, inst.instrument, false);
        inst.orders.state = InstanceRunState::Running;
        release_instrument(backend, inst);
        strat_core_refresh_status(inst);
      }
    }
  }
  if (r.stream && ci.book_unread && features::frame_skip_book_record(*ci.frame, r.stream->kind, r.time, r.flags)) {
    // Nothing on the instrument reads the book: the record moved the frame's clock and counts only.
  } else if (r.stream || (r.kind == 1 && r.qty > 0)) {
    // The stream's own record when there is one; a counted trade made up from the plain one otherwise.
    features::StreamRecord made;
    if (!r.stream) {
      made = features::StreamRecord{};
      made.kind = 1;
      made.time = r.time;
      made.w[1] = r.price;
      made.w[2] = r.qty;
      made.w[3] = INT64_MIN;  // nothing is known of the size resting at the price
      made.side = r.side;
      made.flags = uint8_t(2 | (r.flags & 1));  // a counted trade; bit 0 ends the batch
    }
    const features::StreamRecord& s = r.stream ? *r.stream : made;
    // The instrument's list lends its capacity; a nested call would find it empty and use its own.
    std::vector<features::FrameEvent> events = std::move(ci.frame_events);
    features::frame_feed_record(*ci.frame, s, events);
    for (const features::FrameEvent& e : events) {
      // Kinds no instance acts on (bars updated, book tops, pass-throughs, ...) need no look-ups.
      if (e.kind >= 32 || !((kActedOnEvents >> e.kind) & 1u)) continue;
      const IdsSnapshot ids(ci.ids);
      for (uint32_t id : ids) {
        auto it = core.instances.find(id);
        if (it == core.instances.end()) continue;
        CoreInstance& inst = it->second;
        static constexpr std::array<double, 32> zero{};
        switch (e.kind) {
          case features::kEvBarClosed: {
            if (e.bar.series != inst.armed.frame_row) break;
            const ScriptUpdate bar{1, e.bar.series, 2};
            const int64_t open = strat_update_key(ci, inst, bar, uint64_t(e.bar.bar)).time;
            strat_core_run_update(inst, ci, bar, uint64_t(e.bar.bar), 2, open);
            strat_run_event_handlers(inst, ci, wasm::EventKind::BarClose, zero, open);
            strat_run_event_handlers(inst, ci, wasm::EventKind::BarOpen, zero, open);
            break;
          }
          case features::kEvTrade:
            if (listens(inst, wasm::EventKind::Trade))
              strat_run_event_handlers(inst, ci, wasm::EventKind::Trade, trade_values(e.trade, ci), e.trade.time);
            break;
          case features::kEvOrderClosed: {
            const auto kind = e.order.distinct_prices < 2 ? wasm::EventKind::MarketOrder : wasm::EventKind::Sweep;
            if (listens(inst, kind))
              strat_run_event_handlers(inst, ci, kind, aggressor_values(e.order, ci), e.order.last_time);
            break;
          }
          case features::kEvSessionStarted:
            strat_run_event_handlers(inst, ci, wasm::EventKind::SessionStart, zero, e.session.start);
            break;
          case features::kEvSessionEnded:
            strat_run_event_handlers(inst, ci, wasm::EventKind::SessionEnd, zero, strat_session_end_time(ci));
            break;
          case features::kEvLevel:
            if (listens(inst, wasm::EventKind::Book))
              strat_run_event_handlers(inst, ci, wasm::EventKind::Book, book_values(e.level, ci), e.level.time);
            break;
          case features::kEvIceberg:
            if (listens(inst, wasm::EventKind::Iceberg))
              strat_run_event_handlers(inst, ci, wasm::EventKind::Iceberg, iceberg_values(e.iceberg, ci),
                                       e.iceberg.time);
            break;
          case features::kEvZoneEnded:
            // Only the instance that drew it.
            if (uint32_t(uint64_t(e.zone.tag) >> 32) == inst.id && listens(inst, wasm::EventKind::Touch)) {
              const auto values = touch_values(inst, e.zone, ci);
              strat_run_event_handlers(inst, ci, wasm::EventKind::Touch, values, e.zone.time);
            }
            break;
          case features::kEvAbsorption: {
            // Only the handlers listening to the detector that made the record.
            if (!listens(inst, wasm::EventKind::Absorption)) break;
            const auto values = absorption_values(e.absorption, ci);
            const auto& subs = inst.script->data_needs().handlers;
            for (size_t p = 0; p < subs.size() && p < inst.handler_detectors.size(); p++)
              if (subs[p] == wasm::EventKind::Absorption && inst.handler_detectors[p] == e.absorption.detector &&
                  inst.script->handler_passes(uint16_t(p), values))
                strat_core_run_update(inst, ci, ScriptUpdate{2, uint16_t(p), 0, &values}, 0, 4, e.absorption.time);
            break;
          }
          default:
            break;
        }
      }
    }
    ci.frame_events = std::move(events);
  }
  finish_record(core, backend, ci, r.instrument, r.time, r.order_time, r.flags);
}

bool strat_core_skip_book_record(StrategyCore& core, StrategyBackend& backend, uint32_t instrument, uint8_t kind,
                                 int64_t time, int64_t order_time, uint8_t flags) {
  CoreInstrument* found = core_instrument(core, instrument);
  if (!found) return true;
  CoreInstrument& ci = *found;
  if (!ci.book_unread || !features::frame_skip_book_record(*ci.frame, kind, time, flags)) return false;
  finish_record(core, backend, ci, instrument, time, order_time, flags);
  return true;
}

namespace {

// The `order` handlers of a refused item run at once, after the lines the orders
// step has written so far, so the output log reads in the order things happened.
class RefusalHandlers final : public RefusalSink {
 public:
  RefusalHandlers(CoreInstance& inst, CoreInstrument& ci) : inst_(inst), ci_(ci) {}
  void refused(const OrderRefusal& f) override {
    flush_log();
    std::array<double, 32> v{};
    v[0] = 2;
    v[1] = double(f.client_order_id);
    v[2] = f.reason;
    v[7] = double(f.time);
    strat_run_event_handlers(inst_, ci_, wasm::EventKind::Order, v, f.time);
  }
  void flush_log() {
    std::vector<std::string>& log = inst_.orders.log;
    for (const std::string& line : log) strat_log_append(inst_.outputs, line);
    log.clear();
  }

 private:
  CoreInstance& inst_;
  CoreInstrument& ci_;
};

}  // namespace

void strat_core_place_orders(StrategyCore& core, StrategyBackend& backend, uint32_t instrument, int64_t t) {
  CoreInstrument* found = core_instrument(core, instrument);
  if (!found) return;
  CoreInstrument& ci = *found;
  // Most batch ends find nothing to do: no request, refusal or log line waits,
  // no daily loss limit is watched (an armed instance with one checks it) and the
  // script does not update its open bar on every batch.
  if (ci.ids.size() == 1) {
    auto it = core.instances.find(ci.ids.front());
    if (it == core.instances.end() || it->second.instrument != instrument) return;
    const OrderInstance& o = it->second.orders;
    const bool loss_watched = o.state == InstanceRunState::Armed && o.guards && o.guards->max_loss_today > 0;
    if (o.pending.empty() && o.log.empty() && o.refusals.empty() && !loss_watched && !it->second.plan.rerun_open_bar)
      return;
  }
  const IdsSnapshot ids(ci.ids);
  for (uint32_t id : ids) {
    auto it = core.instances.find(id);
    if (it == core.instances.end() || it->second.instrument != instrument) continue;
    bool another = false;
    for (uint32_t other : ids)
      if (other != id && core.instances.count(other) && armed_family(core.instances[other].orders.state))
        another = true;
    CoreInstance& inst = it->second;
    if (inst.plan.rerun_open_bar) {
      // The open bar's body again, with what the batch changed in it.
      size_t bars = 0;
      if (ci.frame && inst.armed.frame_row < ci.frame->series.size())
        bars = ci.frame->series[inst.armed.frame_row].series.bars.size();
      strat_core_run_update(inst, ci, ScriptUpdate{1, inst.armed.frame_row, 1}, bars > 0 ? bars - 1 : 0, 1, t);
    }
    const InstanceRunState before = inst.orders.state;
    RefusalHandlers handlers(inst, ci);
    inst.orders.refusal_sink = &handlers;
    place_orders(inst.orders, ci.instrument, backend, t, core.live, another);
    inst.orders.refusal_sink = nullptr;
    // A pause for rejects or the daily loss shows in the status at once.
    if (inst.orders.state != before) strat_core_refresh_status(inst);
    handlers.flush_log();
    for (const OrderRefusal& f : inst.orders.refusals) handlers.refused(f);
    inst.orders.refusals.clear();
  }
}

namespace {

// Feeds one recorded trade and runs the instance's bar body on every bar of its
// frame that the trade closes, at the bar's open time as a live close runs it;
// whether the bar cap was reached once all of the trade's closes have run.
bool warm_feed(CoreInstance& inst, CoreInstrument& ci, const flow::TapeRow& t, uint32_t bar_cap, uint32_t& fed) {
  features::FeatureFrame& f = *ci.frame;
  const size_t seen = f.pending.size();
  features::frame_feed_recorded_trade(f, t);
  ci.instrument.last_price = t.price;
  ci.last_price_value = double(t.price) * double(ci.instrument.tick_units) / pow10(ci.instrument.price_exp);
  for (size_t k = seen; k < f.pending.size(); k++) {
    const features::FrameEvent& e = f.pending[k];
    if (e.kind != features::kEvBarClosed || e.bar.series != inst.armed.frame_row) continue;
    const ScriptUpdate bar{1, e.bar.series, 3};
    const int64_t open = strat_update_key(ci, inst, bar, uint64_t(e.bar.bar)).time;
    strat_core_run_update(inst, ci, bar, uint64_t(e.bar.bar), 3, open);
    fed++;
  }
  return uint32_t(bar_cap - 1) < fed;
}

// `kept` order requests were pending before the replay: those the replayed bars
// asked for are dropped, as history never trades.
void warm_finish(CoreInstance& inst, CoreInstrument& ci, size_t kept) {
  strat_core_run_update(inst, ci, ScriptUpdate{5}, 0, 3, 0);
  if (inst.orders.pending.size() > kept) inst.orders.pending.resize(kept);
  // The replay's bar closes have run; they are not handed to the instances again live.
  ci.frame->pending.clear();
  ci.frame->pending_read = 0;
}

}  // namespace

uint32_t strat_warm_up(StrategyCore& core, uint32_t id, std::span<const flow::TapeRow> trades, uint32_t bar_cap) {
  auto it = core.instances.find(id);
  if (it == core.instances.end()) return 0;
  CoreInstance& inst = it->second;
  CoreInstrument& ci = core.instruments.at(inst.instrument);
  uint32_t fed = 0;
  const size_t kept = inst.orders.pending.size();
  for (const flow::TapeRow& t : trades)
    if (warm_feed(inst, ci, t, bar_cap, fed)) break;
  warm_finish(inst, ci, kept);
  return fed;
}

uint32_t strat_warm_up_from_log(StrategyCore& core, uint32_t id, const TradeLogCatalogue* catalogue, uint32_t day_count,
                                uint32_t bar_cap) {
  auto it = core.instances.find(id);
  if (it == core.instances.end() || !catalogue) return 0;
  CoreInstance& inst = it->second;
  CoreInstrument& ci = core.instruments.at(inst.instrument);
  auto days = trade_log_days(*catalogue, inst.instrument, day_count);
  if (!days) return 0;
  uint32_t fed = 0;
  const size_t kept = inst.orders.pending.size();
  bool capped = false;
  std::vector<flow::TapeRow> chunk;
  chunk.reserve(kWarmUpChunk);
  for (size_t d = 0; d < days->keys.size() && !capped; d++) {
    std::shared_ptr<const DayLog> day = trade_log_day(*days->map, days->keys[d]);
    if (!day) continue;
    for (uint64_t row = 0; !capped;) {
      const size_t n = day_log_read(*day, row, kWarmUpChunk, chunk);
      if (n == 0) break;
      for (size_t i = 0; i < n && !capped; i++) capped = warm_feed(inst, ci, chunk[i], bar_cap, fed);
      row += n;
    }
  }
  warm_finish(inst, ci, kept);
  return fed;
}

std::vector<oms::OmsMessage> strat_exit_orders(const CoreInstance& inst) {
  std::vector<oms::OmsMessage> out;
  const int64_t p = inst.orders.book.position;
  // Flat: nothing to close; the owner-wide cancel that follows takes the working orders.
  if (p == 0) return out;
  for (const auto& [id, e] : inst.orders.book.working_entry_orders) out.push_back(oms::MsgCancel{id});
  {
    oms::OrderRequest r;
    r.qty = p < 0 ? (p == INT64_MIN ? INT64_MAX : -p) : p;
    r.instrument_id = inst.instrument;
    r.order_type = oms::OrderType::Market;
    r.time_in_force = oms::TimeInForce(2);
    r.side = p < 0 ? oms::Side::Buy : oms::Side::Sell;
    out.push_back(oms::MsgNew{r});
  }
  return out;
}

void strat_stop_instance(CoreInstance& inst, StrategyBackend& backend, uint8_t reason, bool close) {
  OrderInstance& o = inst.orders;
  const bool active = armed_family(o.state);
  if (active && o.has_owner) {
    const bool stop_reason = reason == 7 || reason == 11 || reason == 12 || reason == 13;
    const OnFault mode = o.params ? o.params->on_fault : OnFault::KeepProtection;
    if (close || (!stop_reason && mode == OnFault::Exit)) {
      // A flat instance has nothing to close: no order id is used up, only the cancel goes out.
      if (o.book.position != 0) {
        o.sequence++;
        uint64_t coid = client_order_id(o.owner_slot, 0, o.sequence);
        for (const oms::OmsMessage& m : strat_exit_orders(inst)) backend.submit(m, coid, 0);
      }
      backend.cancel_all(o.owner_slot, 1, inst.instrument, true);
    } else {
      backend.cancel_all(o.owner_slot, 1, inst.instrument, !stop_reason && mode == OnFault::CancelAll);
    }
  }
  switch (reason) {
    case 7:
    case 12:
      o.state = InstanceRunState::Stopped;
      break;
    case 9:
      o.state = InstanceRunState::Faulted;
      break;
    case 13:
      o.state = InstanceRunState::PausedLossLimit;
      break;
    default:
      o.state = InstanceRunState::Running;
      break;
  }
  release_instrument(backend, inst);
  strat_core_refresh_status(inst);
}

void strat_stop_all(StrategyCore& core, StrategyBackend& backend, bool close) {
  for (auto& [id, inst] : core.instances)
    if (armed_family(inst.orders.state)) strat_stop_instance(inst, backend, 11, close);
}

void strat_core_remove_instance(StrategyCore& core, StrategyBackend& backend, uint32_t id) {
  auto it = core.instances.find(id);
  if (it == core.instances.end()) return;
  CoreInstance inst = std::move(it->second);
  core.instances.erase(it);
  if (auto ii = core.instruments.find(inst.instrument); ii != core.instruments.end()) {
    std::erase(ii->second.ids, id);
    if (!inst.plan.timers.empty() && ii->second.timer_instances > 0) ii->second.timer_instances--;
  }
  if (armed_family(inst.orders.state) && inst.orders.has_owner)
    backend.cancel_all(inst.orders.owner_slot, 1, inst.instrument, false);
  inst.orders.state = InstanceRunState::Stopped;
  release_instrument(backend, inst);
}

void set_event_hook(StrategyCore& core, std::shared_ptr<EventHook> hook) {
  for (auto& [id, ci] : core.instruments) ci.event_hook = hook;
  core.event_hook = std::move(hook);
}

const InstanceOutputs* strat_core_instance_outputs(const StrategyCore& core, uint32_t id) {
  auto it = core.instances.find(id);
  return it == core.instances.end() ? nullptr : &it->second.outputs;
}

int64_t strat_session_end_time(const CoreInstrument& ci) {
  if (!ci.frame || ci.frame->series.empty() || ci.frame->series[0].series.bars.empty()) return INT64_MIN;
  return ci.frame->series[0].series.bars.front().open_time;
}

}  // namespace qx::strat
