/*
 * Turns one observation into firings in two passes. The first picks the rules that could react,
 * runs each one's condition and then its repeat gate, and builds a firing for those that pass
 * both. The second writes each firing to the fired log and offers its webhook and phone-push jobs
 * to the delivery link without waiting. Conditions keep their memory inside the rule (last side,
 * last result, bar number, running sum), so the order in which observations arrive decides what
 * fires.
 */
#include "alert/evaluate.hpp"

#include <cmath>

#include "alert/delivery.hpp"
#include "alert/store.hpp"

namespace qx::alert {

namespace {

// Absorbs binary rounding when a price is compared with a tolerance: 0.1 + 0.2 differs from 0.3 by
// about 0.00000000000000006, yet still matches with a tolerance of 0.
constexpr double kPriceSlack = 0.000000000001;

// A met condition, before the repeat gate. The price stays empty for bar, script and event rules,
// which have no single price to report.
struct Hit {
  std::string text;
  std::optional<double> price;
};

// Must pass before condition() runs, because that function reads observation fields without
// checking the kind. A price rule given a bar would otherwise test the default price of 0.
bool listens_to(AlertKindTag k, AlertObservationKind o) {
  switch (k) {
    case AlertKindTag::cross:
    case AlertKindTag::above:
    case AlertKindTag::below:
      return o == AlertObservationKind::price;
    case AlertKindTag::bar:
      return o == AlertObservationKind::bar;
    case AlertKindTag::at_price:
    case AlertKindTag::large_print:
      return o == AlertObservationKind::trade;
    case AlertKindTag::script:
      return o == AlertObservationKind::script;
    case AlertKindTag::event:
      return o == AlertObservationKind::event;
  }
  return false;
}

// The level at a time; none when the line does not reach it.
std::optional<double> level_at(const AlertLevel& lv, int64_t t) {
  if (!lv.is_line) return lv.fixed;
  // Tested before the equal-times check, so a horizontal line whose two ends share one time still
  // has a level.
  if (lv.horizontal) return lv.p0;
  // Equal times have no slope, and the formula below would divide by zero.
  if (lv.t0 == lv.t1) return std::nullopt;
  const bool first = lv.t0 < lv.t1;
  // The ends are sorted by time because a line may be stored right to left. With 100 at time 10
  // and 110 at time 20, time 15 gives 105; time 25 gives 115 when the line extends right and
  // nothing when it does not.
  const int64_t tmin = first ? lv.t0 : lv.t1, tmax = first ? lv.t1 : lv.t0;
  const double pmin = first ? lv.p0 : lv.p1, pmax = first ? lv.p1 : lv.p0;
  if ((t < tmin && !lv.ext_left) || (t > tmax && !lv.ext_right)) return std::nullopt;
  return pmin + static_cast<double>(t - tmin) * ((pmax - pmin) / static_cast<double>(tmax - tmin));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Per-bar edge of bar and at_price rules.
bool bar_edge(AlertRule& r, int64_t bar, bool met) {
  // last_met holds 0 for not met, 1 for met and 2 for not yet checked. Within one bar only a
  // change from 0 to 1 fires. A new bar starts afresh, so a condition met in bar 7 fires again on
  // the first check of bar 8 if it still holds. From state 2 nothing fires, so a rule that is
  // already true when first checked stays quiet.
  const uint8_t prev = r.last_met;
  r.last_met = met ? 1 : 0;
  if (bar != r.check_bar) {
    r.check_bar = bar;
    return met && prev != 2;
  }
  return met && prev == 0;
}

// Updates the rule's memory even when it returns nothing, so calling it twice with the same
// observation is not harmless: the second call sees no edge, and a trade would be summed twice.
std::optional<Hit> condition(AlertRule& r, const AlertObservation& o) {
  const AlertKind& k = r.kind;
  auto P = [&](double x) { return format_price_grouped(x, r.decimals); };
  switch (k.tag) {
    case AlertKindTag::cross:
    case AlertKindTag::above:
    case AlertKindTag::below: {
      auto level = level_at(k.level, o.time);
      if (!level) return std::nullopt;
      if (k.tag == AlertKindTag::cross) {
        const int8_t side = o.price > *level ? 1 : o.price < *level ? -1 : 0;
        // A price exactly on the level leaves last_side alone. With the level at 100, prices 99,
        // 100, 101 are one upward cross, while 99, 100, 99 are none.
        if (side == 0) return std::nullopt;
        const int8_t prev = r.last_side;
        // Stored before the direction test. If an upward rule did not record a downward cross, the
        // next upward one would find the side unchanged and be missed.
        r.last_side = side;
        if (prev == 0 || prev == side) return std::nullopt;
        if ((k.dir == AlertDir::up && side != 1) || (k.dir == AlertDir::down && side != -1)) return std::nullopt;
        return Hit{
            r.label + " crossed " + (side == 1 ? "up" : "down") + " through " + P(*level) + " (now " + P(o.price) + ")",
            o.price};
      }
      const bool above = k.tag == AlertKindTag::above;
      const bool met = above ? o.price >= *level : o.price <= *level;
      const uint8_t prev = r.last_met;
      r.last_met = met ? 1 : 0;
      // Needs an earlier price on the other side. For an "above" rule at 100 that starts
      // unchecked, prices 101, 99, 100 fire only at the last one.
      if (!(prev == 0 && met)) return std::nullopt;
      return Hit{
          r.label + " is " + (above ? "at or above" : "at or below") + " " + P(*level) + " (now " + P(o.price) + ")",
          o.price};
    }
    case AlertKindTag::bar: {
      // A bar reaches only the rules of its own length, and a delta rule only when
      // the data knows the aggressor side.
      if (o.bar_secs != 0 && o.bar_secs != r.bar_secs) return std::nullopt;
      if (k.metric == AlertMetric::delta && !o.has_delta) return std::nullopt;
      const double v = k.metric == AlertMetric::delta ? o.delta : o.volume;
      const bool met = k.cmp == AlertCmp::at_most ? v <= k.value : v >= k.value;
      if (!bar_edge(r, alert_bar_number(o.time, r.bar_secs), met)) return std::nullopt;
      return Hit{r.label + ": this bar's " + (k.metric == AlertMetric::delta ? "delta" : "volume") + " is " +
                     format_value_short(v) + " (alert level " + format_value_short(k.value) + ")",
                 std::nullopt};
    }
    case AlertKindTag::at_price: {
      const int64_t bar = alert_bar_number(o.time, r.bar_secs);
      // Done before the price test, so a trade at some other price also starts the new bar's sum
      // at zero.
      if (bar != r.sum_bar) {
        r.sum_bar = bar;
        r.price_sum = 0.0;
      }
      if (std::fabs(o.price - k.price) <= k.tol + kPriceSlack) {
        // Volume counts every matching trade; delta adds buys, subtracts sells and ignores trades
        // without a side. A buy of 5 and a sell of 3 make volume 8 and delta 2.
        if (k.metric == AlertMetric::volume) {
          r.price_sum += o.size;
        } else if (o.side == kTradeBuy) {
          r.price_sum += o.size;
        } else if (o.side == kTradeSell) {
          r.price_sum -= o.size;
        }
      }
      const bool met = k.cmp == AlertCmp::at_most ? r.price_sum <= k.value : r.price_sum >= k.value;
      if (!bar_edge(r, bar, met)) return std::nullopt;
      return Hit{r.label + ": " + (k.metric == AlertMetric::delta ? "delta" : "volume") + " at " + P(k.price) +
                     " this bar is " + format_value_short(r.price_sum) + " (alert level " +
                     format_value_short(k.value) + ")",
                 o.price};
    }
    case AlertKindTag::large_print: {
      if (k.side == AlertSide::buy && o.side != kTradeBuy) return std::nullopt;
      if (k.side == AlertSide::sell && o.side != kTradeSell) return std::nullopt;
      // Written as a negated comparison so that a NaN size is rejected too; "size < min_qty" would
      // let it through. The distance test below works the same way.
      if (!(o.size >= k.min_qty)) return std::nullopt;
      if (k.has_near && !(std::fabs(o.price - k.near_price) <= k.near_tol + kPriceSlack)) return std::nullopt;
      std::string t = r.label + ": large ";
      if (o.side == kTradeBuy)
        t += "buy ";
      else if (o.side == kTradeSell)
        t += "sell ";
      t += "print, " + format_value_short(o.size) + " at " + P(o.price);
      return Hit{std::move(t), o.price};
    }
    case AlertKindTag::script:
      // An empty script name in the rule matches every script.
      if (!k.script.empty() && !ascii_iequal(k.script, o.script)) return std::nullopt;
      return Hit{std::string(o.script) + ": " + std::string(o.text), std::nullopt};
    case AlertKindTag::event:
      return Hit{std::string(o.text), std::nullopt};
  }
  return std::nullopt;
}

bool gate_open(const AlertRule& r, const AlertObservation& o) {
  switch (r.trigger) {
    // A "once" rule is switched off when it fires, and only enabled rules get here:
    // switching it on again arms it again.
    case AlertRepeat::once:
      return true;
    case AlertRepeat::every_time:
      // The cooldown runs on observation time, not the wall clock. The cast comes before the
      // multiplication because 5 s is already 5,000,000,000 ns, more than 32 bits hold.
      return r.fired == 0 || o.time - r.last_fired_ns >= static_cast<int64_t>(r.cooldown_s) * 1'000'000'000;
    case AlertRepeat::once_per_bar:
      return alert_bar_number(o.time, r.bar_secs) != r.fired_bar;
  }
  return false;
}

bool index_is_global_script(const AlertRule& r) {
  return r.kind.tag == AlertKindTag::script && r.symbol == kGlobalSymbol;
}

// The store's index, rebuilt when it no longer fits the list. A rule edited in place
// without `alerts_rules_changed` is caught by the check of the symbol's own entries.
const AlertRuleIndex& rule_index(AlertStore& s, std::string_view symbol) {
  AlertRuleIndex& ix = s.index;
  // The address, size and version together tell whether the stored positions still belong to this
  // list.
  bool fits = ix.data == s.rules.data() && ix.size == s.rules.size() && ix.version == s.rules_version;
  if (fits) {
    // Once fits is false, the && keeps s.rules[k] from being read, so positions left from a longer
    // list are never used as subscripts.
    if (auto it = ix.by_symbol.find(symbol); it != ix.by_symbol.end())
      for (uint32_t k : it->second) fits = fits && s.rules[k].symbol == symbol;
    for (uint32_t k : ix.global_scripts) fits = fits && index_is_global_script(s.rules[k]);
  }
  if (fits) return ix;
  ix.by_symbol.clear();
  ix.global_scripts.clear();
  // Walking upwards leaves every list of positions in ascending order, which the merge in
  // alerts_check_and_fire depends on.
  for (uint32_t k = 0; k < s.rules.size(); ++k) {
    const AlertRule& r = s.rules[k];
    auto it = ix.by_symbol.find(r.symbol);
    if (it == ix.by_symbol.end()) it = ix.by_symbol.emplace(r.symbol, std::vector<uint32_t>{}).first;
    it->second.push_back(k);
    if (index_is_global_script(r)) ix.global_scripts.push_back(k);
  }
  ix.data = s.rules.data();
  ix.size = s.rules.size();
  ix.version = s.rules_version;
  return ix;
}

}  // namespace

int64_t alert_bar_number(int64_t t, uint32_t bar_secs) {
  const int64_t len = static_cast<int64_t>(bar_secs == 0 ? 1 : bar_secs) * 1'000'000'000;
  int64_t q = t / len;
  // Division rounds toward zero, so negative times are moved down to the bar they lie in. With 60
  // s bars, 61 s is bar 1 and one nanosecond before 1970 is bar -1, not bar 0.
  if (t % len != 0 && t < 0) --q;
  return q;
}

std::vector<AlertFiring> alerts_check_and_fire(AlertStore& store, const AlertObservation& o, int64_t now_ns) {
  std::vector<AlertFiring> out;
  auto check = [&](AlertRule& r) {
    if (!r.enabled || !r.stopped.empty()) return;
    // Expiry is tested before the kind, so an observation the rule does not listen to can still
    // expire it. The expiry time itself already counts as expired.
    if (r.expires_ns && o.time >= *r.expires_ns) {
      r.stopped = "Expired";
      r.enabled = false;
      store.dirty.insert(r.symbol);
      return;
    }
    if (!listens_to(r.kind.tag, o.kind)) return;
    auto hit = condition(r, o);
    // The gate comes after the condition, so the rule's memory advances during a cooldown. A cross
    // in that time is used up, not held back until the cooldown ends.
    if (!hit || !gate_open(r, o)) return;
    r.fired += 1;
    r.last_fired_ns = o.time;
    r.fired_bar = alert_bar_number(o.time, r.bar_secs);
    if (r.trigger == AlertRepeat::once) r.enabled = false;
    AlertFiring f;
    f.price = hit->price;
    f.title = alert_rule_title(r);
    f.label = r.label;
    const bool signal = r.kind.tag == AlertKindTag::script || r.kind.tag == AlertKindTag::event;
    // The rule's note replaces the generated text, except for script and event rules, whose own
    // message is what the user needs to see.
    f.text = !signal && !r.note.empty() ? r.note : std::move(hit->text);
    f.kind = alert_kind_text(r.kind.tag);
    f.rule_id = r.id;
    f.time = o.time;
    f.channels = r.channels;
    out.push_back(std::move(f));
  };
  // Events carry no symbol, so they skip the index and go to the whole list.
  if (o.kind == AlertObservationKind::event) {
    for (AlertRule& r : store.rules) check(r);
  } else {
    // The rules of the symbol and the script rules of every symbol, in rule order.
    const AlertRuleIndex& ix = rule_index(store, o.symbol);
    static const std::vector<uint32_t> kNone;
    auto found = ix.by_symbol.find(o.symbol);
    const std::vector<uint32_t>& own = found == ix.by_symbol.end() ? kNone : found->second;
    size_t a = 0, b = 0;
    // Merges two ascending lists. A global script rule stands in both when the observation has the
    // global symbol, and the equal case advances both so it is checked once: own 1, 4 and global
    // 2, 4 give 1, 2, 4.
    while (a < own.size() || b < ix.global_scripts.size()) {
      uint32_t k;
      if (b == ix.global_scripts.size() || (a < own.size() && own[a] < ix.global_scripts[b])) {
        k = own[a++];
      } else {
        k = ix.global_scripts[b++];
        if (a < own.size() && own[a] == k) ++a;
      }
      check(store.rules[k]);
    }
  }

  for (const AlertFiring& f : out) {
    for (const AlertRule& r : store.rules) {
      if (r.id == f.rule_id) {
        store.dirty.insert(r.symbol);
        break;
      }
    }
    // A remote channel counts only when its address is set; without one it is neither listed as
    // sent nor reported as a problem.
    const bool hook = f.channels.webhook && !store.webhook_url.empty();
    const bool push = f.channels.push && !store.push_url.empty();
    std::string sent;
    auto add = [&](bool on, std::string_view name) {
      if (!on) return;
      if (!sent.empty()) sent += ", ";
      sent += name;
    };
    add(f.channels.toast, "toast");
    add(f.channels.sound, "sound");
    add(f.channels.desktop, "desktop");
    add(hook, "webhook");
    add(push, "phone push");
    // Logged before the jobs are offered, so "sent" names the channels chosen, not confirmed
    // deliveries. A refused job adds its own problem entry afterwards.
    fired_log_append(store, FiredAlert{f.title, f.text, std::move(sent), f.time, f.rule_id, false});
    // A refused job found the queue full, or no delivery thread at all: say which.
    const auto refused = [&](std::string_view channel) {
      const bool running = store.link && alert_delivery_running(*store.link);
      fired_log_problem(
          store, f.rule_id, f.title,
          std::string(channel) + (running ? ": too many waiting, dropped" : ": delivery is not running, not sent"),
          now_ns);
    };
    // The link is tested first, so without one no job is built and the refusal is still logged.
    if (hook && !(store.link && alert_job_try_send(*store.link, webhook_job_build(store.webhook_url, f))))
      refused("webhook");
    if (push && !(store.link && alert_job_try_send(*store.link, phone_push_job_build(store.push_url, f))))
      refused("phone push");
  }
  return out;
}

}  // namespace qx::alert
