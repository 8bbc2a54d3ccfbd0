// The symbol switch and the feed upkeep on the App.
#include <algorithm>

#include "app/accounts/feeds_app.hpp"
#include "app/accounts/switch_trace.hpp"
#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/commands/app_commands.hpp"
#include "app/commands/commands.hpp"
#include "app/connection/binance_check.hpp"
#include "app/connection/venue_checks.hpp"
#include "app/panels/hosted_panel.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/load_indicators.hpp"
#include "app/panels/panel_config.hpp"
#include "app/panels/panels.hpp"
#include "app/start/clock.hpp"
#include "app/start/starter_layout.hpp"
#include "app/symbols/builtin.hpp"
#include "app/trading/trade_desk.hpp"
#include "engine/api/engine_api.hpp"
#include "feed/binanceus/backfill.hpp"
#include "feed/limiter.hpp"
#include "feed_schwab/state.hpp"
#include "sdk/host/host.hpp"
#include "shell/layout_json.hpp"

namespace qx::app {

namespace {

using shell::InstrumentRef;

bool holds(const std::vector<InstrumentRef>& list, const InstrumentRef& r) {
  return std::find(list.begin(), list.end(), r) != list.end();
}

// The running engine serves the instrument and does not hold it back as an idle extra.
bool serves(const App& app, const InstrumentRef& r) {
  const ConnectedEngine* live = app.connection ? app.connection->live.get() : nullptr;
  return live && holds(live->instruments, r) && !holds(live->held_back, r);
}

std::vector<engine::FeedStatsRow> feed_rows(App& app) {
  const ConnectedEngine* live = app.connection ? app.connection->live.get() : nullptr;
  if (!live || !live->api) return {};
  return live->api->read_engine_stats().feeds;
}

// The given panel when the layout holds it, else the focused one.
std::optional<uint64_t> held_panel(const App& app, std::optional<uint64_t> target) {
  if (target && shell::layout_find_panel(app.layout, *target)) return target;
  if (app.focused_panel && shell::layout_find_panel(app.layout, *app.focused_panel)) return app.focused_panel;
  return std::nullopt;
}

void toast(App& app, std::string text) {
  push_toast(app.toasts, std::move(text), clock_now_ns());
}

}  // namespace

FeedsState& feeds_state(App& app) {
  if (!app.feeds) app.feeds = std::make_shared<FeedsState>();
  return *app.feeds;
}

std::optional<uint64_t> venue_feed_progress(App& app, std::string_view venue) {
  for (const auto& row : feed_rows(app))
    if (core::venue_name(core::VenueCode(row.venue)) == venue) return row.words[1];  // events out
  return std::nullopt;
}

void refresh_wanted_instruments(App& app) {
  if (!app.connection) return;
  FeedsState& fs = feeds_state(app);
  app.connection->held_back =
      idle_instruments(fs.recency, app.layout.instruments, collect_used_slots(app.layout, fs.pending, fs.loads));
}

// A slot that changed hands still carries the old instrument's prices; left in place they
// would be read as the new instrument's (a DOM sized or a practice feed started at a
// price of another market).
void forget_slot_data(App& app, uint32_t slot) {
  if (app.connection) app.connection->live_prices.erase(slot);
  if (app.trade) {
    app.trade->last_price.erase(slot);
    app.trade->price_ranges.erase(slot);
    std::erase_if(app.trade->auto_rows_done, [&](const std::pair<uint64_t, uint32_t>& d) { return d.second == slot; });
  }
}

void resolve_panel_instrument(App& app, std::optional<uint64_t> target, const InstrumentRef& ref) {
  if (!venue_available(core::venue_name(ref.venue))) {
    toast(app, venue_unavailable_text(venue_display_name(ref.venue)));
    return;
  }
  std::optional<uint64_t> panel = held_panel(app, target);
  if (!panel) {
    const auto all = shell::layout_all_panel_ids(app.layout);
    if (all.empty()) return;
    panel = all.front();
  }
  sync_panels_into_layout(app.panels, app.layout);
  FeedsState& fs = feeds_state(app);
  const auto used = collect_used_slots(app.layout, fs.pending, fs.loads);
  std::optional<uint32_t> reused;
  const uint32_t slot = choose_switch_slot(app.layout, fs.recency, used, ref, reused);
  if (reused) forget_slot_data(app, *reused);
  app.apply_workspace_layout(app.layout);
  set_pending_start(fs.pending, *panel, slot, clock_now_ns() + kPendingStartNs);
  toast(app, switching_toast(ref));
}

std::optional<std::string> switch_panel_symbol(App& app, std::optional<uint64_t> panel, std::string_view venue,
                                               std::string_view symbol) {
  const auto target = switch_target(venue, symbol);
  if (!target) {
    toast(app, target.error());
    return target.error();
  }
  const InstrumentRef ref = *target;
  const std::string name(core::venue_name(ref.venue));
  const std::string sym(ref.symbol.view());
  drop_unlisted_symbol(name, sym);
  const int64_t now = clock_now_ns();
  FeedsState& fs = feeds_state(app);
  if (const auto t = held_panel(app, panel)) {
    const shell::DockPanel* tp = shell::layout_find_panel(app.layout, *t);
    for (const shell::DockPanel* p : shell::layout_all_panels(app.layout)) {
      if (p->kind != "chart" || !(p->id == *t || (tp->link && p->link == tp->link))) continue;
      fs.loads[p->id] = ChartLoadState{now, 0, ref};
      fs.statuses.erase(p->id);
    }
  }
  recency_note(fs.recency, ref);
  refresh_wanted_instruments(app);
  const uint32_t k = table_slot(app.layout.instruments, ref);
  if (k != 0 && serves(app, ref)) {
    switch_trace_begin(name, sym, true, now);
    select_panel_instrument(app, panel, k);
    switch_trace_arrival(name, sym, venue_feed_progress(app, name).value_or(0), now);
  } else {
    switch_trace_begin(name, sym, false, now);
    resolve_panel_instrument(app, panel, ref);
  }
  refresh_wanted_instruments(app);
  return std::nullopt;
}

void add_feed_to_panel_symbol(App& app, std::optional<uint64_t> panel, bool book, bool trades, bool compare) {
  // The panel last worked in counts even when it has been closed since: it then has no
  // symbol, and the user is asked to pick a panel rather than handed another one.
  std::optional<uint64_t> p = panel && shell::layout_find_panel(app.layout, *panel) ? panel : app.focused_panel;
  if (!p) {
    const auto all = shell::layout_all_panel_ids(app.layout);
    if (all.empty()) return;  // no panel at all: nothing to add a feed to
    p = all.front();
  }
  const auto k = shell::layout_panel_instrument(app.layout, *p);
  if (!k) {
    toast(app, "Pick a DOM, tape or chart first: feeds are added to its symbol.");
    return;
  }
  InstrumentRef ref;
  if (*k >= 1 && *k <= app.layout.instruments.size()) ref = app.layout.instruments[*k - 1];
  feeds_state(app).add_dialog = feed_add_dialog_for(*p, ref, book, trades, compare);
}

FeedChange apply_panel_feed_change(App& app, const FeedAddDialog& request) {
  sync_panels_into_layout(app.panels, app.layout);
  shell::DockLayout next = app.layout;
  FeedChange c = plan_panel_feed_change(next, request);
  if (!c.done) return c;
  if (c.new_instrument) {
    app.apply_workspace_layout(std::move(next));  // the connection starts the new instrument
    return c;
  }
  // Every open panel takes its new configuration before the layout does: one that refuses
  // it ends the change with its reason, the panels that took theirs get the old ones back,
  // and nothing is added.
  std::vector<std::pair<sdk::PanelHost*, uint64_t>> taken;
  for (const auto& [id, config] : c.edited) {
    const shell::DockPanel* p = shell::layout_find_panel(next, id);
    auto it = app.panels.find(id);
    if (!p || it == app.panels.end() || !it->second.host || it->second.kind != p->kind) continue;
    if (auto ok = sdk::panel_host_sync(*it->second.host, panel_config_from_layout(next, *p)); !ok) {
      for (const auto& [host, back] : taken)
        if (const shell::DockPanel* was = shell::layout_find_panel(app.layout, back))
          (void)sdk::panel_host_sync(*host, panel_config_from_layout(app.layout, *was));
      FeedChange refused;
      refused.text = sdk::panel_error_text(ok.error());
      return refused;
    }
    it->second.needs_paint = true;
    taken.emplace_back(it->second.host.get(), id);
  }
  app.layout = std::move(next);
  // A panel not built yet is built from the layout.
  for (const auto& [id, config] : c.edited)
    if (std::none_of(taken.begin(), taken.end(), [&](const auto& t) { return t.second == id; })) app.refresh_panel(id);
  app.note_layout_changed();
  return c;
}

namespace {

void pending_starts(App& app, FeedsState& fs, int64_t now) {
  if (fs.pending.empty()) return;
  const ConnectedEngine* live = app.connection ? app.connection->live.get() : nullptr;
  const auto served = [&](uint32_t slot, const InstrumentRef& r) {
    if (!serves(app, r)) return false;
    return std::any_of(live->engine_instruments.begin(), live->engine_instruments.end(),
                       [&](const core::Instrument& i) { return i.id == slot; });
  };
  const PendingPassResult r = pending_start_pass(fs.pending, app.layout.instruments, served, now);
  for (const auto& p : r.started) {
    const InstrumentRef ref = app.layout.instruments[p.slot - 1];
    select_panel_instrument(app, p.panel, p.slot);
    const std::string name(core::venue_name(ref.venue));
    switch_trace_arrival(name, ref.symbol.view(), venue_feed_progress(app, name).value_or(0), now);
  }
  if (!r.timed_out.empty()) {
    const std::optional<std::string> schwab_error =
        feed_schwab::schwab_status_snapshot(*feed_schwab::force_schwab_state()).error;
    for (const std::string& text :
         start_timeout_toasts(r, app.connection ? app.connection->status : std::nullopt, schwab_error))
      toast(app, text);
  }
}

void switch_log(App& app, int64_t now) {
  init_switch_log_path(app.data_folder);
  if (switch_trace_records().empty()) return;
  SwitchTraceContext ctx;
  ctx.now = now;
  ctx.progress = [&](std::string_view venue) { return venue_feed_progress(app, venue); };
  ctx.busy = [](std::string_view venue) { return feed::venue_activity_busy(venue); };
  for (const std::string& line : switch_trace_pass(ctx)) switch_log_line(line, now / 1'000'000);
}

void auto_pauses(App& app, FeedsState& fs, int64_t now) {
  const ConnectedEngine* live = app.connection ? app.connection->live.get() : nullptr;
  (void)auto_pause_pass(
      fs.pauses, now, app.connection ? std::optional<uint64_t>(app.connection->generation) : std::nullopt,
      venues_in_use(app.layout, fs.pending),
      [&] {
        std::vector<FeedVenueState> out;
        for (const auto& row : feed_rows(app)) out.push_back({row.venue, row.state});
        return out;
      },
      [&](uint64_t i, bool on) {
        return live && live->api &&
               live->api->control_feed(i, on ? engine::FeedCommand::Resume : engine::FeedCommand::Pause).has_value();
      });
}

// A Try again or a sign-in pressed on a chart's load card in the last frame.
void load_request(App& app, FeedsState& fs, int64_t now) {
  ChartControls& cc = chart_controls(app);
  const ChartLoadRequest req = cc.load_request;
  cc.load_request = {};
  if (req.request == kLoadSignIn) run_command(app, "schwab.signin");
  if (req.request == kLoadTryAgain) {
    std::optional<InstrumentRef> ref;
    uint32_t attempt = 0;
    if (auto it = fs.loads.find(req.panel); it != fs.loads.end()) {
      ref = it->second.instrument;
      attempt = it->second.attempt;
    } else if (auto k = shell::layout_panel_instrument(app.layout, req.panel);
               k && *k >= 1 && *k <= app.layout.instruments.size()) {
      ref = app.layout.instruments[*k - 1];
    }
    if (ref) {
      drop_unlisted_symbol(core::venue_name(ref->venue), ref->symbol.view());
      if (app.connection) request_reconnect(*app.connection);
      fs.loads[req.panel] = ChartLoadState{now, attempt + 1, *ref};
      if (uint32_t k = table_slot(app.layout.instruments, *ref))
        set_pending_start(fs.pending, req.panel, k, now + kPendingStartNs);
    }
  }
  if (app.frame_counter >= fs.last_wanted_refresh + 30) {
    fs.last_wanted_refresh = app.frame_counter;
    refresh_wanted_instruments(app);
  }
}

ChartLoadFacts load_facts(App& app, const shell::DockPanel& p, const InstrumentRef& ref, const ChartLoadState* st,
                          const std::vector<engine::FeedStatsRow>& rows, int64_t now) {
  ChartLoadFacts f;
  const std::string name(core::venue_name(ref.venue));
  f.venue = venue_display_name(ref.venue);
  f.symbol = std::string(ref.symbol.view());
  f.allowed = venue_available(name);
  if (auto left = feed::limiter_pause_remaining(name))
    f.retry_after_s = seconds_rounded_up(std::chrono::duration_cast<std::chrono::nanoseconds>(*left).count());
  f.served = serves(app, ref);
  const auto shown_slot = shell::layout_panel_instrument(app.layout, p.id);
  f.shown = shown_slot && *shown_slot == table_slot(app.layout.instruments, ref);
  if (f.served && f.shown)
    if (auto it = app.panels.find(p.id); it != app.panels.end() && it->second.host)
      f.has_data = panel_holds_current_data(*it->second.host);
  f.elapsed_s = st ? double(now - st->start) / 1e9 : 0;
  f.busy = feed::venue_activity_busy(name);
  if (const core::JsonValue* bars = p.settings.is_object() ? core::json_object_get(p.settings, "bars") : nullptr) {
    const std::string text = core::json_to_string(*bars);
    f.tick_chart = text.find("tick") != std::string::npos || text.find("Tick") != std::string::npos;
  }
  if (f.served) {
    std::vector<uint8_t> states;
    for (const auto& row : rows)
      if (row.venue == uint8_t(ref.venue) && row.state != 0) states.push_back(row.state);
    f.feed_class = feed_class_of(states);
  }
  const DataConnection* c = app.connection ? &*app.connection : nullptr;
  const bool enabled = c && c->live_mode;
  const bool limit_status = enabled && c->status && *c->status == kRequestLimitSentence;
  if (symbol_is_unlisted(name, f.symbol))
    f.error_text = f.venue + " does not list " + f.symbol + " (or has stopped trading it)";
  else if (!f.served && enabled && c->status && !limit_status)
    f.error_text = *c->status;
  const auto waiting = feed::venue_activity_counts(name);
  f.limit_kind = chart_limit_kind(waiting[size_t(feed::ActivityKind::WaitingToConnect)],
                                  waiting[size_t(feed::ActivityKind::WaitingForBudget)], !f.served && limit_status);
  return f;
}

// How much trade history the data connection's feeds loaded, for every tick chart
// without a load status; the chart shows it low in its plot. A notice is written again
// only when what it says changes (the frame then neither formats nor copies texts).
void tick_notices(App& app, FeedsState& fs, int64_t now) {
  uint64_t total = 0;
  int64_t oldest = 0;
  if (const ConnectedEngine* live = app.connection ? app.connection->live.get() : nullptr)
    for (const auto& b : live->backfill) {
      if (!b) continue;
      total += b->trades.load(std::memory_order_relaxed);
      const int64_t t = b->oldest.load(std::memory_order_relaxed);
      if (t > 0 && (oldest == 0 || t < oldest)) oldest = t;
    }
  // The notice's minutes change once a minute; the rest only with the history or the chart.
  const int64_t minutes = total > 0 ? std::max<int64_t>((now - oldest) / 60'000'000'000, 1) : 0;
  const uint64_t pass = ++fs.tick_pass;
  shell::layout_collect_panels(app.layout.root, fs.panels_scratch);
  for (const shell::FloatingWindow& w : app.layout.floating) shell::layout_collect_panels(w.root, fs.panels_scratch);
  for (const shell::DockPanel* p : fs.panels_scratch) {
    if (p->kind != "chart" || fs.statuses.count(p->id)) continue;
    // A chart showing resting orders draws no bars, whatever bar type its group has.
    if (const core::JsonValue* t = p->settings.is_object() ? core::json_object_get(p->settings, "chart_type") : nullptr;
        t && t->is_string() && t->s == "resting_orders")
      continue;
    const auto bars = shell::layout_panel_bars(app.layout, p->id);
    if (!bars || bars->kind != shell::BarKind::Tick) continue;
    core::VenueCode venue = core::VenueCode::None;
    if (auto k = shell::layout_panel_instrument(app.layout, p->id); k && *k >= 1 && *k <= app.layout.instruments.size())
      venue = app.layout.instruments[*k - 1].venue;
    TickNotice& n = fs.tick_notices[p->id];
    n.pass = pass;
    const TickNotice::Facts facts{venue, total, minutes, bars->value};
    if (n.facts == facts && app.chart_notices.count(p->id)) continue;
    n.facts = facts;
    const std::string exchange = venue == core::VenueCode::None ? "The exchange" : venue_display_name(venue);
    app.chart_notices[p->id] = tick_history_notice(exchange, total, oldest, now, bars->value);
  }
  fs.panels_scratch.clear();
  for (auto it = fs.tick_notices.begin(); it != fs.tick_notices.end();) {
    if (it->second.pass == pass) {
      ++it;
      continue;
    }
    app.chart_notices.erase(it->first);
    it = fs.tick_notices.erase(it);
  }
}

void chart_load_status_update(App& app, FeedsState& fs, int64_t now) {
  load_request(app, fs, now);
  // The engine's feed figures are asked for only once a chart needs a status.
  std::optional<std::vector<engine::FeedStatsRow>> rows;
  std::map<uint64_t, ChartLoadStatus> next;
  std::vector<uint64_t> ended;
  shell::layout_collect_panels(app.layout.root, fs.panels_scratch);
  for (const shell::FloatingWindow& w : app.layout.floating) shell::layout_collect_panels(w.root, fs.panels_scratch);
  for (const shell::DockPanel* p : fs.panels_scratch) {
    if (p->kind != "chart") continue;
    const auto st = fs.loads.find(p->id);
    std::optional<InstrumentRef> ref;
    if (st != fs.loads.end()) {
      ref = st->second.instrument;
    } else if (auto k = shell::layout_panel_instrument(app.layout, p->id);
               k && *k >= 1 && *k <= app.layout.instruments.size()) {
      ref = app.layout.instruments[*k - 1];
      if (venue_available(core::venue_name(ref->venue))) continue;
    }
    if (!ref) continue;
    if (!rows) rows = feed_rows(app);
    const ChartLoadFacts f = load_facts(app, *p, *ref, st == fs.loads.end() ? nullptr : &st->second, *rows, now);
    if (auto s = chart_load_status(f))
      next[p->id] = std::move(*s);
    else if (st != fs.loads.end())
      ended.push_back(p->id);
  }
  fs.panels_scratch.clear();
  for (uint64_t id : ended) fs.loads.erase(id);
  std::erase_if(fs.loads, [&](const auto& e) { return !shell::layout_find_panel(app.layout, e.first); });
  // The load cards the chart bodies draw follow the statuses.
  ChartControls& cc = chart_controls(app);
  for (const auto& [id, old] : fs.statuses)
    if (!next.count(id)) cc.load_states.erase(id);
  for (const auto& [id, s] : next) {
    ChartLoadCard card;
    card.stage = s.text;
    card.in_progress = !s.problem;
    card.buttons = !s.problem ? 0 : s.action == 0 ? kLoadCardTryAgain : s.action == 1 ? kLoadCardSignIn : 0;
    cc.load_states[id] = std::move(card);
  }
  fs.statuses = std::move(next);
  tick_notices(app, fs, now);
}

}  // namespace

// Binance public data refused the connect or does not deliver: a run still on the untouched
// starter layout moves to the Hyperliquid starter. Any other layout is the user's own and stays
// as it is, and a Binance feed that goes live ends the watch.
void binance_fallback(App& app) {
  if (!app.binance_check) return;
  const int64_t now = clock_now_ns();
  uint8_t state = 255;
  int64_t elapsed = 0;
  // Only live exchange data has a Binance feed to judge; practice prices never move the layout.
  if (app.connection && app.connection->live && app.connection->live->api &&
      app.connection->live->source == SourceKind::Live) {
    const ConnectedEngine& live = *app.connection->live;
    elapsed = now - live.created;
    for (const auto& f : live.api->read_engine_stats().feeds)
      if (f.venue == uint8_t(core::VenueCode::Binance)) {
        state = f.state;
        break;
      }
  }
  const bool unchanged = *app.binance_check == shell::layout_to_json_text(app.layout);
  std::optional<std::string> posted;
  if (state != 3 && unchanged) posted = take_binance_notice();
  BinanceCheckStep step = binance_check_step(state, unchanged, std::move(posted), elapsed);
  if (step.action == BinanceCheckStep::Action::Keep) return;
  app.binance_check.reset();
  if (step.action == BinanceCheckStep::Action::Drop) return;
  app.apply_workspace_layout(build_starter_layout(binance_fallback_instruments()));
  clear_binance_notice();
  toast(app, binance_fallback_toast(step.reason));
}

void data_feeds_window(App& app) {
  FeedsState& fs = feeds_state(app);
  const int64_t now = clock_now_ns();
  pending_starts(app, fs, now);
  // Before the pause pass: a Try again's new pending start keeps its venue's feed running
  // (or resumes it) in this very pass.
  chart_load_status_update(app, fs, now);
  switch_log(app, now);
  auto_pauses(app, fs, now);
  data_feeds_window_draw(app);
  feed_add_dialog_draw(app);
}

}  // namespace qx::app
