// The App's per-frame fundamentals step.
#include "app/fundamentals/fund_frame.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "fund/address.hpp"

namespace qx::app {

namespace {

// Gives nothing for a missing reader, a missing key and a value of another type alike, so one
// value_or at the caller covers all three. The value is this call's own, so its string can be
// moved out.
std::optional<std::string> text_of(const FundSettingsRead& read, std::string_view key) {
  if (!read) return std::nullopt;
  auto v = read(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::move(v->s);
}

// Unset and wrongly typed both read as false, so a source switch without a value is sent to the
// hub as off. An integer 1 is not a bool and also gives false.
bool bool_of(const FundSettingsRead& read, std::string_view key) {
  if (!read) return false;
  const auto v = read(key);
  return v && v->is_bool() && v->b;
}

// Takes integers as well as floats, so a setting stored as 12 and one stored as 12.0 give the same
// number.
double number_of(const FundSettingsRead& read, std::string_view key, double fallback) {
  if (!read) return fallback;
  const auto v = read(key);
  if (v && v->is_int()) return static_cast<double>(v->i);
  if (v && v->is_float()) return v->f;
  return fallback;
}

// Paired by index with kFundSwitchIds: entry 3 is source 12 in both. An entry moved in one list
// alone would send a user's choice to another source, and the loops of 19 count on both lengths.
constexpr std::string_view kSwitchKeys[19] = {
    "fund.sources.1.enabled",  "fund.sources.2.enabled",  "fund.sources.3.enabled",  "fund.sources.12.enabled",
    "fund.sources.4.enabled",  "fund.sources.7.enabled",  "fund.sources.8.enabled",  "fund.sources.9.enabled",
    "fund.sources.20.enabled", "fund.sources.30.enabled", "fund.sources.32.enabled", "fund.sources.40.enabled",
    "fund.sources.60.enabled", "fund.sources.62.enabled", "fund.sources.63.enabled", "fund.sources.70.enabled",
    "fund.sources.77.enabled", "fund.sources.71.enabled", "fund.sources.72.enabled"};

// The digits come out lowest first and are then copied backwards: 305 is stored as "503" and
// appended as "305". The do-while writes one digit for 0, and 24 places hold the 20 digits of the
// largest value.
void append_number(std::string& out, uint64_t v) {
  char buf[24];
  size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out += buf[--n];
}

// The events object as compact JSON, written straight into out.
void append_events_json(std::string& out, const FundSettingsRead& s) {
  const auto value = [&](std::string_view name, const core::JsonValue& v, bool last) {
    out += '"';
    out += name;
    out += "\":";
    core::json_write_value(v, out, false, 0);
    if (!last) out += ',';
  };
  // Must carry the same fields and defaults as fund_events_object. A field added only there could
  // change without changing the key, and the charts would keep the old value.
  out += '{';
  value("show", core::JsonValue::boolean(bool_of(s, "events.show")), false);
  value("importance", core::JsonValue::string(text_of(s, "events.importance").value_or("big")), false);
  value("future", core::JsonValue::string(text_of(s, "events.future").value_or("24h")), false);
  value("upcoming_line", core::JsonValue::boolean(bool_of(s, "events.upcoming_line")), false);
  value("cluster_px", core::JsonValue::floating(number_of(s, "events.cluster_px", 12)), false);
  value("lane_px", core::JsonValue::floating(number_of(s, "events.lane_px", 14)), true);
  out += '}';
}

// A title that is not valid UTF-8 becomes empty rather than reaching the status bar. Without a
// line break find gives npos and substr takes the whole title.
std::string first_line(std::string_view title) {
  if (!core::utf8_valid(title)) return {};
  return std::string(title.substr(0, title.find('\n')));
}

}  // namespace

core::JsonValue fund_events_object(const FundSettingsRead& s) {
  core::JsonValue o = core::JsonValue::object();
  o.obj.emplace_back("show", core::JsonValue::boolean(bool_of(s, "events.show")));
  o.obj.emplace_back("importance", core::JsonValue::string(text_of(s, "events.importance").value_or("big")));
  o.obj.emplace_back("future", core::JsonValue::string(text_of(s, "events.future").value_or("24h")));
  o.obj.emplace_back("upcoming_line", core::JsonValue::boolean(bool_of(s, "events.upcoming_line")));
  o.obj.emplace_back("cluster_px", core::JsonValue::floating(number_of(s, "events.cluster_px", 12)));
  o.obj.emplace_back("lane_px", core::JsonValue::floating(number_of(s, "events.lane_px", 14)));
  return o;
}

// The match is on the exact text, so an empty or unknown value such as "10" gives 5 minutes like
// the default.
std::vector<uint8_t> fund_reminder_leads(std::string_view m) {
  if (m == "off") return {};
  if (m == "1") return {1};
  if (m == "15") return {15};
  return {5};
}

std::vector<uint8_t> fund_restricted_sources(uint16_t country) {
  if (country == 840) return {62};
  return {};
}

// The window is fixed around the time passed in and does not slide by itself. The frame step sends
// it again after an hour, so between two updates its far end lies between 13 days 23 hours and 14
// days ahead.
core::FundQuery fund_main_query(const core::Instrument& ins, int64_t now) {
  core::FundQuery q;
  q.subjects = core::instrument_fund_keys(ins);
  q.time_from = now - 3'600'000'000'000;
  q.time_to = now + 1'209'600'000'000'000;
  q.limit = 200;
  q.latest_only = true;
  q.min_importance = 3;
  return q;
}

// A service that is not a FundHub gives none, the same answer as a refused command, so the caller
// shows the toast only for a command the hub took.
std::optional<std::string> fund_remind_me(fund::FundService& hub, uint64_t event_id) {
  auto* h = dynamic_cast<fund::FundHub*>(&hub);
  if (h == nullptr || !fund::fund_hub_post(*h, fund::CmdRemindMe{event_id})) return std::nullopt;
  return std::string("We will remind you 5 minutes before.");
}

void fund_publish_interest(FundFrameState& st, const FundFrameInputs& in, FundFrameOutput& out) {
  // Panel kinds and the news panels' feeds, in the panels' order.
  uint32_t mask = 0;
  std::vector<fund::NewsFeed> feeds;
  // Feeds are the same when their addresses match, whatever their names. The first panel to name
  // an address decides the name that is published.
  const auto have = [&](std::string_view address) {
    for (const auto& f : feeds)
      if (f.address == address) return true;
    return false;
  };
  const auto builtin = fund::builtin_news_feeds();
  for (const FundPanelRef& p : in.panels) {
    // Counts every panel in the list, live or not, while the feeds below come from live news
    // panels alone.
    mask |= fund::fund_wanted_bit(p.kind);
    if (p.kind != "news" || !p.live || p.feeds == nullptr) continue;
    for (uint64_t i : p.feeds->selected_builtin_feeds()) {
      // The bound is tested before the entry is read, so a saved index beyond the built-in list is
      // skipped.
      if (i >= builtin.size() || have(builtin[i].address)) continue;
      feeds.push_back({std::string(builtin[i].name), std::string(builtin[i].address)});
    }
    for (const std::string& a : p.feeds->own_feed_addresses()) {
      if (have(a)) continue;
      feeds.push_back({fund::url_host(a).value_or("My feed"), a});
    }
  }
  // The mask is put together in a local and stored once, so a source reading it meanwhile does not
  // see half of the panels.
  fund::fund_wanted_kinds().store(mask, std::memory_order_release);

  // The user's options feed.
  const auto trimmed = [&](std::string_view key) {
    // Unicode white space too: an address pasted with a no-break space is the same address.
    const std::string t = text_of(in.settings, key).value_or("");
    return std::string(core::trim_unicode_white(t));
  };
  const std::string address = trimmed("fund.options_feed_url");
  const std::string name = trimmed("fund.options_feed_name");
  std::optional<fund::OptionsFeed> wanted;
  // A result from fund_check_address means the address is refused, so wanted stays empty for a
  // blank address and for a refused one. A feed without a name is called by its host.
  if (!address.empty() && !fund::fund_check_address(address))
    wanted = fund::OptionsFeed{address, name.empty() ? fund::url_host(address).value_or("") : name};
  if (wanted != st.options_in_force && (wanted || st.options_in_force)) {
    if (fund::fund_options_feed_try_publish(wanted)) {
      if (!wanted && !address.empty()) out.toasts.emplace_back(kOptionsFeedRefused);
      st.options_in_force = wanted;
    }
  }

  // The comparison includes the order, so moving a panel can publish the list again. The feeds in
  // force change only after a successful publish; until then each frame tries again.
  if (feeds != st.news_in_force && fund::fund_news_feeds_try_publish(feeds)) st.news_in_force = std::move(feeds);

  // The data connection's tickers and crypto assets.
  auto& tickers = st.tickers;
  auto& assets = st.assets;
  tickers.clear();
  assets.clear();
  for (const core::Instrument& i : in.instruments) {
    if (i.asset_class == core::AssetClass::CryptoSpot || i.asset_class == core::AssetClass::CryptoPerp) {
      // Several pairs that share their first part add one asset. A symbol that does not split is
      // left out.
      auto split = core::fund_symbol_split(i.symbol.view());
      if (!split || std::find(assets.begin(), assets.end(), split->first) != assets.end()) continue;
      assets.push_back(std::move(split->first));
    } else if (i.asset_class == core::AssetClass::Equity) {
      tickers.emplace_back(i.symbol.view());
    }
  }
  // The bar keeps the two lists apart: ticker X alone gives "X,|" and asset X alone gives "|X,".
  // Without it a move from one list to the other would go unnoticed.
  std::string& key = st.watch_scratch;
  key.clear();
  for (const auto& t : tickers) {
    key += t;
    key += ',';
  }
  key += '|';
  for (const auto& a : assets) {
    key += a;
    key += ',';
  }
  if (st.watch_published && key == st.watch_key) return;
  fund::fund_watch_publish(fund::fund_watch_tickers(), tickers);
  fund::fund_watch_publish(fund::fund_watch_assets(), assets);
  st.watch_key = key;
  st.watch_published = true;
}

void app_fund_frame_step(FundFrameState& st, fund::FundService* service, const FundFrameInputs& in,
                         FundFrameOutput& out) {
  // Emptied before the early return, so a caller that reuses the output does not apply last
  // frame's patches or notices twice, even when there is no hub.
  out.patches.clear();
  out.alert_texts.clear();
  out.toasts.clear();
  auto* hub = dynamic_cast<fund::FundHub*>(service);
  if (hub == nullptr) return;

  // The change key: the events object, the reminder choice, the calendar range, the
  // switches, the restricted list and the panels. Built in a kept buffer, so
  // that a frame without changes makes no allocation.
  std::string& key = st.scratch;
  key.clear();
  append_events_json(key, in.settings);
  const auto remind = text_of(in.settings, "events.remind_minutes");
  const auto range = text_of(in.settings, "calendar.range");
  key += '|';
  // The default is written out, so an unset choice and an explicit "5" give the same key and
  // nothing is sent again.
  key += remind ? std::string_view(*remind) : std::string_view("5");
  key += '|';
  key += range ? std::string_view(*range) : std::string_view("today_tomorrow");
  bool switches[19];
  // Each switch is read once here; the key and the commands below use the same values.
  for (size_t i = 0; i < 19; ++i) {
    switches[i] = bool_of(in.settings, kSwitchKeys[i]);
    key += switches[i] ? "|1" : "|0";
  }
  key += '|';
  // Repeats the rule of fund_restricted_sources. The two must change together, or a new country
  // would not reach the open panels.
  if (in.country == 840) key += "62,";
  key += '|';
  for (uint8_t id : in.dropped) {
    append_number(key, id);
    key += ',';
  }
  // Every panel by id, so a panel made anew under another id (the layout saves neither the
  // left-out venues nor the global range) gets them again.
  for (const FundPanelRef& p : in.panels) {
    key += '|';
    append_number(key, p.id);
    // A panel that is not live gets no patch below. When it comes alive its part goes from "|7-"
    // to "|7+", which changes the key and brings the patch.
    key += p.live ? "+" : "-";
  }

  // One difference anywhere sends the whole set: patches for the live panels, the reminders and
  // all the switches.
  if (key != st.key) {
    const core::JsonValue events = fund_events_object(in.settings);
    const std::vector<uint8_t> restricted = fund_restricted_sources(in.country);
    for (const FundPanelRef& p : in.panels) {
      if (!p.live) continue;
      core::JsonValue patch = core::JsonValue::object();
      if (p.kind == "chart") {
        patch.obj.emplace_back("events", events);
      } else if (p.kind == "calendar") {
        patch.obj.emplace_back("range", core::JsonValue::string(range.value_or("today_tomorrow")));
      } else if (p.kind == "crypto_derivs") {
        // The restricted list is sent even when empty, so a panel that had entries loses them when
        // the country changes.
        core::JsonValue arr = core::JsonValue::array();
        for (uint8_t id : restricted) arr.arr.push_back(core::JsonValue::integer(id));
        patch.obj.emplace_back("restricted", std::move(arr));
        // The sources left out at start are not this user's country's doing.
        if (!in.dropped.empty()) {
          core::JsonValue left = core::JsonValue::array();
          for (uint8_t id : in.dropped) left.arr.push_back(core::JsonValue::integer(id));
          patch.obj.emplace_back("left_out", std::move(left));
        }
      } else {
        continue;
      }
      out.patches.push_back({p.id, std::move(patch)});
    }
    fund::CmdSetReminders r;
    const auto leads = fund_reminder_leads(remind.value_or("5"));
    // With "off" the count is 0 and no lead is copied, but result alerts stay on.
    r.lead_count = static_cast<uint8_t>(leads.size());
    std::copy(leads.begin(), leads.end(), r.leads.begin());
    r.result_alerts = 1;
    r.lowest_importance = 3;
    // A refused command leaves the key as it was, so the whole set goes again next frame.
    bool all = fund::fund_hub_post(*hub, r).has_value();
    // The post stands left of the && so that it runs even after an earlier refusal. With "all"
    // first, one refused command would hold back the switches after it.
    for (size_t i = 0; i < 19; ++i)
      all = fund::fund_hub_post(*hub,
                                fund::CmdSetSourceEnabled{static_cast<uint8_t>(switches[i] ? 1 : 0), kFundSwitchIds[i]})
                .has_value() &&
            all;
    if (all) st.key = key;
  }

  // Outside the key test because it keeps its own record of what was published, and a refused
  // publish must be tried again on frames where the key is unchanged.
  fund_publish_interest(st, in, out);

  // Alerts raised since the last frame, oldest first.
  if (!st.alerts) st.alerts = hub->alerts();
  core::FundAlert a;
  while (true) {
    const auto r = st.alerts->read_next(a);
    if (r.status == spsc::BroadcastStatus::Empty) break;
    if (r.status != spsc::BroadcastStatus::Record) continue;
    // The length is capped at the text array's size, so a record with a larger length is not read
    // past its end.
    const std::string_view text(a.text, std::min<size_t>(a.text_len, core::kFundAlertTextMax));
    out.alert_texts.emplace_back(core::utf8_valid(text) ? std::string(text) : std::string());
  }

  // The main instrument's upcoming big events.
  if (in.instruments.empty()) return;
  const core::Instrument& main = in.instruments.front();
  // Also entered when there is no subscription, so a refused subscribe is tried again next frame.
  // The old one is given up first, while its id can still be read.
  if (!st.subscribed || st.subscribed_instrument != main.id || !st.main) {
    const core::FundQuery q = fund_main_query(main, in.now_ns);
    if (st.main) {
      hub->unsubscribe(st.main->id);
      st.main.reset();
    }
    auto sub = hub->subscribe(q, in.wake);
    if (sub) {
      st.main = std::move(*sub);
      st.subscribed = true;
      st.subscribed_instrument = main.id;
      st.window_ns = in.now_ns;
    }
  } else if (in.now_ns - st.window_ns >= kFundMainWindowStepNs || st.window_ns - in.now_ns >= kFundMainWindowStepNs) {
    // A refused update is tried again next frame.
    if (hub->update_query(st.main->id, fund_main_query(main, in.now_ns))) st.window_ns = in.now_ns;
  }
  if (st.main && st.main->results.fresh()) {
    const core::FundQueryResult& r = st.main->results.triple_read_latest();
    if (r.has_next_big) {
      const auto& e = r.next_big;
      // Must come before the assignment below: the time is taken only when no big event was held.
      // One event replacing another keeps the earlier time.
      if (!st.next_big) st.next_big_known_at = r.now;
      // substr throws for a start beyond the end, hence the cap: offset 50 in a text of 40 bytes
      // becomes 40 and gives an empty title. A length that is too long is cut by substr itself.
      st.next_big = FundUpcoming{e.time_ns, first_line(std::string_view(r.text).substr(
                                                std::min<size_t>(e.text_off, r.text.size()), e.title_len))};
    } else {
      st.next_big.reset();
    }
    // The query reaches an hour back, so the list can begin with events whose time has passed.
    st.upcoming.clear();
    for (const auto& e : r.events)
      st.upcoming.push_back({e.time_ns, first_line(std::string_view(r.text).substr(
                                            std::min<size_t>(e.text_off, r.text.size()), e.title_len))});
    // Stable, so events at the same time keep the order the hub gave them.
    std::stable_sort(st.upcoming.begin(), st.upcoming.end(),
                     [](const FundUpcoming& x, const FundUpcoming& y) { return x.time_ns < y.time_ns; });
  }
}

}  // namespace qx::app
