/*
 * Turns what the host reports each frame into observations for the rule store and gathers what
 * fires. The update feeds event texts first, then matches rules to symbols and drawn lines, then
 * passes prices, bars, trades and script texts through fire(). AlertsFrameState carries what
 * earlier frames have seen, so that old trades, old script texts and unchanged prices are skipped.
 * Bar and trade views belong to one engine generation and are dropped when it changes. Upkeep and
 * delivery come last.
 */
#include "app/alerts/frame.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "alert/evaluate.hpp"
#include "alert/store.hpp"
#include "shell/names.hpp"

namespace qx::app {

using alert::AlertFiring;
using alert::AlertKindTag;
using alert::AlertObservation;
using alert::AlertObservationKind;
using alert::AlertRule;
using alert::AlertStore;

namespace {

constexpr std::string_view kLineDeleted = "Its line was deleted";

bool is_price_rule(const AlertRule& r) {
  return r.kind.tag == AlertKindTag::cross || r.kind.tag == AlertKindTag::above || r.kind.tag == AlertKindTag::below;
}

bool live(const AlertRule& r) {
  return r.enabled && r.stopped.empty();
}

const AlertSymbolChoice* choice_of(const std::vector<AlertSymbolChoice>& choices, std::string_view key) {
  for (const AlertSymbolChoice& c : choices) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

// Appends, so the firings of a frame end up in one list. The store may change here, so callers
// keep no references into its rules across the call.
void fire(AlertStore& store, const AlertObservation& o, std::vector<AlertFiring>& fired, int64_t now) {
  auto f = alert::alerts_check_and_fire(store, o, now);
  for (auto& x : f) fired.push_back(std::move(x));
}

// A rule whose symbol is already a key can only get a fuller label. Another rule moves to the key
// whose part after the first underscore equals its file-safe name.
void rekey(AlertStore& store, const std::vector<AlertSymbolChoice>& choices) {
  for (AlertRule& r : store.rules) {
    if (r.symbol == alert::kGlobalSymbol) continue;
    if (const AlertSymbolChoice* c = choice_of(choices, r.symbol)) {
      if (r.label.size() < c->label.size() && c->label.starts_with(r.label)) {
        r.label = c->label;
        store.dirty.insert(r.symbol);
      }
      continue;
    }
    // A rule kept under a bare symbol finds its venue key when exactly one usable
    // symbol of that name exists.
    const std::string stem = shell::file_safe_name(r.symbol);
    const AlertSymbolChoice* only = nullptr;
    int found = 0;
    for (const AlertSymbolChoice& c : choices) {
      // Only the first underscore splits: "x_A_B" is compared as "A_B". A key without one never
      // matches.
      const size_t us = c.key.find('_');
      if (us != std::string::npos && std::string_view(c.key).substr(us + 1) == stem) {
        only = &c;
        ++found;
      }
    }
    // When two venues offer the name, found is 2 and the rule keeps its bare symbol, since either
    // pick would be a guess.
    if (found != 1) continue;
    // Both the old and the new symbol are marked; the old one must go in before the assignment
    // overwrites it.
    store.dirty.insert(r.symbol);
    r.symbol = only->key;
    r.label = only->label;
    store.dirty.insert(r.symbol);
    alert::alerts_rules_changed(store);
  }
}

// Converts ticks to prices: p0 of 200 with a tick of 0.5 gives 100. Kinds 1 and 9 are flat, so
// their times are zeroed and both ends take p0; moving such a line sideways is therefore no change
// for same_line.
alert::AlertLevel line_of(const AlertChartDrawing& d, uint64_t id, double tick) {
  alert::AlertLevel lv;
  lv.is_line = true;
  lv.drawing = id;
  const bool flat = d.kind == 1 || d.kind == 9;
  lv.t0 = flat ? 0 : d.t0;
  lv.t1 = flat ? 0 : d.t1;
  lv.p0 = d.p0 * tick;
  lv.p1 = (flat ? d.p0 : d.p1) * tick;
  lv.horizontal = flat;
  switch (d.kind) {
    case 0:
      lv.ext_left = d.ext_left;
      lv.ext_right = d.ext_right;
      break;
    case 3:
      // A ray runs on past its second point: left when that point is earlier, right when it is
      // later or at the same time.
      lv.ext_left = d.t1 < d.t0;
      lv.ext_right = d.t1 >= d.t0;
      break;
    default:
      lv.ext_left = true;
      lv.ext_right = true;
      break;
  }
  return lv;
}

// Exact comparison is enough: an unmoved drawing yields the same values from line_of each time,
// and a tiny difference only costs one more update.
bool same_line(const alert::AlertLevel& a, const alert::AlertLevel& b) {
  return a.drawing == b.drawing && a.t0 == b.t0 && a.p0 == b.p0 && a.t1 == b.t1 && a.p1 == b.p1 &&
         a.horizontal == b.horizontal && a.ext_left == b.ext_left && a.ext_right == b.ext_right;
}

void follow_lines(AlertStore& store, AlertsFrameHost& host, const std::vector<AlertSymbolChoice>& choices) {
  const bool any = std::any_of(store.rules.begin(), store.rules.end(), [](const AlertRule& r) {
    return is_price_rule(r) && r.kind.level.is_line && r.stopped.empty();
  });
  if (!any) return;
  // Every chart of a key counts: a line drawn on any of them keeps its rules alive.
  std::map<std::string, std::vector<AlertChartDrawing>> drawings;
  for (AlertChart& c : host.charts()) {
    // The entry is made even for a chart without drawings. That tells a chart whose line was
    // deleted, which stops the rule, from a symbol with no chart, which leaves the rule alone.
    auto& v = drawings[c.key];
    v.insert(v.end(), c.drawings.begin(), c.drawings.end());
  }
  for (AlertRule& r : store.rules) {
    if (!is_price_rule(r) || !r.kind.level.is_line || !r.stopped.empty()) continue;
    auto it = drawings.find(r.symbol);
    const AlertSymbolChoice* c = choice_of(choices, r.symbol);
    // Without a chart nobody can tell whether the line still exists, and without a choice there is
    // no tick size, so the rule keeps its last level.
    if (it == drawings.end() || !c) continue;
    const AlertChartDrawing* d = nullptr;
    for (const AlertChartDrawing& x : it->second) {
      if (x.id == r.kind.level.drawing) {
        d = &x;
        break;
      }
    }
    if (!d || !alert_drawing_is_line(d->kind)) {
      r.stopped = std::string(kLineDeleted);
      r.enabled = false;
      store.dirty.insert(r.symbol);
      continue;
    }
    const alert::AlertLevel now = line_of(*d, r.kind.level.drawing, c->tick_size);
    if (!same_line(now, r.kind.level)) {
      r.kind.level = now;
      store.dirty.insert(r.symbol);
    }
  }
}

int64_t min_size_units(double threshold, double qty_scale) {
  const double v = std::floor(threshold * qty_scale);
  if (!std::isfinite(v)) return 0;
  // Converting a double outside the int64 range is undefined, so values near 2^63 (about 9.223e18)
  // are clamped first.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

void bar_watches(AlertsFrameState& st, AlertStore& store, AlertsFrameHost& host, const AlertSymbolChoice& c,
                 int64_t now, std::vector<AlertFiring>& fired) {
  // One view per bar length in use: a 300 s rule must judge 300 s bars.
  std::set<uint32_t> lengths;
  for (const AlertRule& r : store.rules) {
    if (live(r) && r.symbol == c.key && r.kind.tag == AlertKindTag::bar)
      lengths.insert(std::max<uint32_t>(r.bar_secs, 1));
  }
  // The map is ordered by instrument, then length, so an instrument's views lie side by side.
  // Those whose length no live rule uses any more are erased.
  for (auto it = st.bar_watches.lower_bound({c.instrument_id, 0});
       it != st.bar_watches.end() && it->first.first == c.instrument_id;) {
    it = lengths.count(it->first.second) ? std::next(it) : st.bar_watches.erase(it);
  }
  for (uint32_t secs : lengths) {
    auto& view = st.bar_watches[{c.instrument_id, secs}];
    if (!view) view = host.open_bars(c.instrument_id, secs);
    // operator[] has left a null entry; removing it keeps null views out of the map, and the next
    // frame tries again.
    if (!view) {
      st.bar_watches.erase({c.instrument_id, secs});
      continue;
    }
    auto bar = view->newest();
    if (!bar) continue;
    AlertObservation o;
    o.kind = AlertObservationKind::bar;
    o.symbol = c.key;
    o.time = bar->time;
    o.volume = static_cast<double>(bar->volume) / c.qty_scale;
    o.has_delta = bar->delta.has_value();
    o.delta = bar->delta ? static_cast<double>(*bar->delta) / c.qty_scale : 0.0;
    o.bar_secs = secs;
    fire(store, o, fired, now);
  }
}

// The trade rules of a symbol share one view, opened at the lowest size needed: limits of 5 and 2
// give 2, and an at_price rule brings it down to 0.
void trade_watch(AlertsFrameState& st, AlertStore& store, AlertsFrameHost& host, const AlertSymbolChoice& c,
                 int64_t now, std::vector<AlertFiring>& fired) {
  bool any = false, at_price = false;
  double threshold = INFINITY;
  for (const AlertRule& r : store.rules) {
    if (!live(r) || r.symbol != c.key) continue;
    if (r.kind.tag == AlertKindTag::at_price) {
      any = at_price = true;
    } else if (r.kind.tag == AlertKindTag::large_print) {
      any = true;
      threshold = std::min(threshold, r.kind.min_qty);
    }
  }
  if (!any) {
    st.trade_watches.erase(c.instrument_id);
    return;
  }
  const int64_t minimum = at_price ? 0 : min_size_units(threshold, c.qty_scale);
  auto it = st.trade_watches.find(c.instrument_id);
  if (it == st.trade_watches.end() || it->second.min_size != minimum) {
    AlertTradeWatch w;
    w.view = host.open_trades(c.instrument_id, std::max<int64_t>(minimum, 0));
    // The unclamped value is kept because the next frame compares against it. A minimum of -5
    // opens the view at 0; storing 0 would reopen the view on every frame.
    w.min_size = minimum;
    if (!w.view) {
      st.trade_watches.erase(c.instrument_id);
      return;
    }
    it = st.trade_watches.insert_or_assign(c.instrument_id, std::move(w)).first;
  }
  AlertTradeWatch& w = it->second;
  auto snap = w.view->read();
  if (!snap) return;
  // Trades are numbered from 0, so a count of 10 means 0 to 9 are known and number 10 is new. A
  // first snapshot or another epoch feeds nothing and only sets the starting point.
  if (w.seen && w.epoch == snap->epoch && !snap->newest_first.empty() && snap->newest_first.front().seq >= w.count) {
    size_t n = 0;
    while (n < snap->newest_first.size() && snap->newest_first[n].seq >= w.count) ++n;
    // Goes from the oldest new trade to the newest, so rules see them in order: with n of 2, index
    // 1 and then 0.
    for (size_t i = n; i-- > 0;) {
      const AlertTrade& t = snap->newest_first[i];
      AlertObservation o;
      o.kind = AlertObservationKind::trade;
      o.symbol = c.key;
      o.price = static_cast<double>(t.price) * c.tick_size;
      o.size = static_cast<double>(t.size) / c.qty_scale;
      o.side = t.side == 1 ? alert::kTradeBuy : t.side == 2 ? alert::kTradeSell : alert::kTradeNoSide;
      o.time = t.time > 0 ? t.time : now;
      fire(store, o, fired, now);
    }
  }
  w.seen = true;
  w.epoch = snap->epoch;
  w.count = snap->count;
}

void script_alerts(AlertsFrameState& st, AlertStore& store, AlertsFrameHost& host, int64_t now,
                   std::vector<AlertFiring>& fired) {
  auto s = host.script_alerts();
  if (!s) return;
  // A count of 7 before and 10 now gives 3. The first read, another list or a count that went back
  // gives 0, so the unsigned subtraction cannot wrap.
  const uint64_t fresh =
      st.script_seen && st.script_list == s->list && s->count >= st.script_count ? s->count - st.script_count : 0;
  st.script_seen = true;
  st.script_list = s->list;
  st.script_count = s->count;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(fresh, s->texts.size()));
  const std::string symbol = s->symbol.value_or(std::string(alert::kGlobalSymbol));
  for (size_t i = s->texts.size() - take; i < s->texts.size(); ++i) {
    AlertObservation o;
    o.kind = AlertObservationKind::script;
    o.symbol = symbol;
    o.time = now;
    o.script = s->script;
    o.text = s->texts[i];
    fire(store, o, fired, now);
  }
}

}  // namespace

bool alert_drawing_is_line(uint8_t kind) {
  return kind == 0 || kind == 1 || kind == 3 || kind == 4 || kind == 9;
}

std::string alert_drawing_line_name(uint8_t kind) {
  switch (kind) {
    case 0:
      return "Trend line";
    case 1:
      return "Horizontal line";
    case 3:
      return "Ray";
    case 4:
      return "Extended line";
    case 9:
      return "Horizontal ray";
    default:
      return "line";
  }
}

alert::AlertLevel alert_drawing_line(const AlertChartDrawing& d, double tick) {
  return line_of(d, d.id, tick);
}

// Adds six rules, which stay in the store, then sends two prices and a script text one second
// apart. With a last price of 100 the prices are 99.9 and 100.1: they pass the crossing level of
// 100 but reach neither 102 nor 98.
std::vector<AlertFiring> alert_demo_check(AlertStore& store, const AlertSymbolChoice& c, int64_t last_ticks,
                                          int64_t now) {
  const double L = static_cast<double>(last_ticks) * c.tick_size;
  auto rule = [&](std::string name, alert::AlertKind k, alert::AlertRepeat repeat) {
    AlertRule r = alert::alert_rule_new(c.key, c.label, c.decimals, std::move(k));
    r.name = std::move(name);
    r.trigger = repeat;
    r.channels = {true, false, false, false, false};
    return r;
  };
  auto fixed = [](AlertKindTag tag, double level) {
    alert::AlertKind k;
    k.tag = tag;
    k.level.fixed = level;
    return k;
  };
  alert::AlertKind cross = fixed(AlertKindTag::cross, L);
  cross.dir = alert::AlertDir::up;
  alert::AlertKind bar;
  bar.tag = AlertKindTag::bar;
  bar.metric = alert::AlertMetric::delta;
  bar.value = 50;
  alert::AlertKind big;
  big.tag = AlertKindTag::large_print;
  big.side = alert::AlertSide::sell;
  big.min_qty = 5;
  alert::AlertKind rsi;
  rsi.tag = AlertKindTag::script;
  rsi.script = "RSI";
  using alert::AlertRepeat;
  std::vector<AlertRule> rules;
  rules.push_back(rule("Back above the level", cross, AlertRepeat::every_time));
  rules.push_back(rule("Breakout, 2% up", fixed(AlertKindTag::above, 1.02 * L), AlertRepeat::once));
  rules.push_back(rule("Buyers take over (bar delta)", bar, AlertRepeat::once_per_bar));
  rules.push_back(rule("Big seller", big, AlertRepeat::every_time));
  rules.push_back(rule("Flush below 2% down", fixed(AlertKindTag::below, 0.98 * L), AlertRepeat::once));
  rules.back().expires_ns = now - 1;
  rules.push_back(rule("RSI script", rsi, AlertRepeat::every_time));
  rules.back().cooldown_s = 0;
  for (AlertRule& r : rules) alert::alerts_add_rule(store, std::move(r), now);

  std::vector<AlertFiring> fired;
  AlertObservation o;
  o.kind = AlertObservationKind::price;
  o.symbol = c.key;
  o.time = now;
  // The first price lies below the level, as an upward cross needs a side to come from.
  o.price = 0.999 * L;
  fire(store, o, fired, now);
  o.time = now + 1'000'000'000;
  o.price = 1.001 * L;
  fire(store, o, fired, now);
  AlertObservation s;
  s.kind = AlertObservationKind::script;
  s.symbol = c.key;
  s.time = now + 2'000'000'000;
  s.script = "RSI";
  s.text = "RSI crossed above 70";
  fire(store, s, fired, now);
  return fired;
}

// Takes the id out first and puts it back on each path that cannot finish, so the check is tried
// again until its chart has a choice and a last price.
bool run_alert_self_check(AlertsFrameState& st, AlertStore& store, AlertsFrameHost& host, alert::AlertLocalOutput& out,
                          int64_t now) {
  if (!st.pending_check) return false;
  const std::string id = std::move(*st.pending_check);
  // Moving the string out leaves the optional set, so it has to be reset as well.
  st.pending_check.reset();
  const auto choices = host.choices();
  const auto choice = alert_symbol_choice_for_index(choices, host.check_target_instrument());
  const auto last = choice ? host.last_price(choice->instrument_id) : std::nullopt;
  if (!choice || !last) {
    st.pending_check = id;
    return false;
  }
  if (id == "check.alert_line" || id == "check.alert_editor") {
    // The editor at the last price, or for the chart's first line drawing; without such a
    // line the check waits for one to be drawn.
    std::optional<AlertEditorCheck> what;
    if (id == "check.alert_editor") {
      what = AlertEditorCheck{static_cast<double>(*last) * choice->tick_size, std::nullopt};
    } else if (const auto drawings = host.check_target_drawings()) {
      for (const AlertChartDrawing& d : *drawings) {
        if (!alert_drawing_is_line(d.kind)) continue;
        what = AlertEditorCheck{d.p0 * choice->tick_size, alert_drawing_line(d, choice->tick_size),
                                alert_drawing_line_name(d.kind)};
        break;
      }
    }
    if (!what || !host.open_editor(*choice, *what)) {
      st.pending_check = id;
      return false;
    }
    return true;
  }
  auto fired = alert_demo_check(store, *choice, *last, now);
  host.show_alerts_window(id == "check.alert_log" ? 1 : id == "check.alert_delivery" ? 2 : 0);
  alert::notify_alert_on_desktop(st.local, out, fired, now);
  return true;
}

// The order matters: symbols are settled before lines are looked up by symbol, and the rules a
// self-check adds are in the store before the price keys are collected.
void alerts_frame_update(AlertsFrameState& st, AlertStore& store, AlertsFrameHost& host, alert::AlertLocalOutput& out,
                         int64_t now) {
  // Economic events: each reminder or result text is one observation for every event rule.
  std::vector<AlertFiring> fired;
  for (const std::string& text : st.event_texts) {
    AlertObservation o;
    o.kind = AlertObservationKind::event;
    o.time = now;
    o.text = text;
    fire(store, o, fired, now);
  }
  // Cleared before the early return below, so each text is judged once on either path.
  st.event_texts.clear();
  const bool only_events = std::all_of(store.rules.begin(), store.rules.end(),
                                       [](const AlertRule& r) { return r.kind.tag == AlertKindTag::event; });
  // The short path copies no choices or charts. A store without rules takes it too, since all_of
  // is true for an empty list.
  if (only_events && !st.pending_check && st.choices_seen == host.layout_instrument_count()) {
    alert::alerts_upkeep(store, now);
    if (!fired.empty()) alert::notify_alert_on_desktop(st.local, out, fired, now);
    alert::alerts_show_messages(st.local, store, out);
    return;
  }
  const std::vector<AlertSymbolChoice> choices = host.choices();
  if (!choices.empty() && choices.size() != st.choices_seen) {
    st.choices_seen = choices.size();
    rekey(store, choices);
  }
  if (st.pending_check) run_alert_self_check(st, store, host, out, now);
  follow_lines(store, host, choices);

  std::set<std::string_view> keys;
  for (const AlertRule& r : store.rules) {
    if (live(r) && is_price_rule(r)) keys.insert(r.symbol);
  }
  std::vector<std::string> price_keys(keys.begin(), keys.end());  // rules may change under the loop
  for (const AlertSymbolChoice& c : choices) {
    if (!std::binary_search(price_keys.begin(), price_keys.end(), c.key)) continue;
    const auto last = host.last_price(c.instrument_id);
    if (!last) continue;
    // An instrument's first price is checked, later ones only when they differ: 100, 100, 101
    // gives two observations.
    auto [it, fresh] = st.checked_prices.try_emplace(c.instrument_id, *last);
    if (!fresh && it->second == *last) continue;
    it->second = *last;
    AlertObservation o;
    o.kind = AlertObservationKind::price;
    o.symbol = c.key;
    o.time = now;
    o.price = static_cast<double>(*last) * c.tick_size;
    fire(store, o, fired, now);
  }

  const auto gen = host.engine_generation();
  // Views opened on the previous engine must not be read after a change. Forgetting the prices too
  // makes the next frame feed the last price again, even if it is unchanged.
  if (gen != st.engine_seen) {
    st.engine_seen = gen;
    st.bar_watches.clear();
    st.trade_watches.clear();
    st.checked_prices.clear();
  }
  if (gen) {
    for (const AlertSymbolChoice& c : choices) {
      bar_watches(st, store, host, c, now, fired);
      trade_watch(st, store, host, c, now, fired);
    }
  }
  script_alerts(st, store, host, now, fired);

  alert::alerts_upkeep(store, now);
  alert::notify_alert_on_desktop(st.local, out, fired, now);
  alert::alerts_show_messages(st.local, store, out);
}

}  // namespace qx::app
