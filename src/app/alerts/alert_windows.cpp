/*
 * Turns the alert windows' clicks and typed text into changes of the alert store. In a frame,
 * alert_windows_frame polls the address job, lets the body draw against a const store, then
 * applies the answers the body collected. An AlertEditor is the form's working copy of a rule:
 * alert_editor_new or alert_editor_edit fills it, alert_editor_build checks its text and makes a
 * rule, and alert_editor_save puts that rule in the store. The two delivery addresses go to and
 * from the keychain on a detached thread, which hands its result back through an AlertAddressJob
 * under its mutex.
 */
#include "app/alerts/alert_windows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <ctime>
#include <thread>

#include "alert/evaluate.hpp"
#include "alert/store.hpp"
#include "app/windows/window_frame.hpp"
#include "core/utf8.hpp"
#include "keychain/keychain.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace {

using alert::AlertKindTag;

// Cuts at the last UTF-8 character boundary at or below `max` bytes.
void cut_utf8(std::string& s, size_t max) {
  if (s.size() <= max) return;
  // s[n] is the first byte to be dropped. If it is a continuation byte the cut falls inside a
  // character, so n moves back to that character's lead byte and the whole character goes: with
  // max 80 and a two-byte character at bytes 79 and 80, the text ends at 79 bytes.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

// A whole number of seconds in [lo, 86400], one leading "+" allowed.
std::optional<uint32_t> parse_seconds(std::string_view text, uint32_t lo) {
  text = core::trim_unicode_white(text);
  // from_chars takes no leading "+", so one is removed by hand; a second sign then fails to parse.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing text, so "90s" is no number, and a value too large for 64 bits
  // comes back as an error in ec. The lower bound differs by caller: 1 for a bar length, 0 for a
  // wait.
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > 86400) return std::nullopt;
  return uint32_t(v);
}

std::string number_text(double v) {
  return alert::format_value_short(v);
}

// Writes (or, with `read`, reads) the two addresses on their own thread.
std::shared_ptr<AlertAddressJob> start_address_job(const AlertKeychainFn& keychain, bool read, std::string webhook,
                                                   std::string push) {
  // Shared between the UI thread and the worker. The worker's own reference keeps the job alive if
  // the window state drops or replaces it first.
  auto job = std::make_shared<AlertAddressJob>();
  job->is_read = read;
  // Everything is captured by value because the thread is detached and can outlive the caller's
  // arguments.
  std::thread([job, keychain, read, webhook = std::move(webhook), push = std::move(push)] {
    platform::set_current_thread_name("qx-alert-addr");
    keychain::Keychain& kc = keychain();
    std::optional<std::string> error;
    std::string hook, topic;
    if (read) {
      // The same reading the store does at load, here off the UI thread.
      alert::AlertAddresses a = alert::alert_addresses_read(kc);
      hook = std::move(a.webhook);
      topic = std::move(a.push);
    } else {
      // A store of the thread's own, so the save never touches the UI's store from here. The
      // addresses it ends up with are handed back through the job.
      alert::AlertStore scratch;
      error = alert::alert_addresses_save(scratch, kc, webhook, push);
      hook = scratch.webhook_url;
      topic = scratch.push_url;
    }
    // Taken after the keychain work is finished, so alert_address_job_poll on the UI thread does
    // not wait for the keychain. done is set under the same lock as the results, so a poll that
    // sees it sees them complete.
    std::lock_guard g(job->mu);
    job->error = std::move(error);
    job->webhook = std::move(hook);
    job->push = std::move(topic);
    job->done = true;
  }).detach();
  return job;
}

}  // namespace

// Sorts pointers and leaves the store's own order alone. They refer into store.rules, so they must
// be dropped before rules are added or removed.
std::vector<const alert::AlertRule*> alert_list_order(const alert::AlertStore& store) {
  std::vector<const alert::AlertRule*> out;
  out.reserve(store.rules.size());
  for (const alert::AlertRule& r : store.rules) out.push_back(&r);
  std::sort(out.begin(), out.end(), [](const alert::AlertRule* a, const alert::AlertRule* b) {
    const int c = a->label.compare(b->label);  // byte order: char_traits<char> compares as unsigned
    // Rules with the same label fall back to their id, which keeps rows from swapping places
    // between frames.
    return c != 0 ? c < 0 : a->id < b->id;
  });
  return out;
}

// The first matching case wins: a stop reason is shown before anything else, and a finished
// one-time rule before a plain "Off". The number is the code alert_row_state_color turns into a
// colour, so the two functions must agree on it.
std::pair<std::string, uint8_t> alert_row_state_text(const alert::AlertRule& r) {
  if (!r.stopped.empty()) return {"Stopped: " + r.stopped, 0};
  if (!r.enabled && r.fired > 0 && r.trigger == alert::AlertRepeat::once) return {"Done (fired once)", 1};
  if (r.enabled) return {"Waiting", 2};
  return {"Off", 1};
}

uint32_t alert_row_state_color(const ThemePalette& pal, uint8_t code) {
  // The warning pair's text colour is meant for text on its fill, not on the panel.
  return code == 0 ? pal.status_pending : code == 2 ? pal.positive : pal.text_muted;
}

std::string alert_row_detail(const alert::AlertRule& r, int32_t offset_min) {
  std::string t = r.label + ": " + alert::alert_rule_text(r.kind, r.decimals) + " - ";
  switch (r.trigger) {
    case alert::AlertRepeat::once:
      t += "Once";
      break;
    case alert::AlertRepeat::every_time:
      t += "every time (" + std::to_string(r.cooldown_s) + " s apart)";
      break;
    case alert::AlertRepeat::once_per_bar:
      t += "Once per bar";
      break;
  }
  // Without a firing there is no last time to show, so the tail is added only when the count is
  // above zero, for example " - fired 3x, last 03-14 09:30:00".
  if (r.fired > 0)
    t += " - fired " + std::to_string(r.fired) + "x, last " + local_time_text(r.last_fired_ns, offset_min);
  return t;
}

// tab_strip uses the position in this array as the tab number, so the order is part of the
// contract.
std::array<std::string, 3> alerts_tab_titles(const alert::AlertStore& store) {
  size_t problems = 0;
  // problem counts as 0 or 1, so the sum is the number of entries that carry it.
  for (const auto& f : store.fired) problems += f.problem;
  return {"Alerts (" + std::to_string(store.rules.size()) + ")",
          problems == 0 ? std::string("Fired log") : "Fired log (problems: " + std::to_string(problems) + ")",
          "Phone and webhook"};
}

std::string local_time_text(int64_t ns, int32_t offset_min) {
  constexpr int64_t kDay = 86'400'000'000'000;
  // The shift is done in 128 bits, since a time near the 64-bit limits would overflow when the
  // offset is added.
  const __int128 shifted = __int128(ns) + __int128(offset_min) * 60'000'000'000;
  int64_t days = int64_t(shifted / kDay);
  int64_t rest = int64_t(shifted % kDay);
  // Division rounds towards zero, so a time before 1970 leaves a negative rest. For ns = -1 with
  // no offset, days goes from 0 to -1 and rest becomes one nanosecond short of a day, which prints
  // "12-31 23:59:59".
  if (rest < 0) rest += kDay, --days;
  // Civil date from days since 1970-01-01, proleptic Gregorian.
  const int64_t z = days + 719'468;
  // Rounds down for negative z as well: z = -1 gives era -1, where plain division would give 0 and
  // leave doe negative.
  const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const int64_t doe = z - era * 146'097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March here, which puts the leap day at the end of the year. For ns =
  // 0, doe is 135080, yoe 369, doy 306 and mp 10, so the lines below give day 1 and month 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t secs = rest / 1'000'000'000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d:%02d", int(month), int(day), int(secs / 3600),
                int(secs / 60 % 60), int(secs % 60));
  return buf;
}

int32_t local_offset_minutes() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // If the local time cannot be had, times are shown in UTC.
  if (!localtime_r(&now, &tm)) return 0;
  // tm_gmtoff is in seconds east of UTC, so two hours ahead, 7200, becomes 120.
  return int32_t(std::clamp<long>(tm.tm_gmtoff / 60, -32768, 32767));
}

// Sends one made-up firing through the same job builders and link as configured addresses use,
// without a rule in the store. The outcome is left in store.test_result, which the delivery tab
// shows.
void alerts_delivery_test(alert::AlertStore& store, int64_t now_ns) {
  if (store.webhook_url.empty() && store.push_url.empty()) {
    store.test_result = "Nothing to test: set a webhook or a phone topic first.";
    return;
  }
  alert::AlertFiring f;
  f.title = "Test";
  f.label = "Ostrevo";
  f.text = "Test alert from Ostrevo: if you can read this, delivery works.";
  f.kind = "test";
  f.time = now_ns;
  f.channels = {true, true, true, true, true};
  uint32_t taken = 0;
  std::string refused;
  const bool running = store.link && alert::alert_delivery_running(*store.link);
  auto offer = [&](alert::AlertJob job, std::string_view channel) {
    if (store.link && alert::alert_job_try_send(*store.link, std::move(job))) {
      ++taken;
    } else if (refused.empty()) {
      refused =
          std::string(channel) + (running ? ": too many waiting, dropped" : ": delivery is not running, not sent");
    }
  };
  if (!store.webhook_url.empty()) offer(alert::webhook_job_build(store.webhook_url, f), "webhook");
  if (!store.push_url.empty()) offer(alert::phone_push_job_build(store.push_url, f), "phone push");
  store.test_result = taken > 0 ? std::string("Sending...") : refused;
}

// Takes over a finished job's result on the UI thread and returns whether there was one. Until the
// worker is done it returns false and leaves the job in place for the next frame.
bool alert_address_job_poll(AlertWindowsState& st, alert::AlertStore& store) {
  if (!st.address_job) return false;
  AlertAddressJob j;
  {
    // The lock lives in its own block because it must be released before the reset below, which
    // may destroy the job and its mutex.
    std::lock_guard g(st.address_job->mu);
    if (!st.address_job->done) return false;
    j.is_read = st.address_job->is_read;
    j.error = std::move(st.address_job->error);
    j.webhook = std::move(st.address_job->webhook);
    j.push = std::move(st.address_job->push);
  }
  st.address_job.reset();
  if (j.is_read) {
    store.webhook_url = j.webhook;
    store.push_url = j.push;
    // The fields show what is saved unless the user typed meanwhile.
    if (st.delivery.webhook_field.empty() && st.delivery.push_field.empty()) {
      st.delivery.webhook_field = j.webhook;
      st.delivery.push_field = j.push;
    }
  } else if (j.error) {
    // A failed save leaves the store's addresses as they were.
    st.delivery.delivery_status = "Could not save: " + *j.error;
  } else {
    // The store takes the addresses the worker handed back, not the fields, which may have been
    // edited while the save ran.
    store.webhook_url = j.webhook;
    store.push_url = j.push;
    st.delivery.delivery_status = "Saved.";
  }
  return true;
}

// The Save of the delivery tab: both addresses are checked here, then written to the
// credential store on a thread; the store takes them when it answers.
void alerts_delivery_save(AlertWindowsState& st, const AlertKeychainFn& keychain) {
  // The trimmed copies are what gets checked and saved; the fields keep the text as typed. An
  // empty address skips its check but still goes to the save.
  const std::string hook(core::trim_unicode_white(st.delivery.webhook_field)),
      topic(core::trim_unicode_white(st.delivery.push_field));
  if (!hook.empty())
    if (auto why = alert::webhook_address_check(hook)) {
      st.delivery.delivery_status = "Webhook: " + *why;
      return;
    }
  if (!topic.empty())
    if (auto why = alert::webhook_address_check(topic)) {
      st.delivery.delivery_status = "Phone push: " + *why;
      return;
    }
  if (!keychain) {
    st.delivery.delivery_status = "Could not save: no credential store";
    return;
  }
  // A running read is no obstacle: its job is replaced below, and its thread finishes into an
  // object that is no longer polled.
  if (st.address_job && !st.address_job->is_read) return;  // one save at a time
  st.delivery.delivery_status = "Saving...";
  st.address_job = start_address_job(keychain, false, hook, topic);
}

std::expected<double, std::string> parse_number_field(std::string_view text, std::string_view label) {
  // Commas are dropped wherever they stand, so "1,250.5" is 1250.5 and "1,5" is 15.
  std::string clean;
  for (char c : core::trim_unicode_white(text))
    if (c != ',') clean.push_back(c);
  double v = 0;
  const char* b = clean.data();
  const char* e = b + clean.size();
  // One sign at most: "+-5" is no number.
  const bool plus = !clean.empty() && *b == '+';
  // from_chars refuses a leading "+", so it is stepped over here. A lone "+" then leaves nothing
  // to parse and fails.
  if (plus) ++b;
  const auto [end, ec] = std::from_chars(b, e, v);
  // from_chars also accepts "inf" and "nan", hence the isfinite check; the end check refuses
  // trailing text such as "5x".
  if (clean.empty() || (plus && b != e && *b == '-') || ec != std::errc() || end != e || !std::isfinite(v))
    return std::unexpected(std::string(label) + ": type a number.");
  return v;
}

int64_t alert_expiry_at(int64_t now_ns, uint32_t hours) {
  // 2^32 - 1 hours is far past what 64-bit nanoseconds hold: saturate at the last instant.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Worked out in 128 bits so that the comparison below sees the true sum and not one that has
  // already wrapped.
  const __int128 at = __int128(now_ns) + __int128(hours) * 3'600'000'000'000;
  return at > kMax ? kMax : int64_t(at);
}

std::string format_decimal_trimmed(double value, uint8_t decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", int(std::min<uint8_t>(decimals, 18)), value);
  std::string t = buf;
  // Zeros are trimmed only behind a point, or "100" with no decimals would become "1". With two
  // decimals 1.5 goes "1.50" to "1.5", and 100 goes "100.00" to "100." to "100".
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  // A small negative value can round to nothing: -0.001 with two decimals is "-0.00", trimmed to
  // "-0".
  if (t == "-0") t = "0";
  return t;
}

// Without a choice the rule gets the global symbol and two decimals. alert_editor_build later
// refuses such a rule for choices 0 to 7, which need a real symbol.
AlertEditor alert_editor_new(const std::optional<app::AlertSymbolChoice>& choice, std::optional<double> price,
                             uint32_t bar_seconds) {
  AlertEditor e;
  alert::AlertKind kind;
  kind.tag = AlertKindTag::cross;
  kind.dir = alert::AlertDir::any;
  const uint8_t decimals = choice ? choice->decimals : 2;
  e.rule = alert::alert_rule_new(choice ? std::string_view(choice->key) : alert::kGlobalSymbol,
                                 choice ? std::string_view(choice->label) : std::string_view(), decimals, kind);
  e.rule.trigger = alert::AlertRepeat::once;
  e.is_new = true;
  e.symbol = e.rule.symbol;
  e.label = e.rule.label;
  e.decimals = decimals;
  e.expiry = AlertExpiry::never;
  // The band starts at two ticks, so a tick of 0.25 gives "0.5". Without both a price and a choice
  // the two fields are left as they are by default.
  if (price && choice) {
    e.price = format_decimal_trimmed(*price, decimals);
    e.band = format_decimal_trimmed(2 * choice->tick_size, decimals);
  }
  e.rule.bar_secs = bar_seconds;
  e.bar_secs = std::to_string(bar_seconds);
  e.wait_secs = "10";
  return e;
}

AlertEditor alert_editor_with_drawing_level(const std::optional<app::AlertSymbolChoice>& choice, uint64_t drawing,
                                            alert::AlertLevel line, std::string label, uint32_t bar_seconds) {
  // line.p0 also fills the typed price, so a price is ready if the user lets go of the line in the
  // form.
  AlertEditor e = alert_editor_new(choice, line.p0, bar_seconds);
  line.is_line = true;
  line.drawing = drawing;
  // The level goes into both the rule and e.line; it is e.line that alert_editor_build reads, and
  // that the form clears when a typed price is wanted.
  e.rule.kind.level = line;
  e.line = line;
  e.line_text = std::move(label);
  return e;
}

std::optional<uint64_t> alert_first_chart(std::span<const std::pair<uint64_t, std::string>> panels) {
  for (const auto& [id, kind] : panels)
    if (kind == "chart") return id;
  return std::nullopt;
}

uint32_t alert_chart_bar_seconds(bool built_with_time_bars, uint64_t bar_seconds) {
  // Bars that are not built from time have no length in seconds, so one minute is used. Otherwise
  // a zero length becomes 1.
  if (!built_with_time_bars) return 60;
  return static_cast<uint32_t>(std::clamp<uint64_t>(bar_seconds, 1, std::numeric_limits<uint32_t>::max()));
}

std::expected<AlertEditor, std::string> alert_editor_for_chart(const std::optional<app::AlertSymbolChoice>& choice,
                                                               std::optional<double> price_ticks,
                                                               std::optional<int64_t> last_ticks,
                                                               uint32_t bar_seconds) {
  if (!choice) return std::unexpected(std::string(kAlertNoSymbolToast));
  std::optional<double> price;
  // A price that is not finite counts as missing and falls through to the last trade. Both are in
  // ticks: 400 at a tick of 0.25 is 100. With neither, the price field starts empty.
  if (price_ticks && std::isfinite(*price_ticks))
    price = *price_ticks * choice->tick_size;
  else if (last_ticks)
    price = static_cast<double>(*last_ticks) * choice->tick_size;
  return alert_editor_new(choice, price, bar_seconds);
}

void alerts_window_show(AlertWindowsState& st, uint8_t tab) {
  st.window_open = true;
  // An unknown tab number opens the list instead of casting to a value the enum does not have.
  st.tab = tab <= 2 ? AlertsTab(tab) : AlertsTab::list;
}

std::vector<AlertExpiryOption> alert_expiry_options(const AlertEditor& editor) {
  std::vector<AlertExpiryOption> out;
  // Keeping makes sense only for a stored rule that has an expiry; a rule without one starts at
  // "Never".
  if (!editor.is_new && editor.rule.expires_ns) out.push_back({AlertExpiry::keep, 0, "Keep as it is"});
  out.push_back({AlertExpiry::never, 0, "Never"});
  out.push_back({AlertExpiry::hours, 1, "In 1 hour"});
  out.push_back({AlertExpiry::hours, 24, "In 1 day"});
  out.push_back({AlertExpiry::hours, 168, "In 1 week"});
  out.push_back({AlertExpiry::hours, 720, "In 30 days"});
  return out;
}

std::string alert_expiry_text(const AlertEditor& editor) {
  switch (editor.expiry) {
    case AlertExpiry::keep:
      return "Keep as it is";
    case AlertExpiry::never:
      return "Never";
    case AlertExpiry::hours:
      break;
  }
  // Looks the text up in the same options the menu offers, so the closed box and the menu cannot
  // disagree. Hours that are not on offer give an empty text.
  for (const AlertExpiryOption& o : alert_expiry_options(editor))
    if (o.expiry == AlertExpiry::hours && o.hours == editor.expiry_hours) return o.text;
  return {};
}

// The reverse of alert_editor_build: it spreads a stored rule over the form's fields. The whole
// rule is copied too, so that what the form does not show, such as its id, survives the edit.
AlertEditor alert_editor_edit(const alert::AlertRule& rule) {
  AlertEditor e;
  e.rule = rule;
  e.is_new = false;
  e.symbol = rule.symbol;
  e.label = rule.label;
  e.decimals = rule.decimals;
  e.bar_secs = std::to_string(rule.bar_secs);
  e.wait_secs = std::to_string(rule.cooldown_s);
  e.expiry = rule.expires_ns ? AlertExpiry::keep : AlertExpiry::never;
  const auto price_text = [&](double v) { return format_decimal_trimmed(v, rule.decimals); };
  const alert::AlertKind& k = rule.kind;
  const bool delta = k.metric == alert::AlertMetric::delta;
  switch (k.tag) {
    case AlertKindTag::cross:
    case AlertKindTag::above:
    case AlertKindTag::below:
      // The enum value serves directly as the form's choice, and alert_editor_build casts it back,
      // so cross, above and below must stay 0, 1 and 2.
      e.kind_choice = uint8_t(k.tag);
      if (k.level.is_line) {
        e.line = k.level;
        // The drawing's own label is not taken from the rule, so a general word stands in for it.
        e.line_text = k.level.horizontal ? "horizontal line" : "line";
        e.price = price_text(k.level.p0);
      } else {
        e.price = price_text(k.level.fixed);
      }
      // Only a cross has a direction: an above or below rule that was a cross before keeps
      // the old direction in its record, and the form starts it at "Either way".
      if (k.tag == AlertKindTag::cross) e.cross_dir = k.dir;
      break;
    case AlertKindTag::bar:
      // The form offers volume and delta as separate choices, where the rule has one kind with a
      // metric.
      e.kind_choice = delta ? 4 : 3;
      e.amount = number_text(k.value);
      e.cmp = k.cmp;
      break;
    case AlertKindTag::at_price:
      e.kind_choice = delta ? 6 : 5;
      e.band = price_text(k.tol);
      e.price = price_text(k.price);
      e.amount = number_text(k.value);
      e.cmp = k.cmp;
      break;
    case AlertKindTag::large_print:
      e.kind_choice = 7;
      e.size = number_text(k.min_qty);
      e.side = k.side;
      e.near_price = k.has_near;
      if (k.has_near) {
        e.band = price_text(k.near_tol);
        e.price = price_text(k.near_price);
      }
      break;
    case AlertKindTag::script:
      e.kind_choice = 8;
      e.script_name = k.script;
      // The rule has no separate flag for any chart; the global symbol says it.
      e.any_chart = rule.symbol == alert::kGlobalSymbol;
      break;
    case AlertKindTag::event:
      e.kind_choice = 9;
      break;
  }
  return e;
}

// Works on a copy and returns the first problem as text for the user, so a failed build changes
// neither the editor nor its rule. Fields that belong to other kinds keep their old values in the
// record.
std::expected<alert::AlertRule, std::string> alert_editor_build(const AlertEditor& f, int64_t now_ns) {
  alert::AlertRule r = f.rule;
  alert::AlertKind& k = r.kind;
  auto level = [&]() -> std::expected<alert::AlertLevel, std::string> {
    // A followed line wins over the typed price, which is then not even parsed.
    if (f.line) return *f.line;
    auto p = parse_number_field(f.price, "Price");
    if (!p) return std::unexpected(p.error());
    alert::AlertLevel l;
    l.fixed = *p;
    return l;
  };
  auto band = [&]() -> std::expected<double, std::string> {
    auto b = parse_number_field(f.band, "Band");
    // A parse error passes through with its own message; this line only adds the refusal of a
    // negative number.
    if (b && *b < 0) return std::unexpected(std::string("The band cannot be negative."));
    return b;
  };
  const uint8_t choice = f.kind_choice > 9 ? 9 : f.kind_choice;
  switch (choice) {
    case 0:
    case 1:
    case 2: {
      auto l = level();
      if (!l) return std::unexpected(l.error());
      k.tag = AlertKindTag(choice);
      k.level = *l;
      if (choice == 0) k.dir = f.cross_dir;
      break;
    }
    case 3:
    case 4: {
      auto a = parse_number_field(f.amount, "Amount");
      if (!a) return std::unexpected(a.error());
      // A volume is a count and cannot be below zero, while a delta may be, so choice 4 lets
      // negative amounts through.
      if (choice == 3 && *a < 0) return std::unexpected(std::string("Volume cannot be negative."));
      k.tag = AlertKindTag::bar;
      k.metric = choice == 3 ? alert::AlertMetric::volume : alert::AlertMetric::delta;
      k.value = *a;
      k.cmp = f.cmp;
      break;
    }
    case 5:
    case 6: {
      auto b = band();
      if (!b) return std::unexpected(b.error());
      auto p = parse_number_field(f.price, "Price");
      if (!p) return std::unexpected(p.error());
      auto a = parse_number_field(f.amount, "Amount");
      if (!a) return std::unexpected(a.error());
      k.tag = AlertKindTag::at_price;
      k.metric = choice == 5 ? alert::AlertMetric::volume : alert::AlertMetric::delta;
      k.tol = *b;
      k.price = *p;
      k.value = *a;
      k.cmp = f.cmp;
      break;
    }
    case 7: {
      auto s = parse_number_field(f.size, "Size");
      if (!s) return std::unexpected(s.error());
      if (*s <= 0) return std::unexpected(std::string("Size must be more than zero."));
      k.tag = AlertKindTag::large_print;
      k.min_qty = *s;
      k.side = f.side;
      k.has_near = f.near_price;
      // Price and band are parsed only when the limit is switched on, so text left in the hidden
      // row does not block the save.
      if (f.near_price) {
        auto b = band();
        if (!b) return std::unexpected(b.error());
        auto p = parse_number_field(f.price, "Price");
        if (!p) return std::unexpected(p.error());
        k.near_tol = *b;
        k.near_price = *p;
      }
      break;
    }
    case 8:
      k.tag = AlertKindTag::script;
      k.script = std::string(core::trim_unicode_white(f.script_name));
      break;
    default:
      k.tag = AlertKindTag::event;
      break;
  }
  if (choice == 9) {
    r.symbol = std::string(alert::kGlobalSymbol);
    r.label = "Economic events";
  } else if (choice == 8 && f.any_chart) {
    r.symbol = std::string(alert::kGlobalSymbol);
    r.label = "Any chart";
  } else {
    r.symbol = f.symbol;
    r.label = f.label;
    r.decimals = f.decimals;
  }
  // Choices 0 to 7 are tied to one instrument. An editor opened without one carries the global
  // symbol and is stopped here.
  if (choice <= 7 && r.symbol == alert::kGlobalSymbol)
    return std::unexpected(std::string("This alert needs a symbol: create it from a chart (the + beside the price)."));
  // Bar length and wait are checked for every kind, also when the form hides their rows, so both
  // texts must hold a valid number.
  const auto bar = parse_seconds(f.bar_secs, 1);
  if (!bar) return std::unexpected(std::string("Bar length: type a number of seconds from 1 to 86400."));
  const auto wait = parse_seconds(f.wait_secs, 0);
  if (!wait) return std::unexpected(std::string("Wait: type a number of seconds from 0 to 86400."));
  r.bar_secs = *bar;
  r.cooldown_s = *wait;
  // A script's alert() and a calendar reminder fire again and again: "Once" chosen under
  // another kind before the switch would stop them after the first.
  if (choice >= 8) r.trigger = alert::AlertRepeat::every_time;
  // "Keep" matches neither line, so the expiry copied from the rule stays. The hours count from
  // the moment of saving, not from when the form was opened.
  if (f.expiry == AlertExpiry::never) r.expires_ns.reset();
  if (f.expiry == AlertExpiry::hours) r.expires_ns = alert_expiry_at(now_ns, f.expiry_hours);
  // Both limits are in bytes, so text outside ASCII reaches them with fewer characters.
  cut_utf8(r.name, 80);
  cut_utf8(r.note, alert::kMaxNoteBytes);
  // Saving switches the rule on again and clears the reason it was stopped for, even if it was off
  // when the edit began.
  r.enabled = true;
  r.stopped.clear();
  return r;
}

bool alert_editor_save(AlertEditor& editor, alert::AlertStore& store, int64_t now_ns,
                       std::vector<std::string>& toasts) {
  auto built = alert_editor_build(editor, now_ns);
  if (!built) {
    editor.error = built.error();
    return false;
  }
  // Taken before the rule is moved into the store, because it is needed for the message
  // afterwards.
  const std::string title = alert::alert_rule_title(*built);
  // An edited rule that was deleted from the list meanwhile comes back under its own id.
  if (editor.is_new)
    alert::alerts_add_rule(store, std::move(*built), now_ns);
  else
    alert::alerts_upsert_rule(store, std::move(*built));
  toasts.push_back("Alert saved: " + title);
  return true;
}

// Runs one frame of both windows. The order is fixed: finished address job, list window, its
// answers, then the editor, so an Edit click opens the form in the same frame.
void alert_windows_frame(AlertWindowsState& st, alert::AlertStore& store, AlertWindowsBody& body,
                         std::span<const app::AlertSymbolChoice> choices, int64_t now_ns,
                         std::vector<std::string>& toasts, const AlertKeychainFn& keychain) {
  if (keychain && !st.addresses_read) {
    // Set before the read starts, so it runs once however long it takes. Without a keychain the
    // flag stays unset and a later call can still start it.
    st.addresses_read = true;
    st.address_job = start_address_job(keychain, true, {}, {});
  }
  alert_address_job_poll(st, store);
  if (st.window_open) {
    st.offset_min = local_offset_minutes();
    // The fields are filled from the store once, at the first opening, so reopening does not
    // overwrite what was typed. If the read has not finished by then they start empty, and
    // alert_address_job_poll fills them when it does.
    if (!st.delivery.loaded) {
      st.delivery.loaded = true;
      st.delivery.webhook_field = store.webhook_url;
      st.delivery.push_field = store.push_url;
    }
    std::vector<AlertListAnswer> answers;
    bool open = true;
    // The body draws only if the window has something to show, but feature_window_end runs either
    // way to match the begin.
    if (feature_window_begin({"Alerts", 640, 440, 40, 90}, open)) body.list(store, st, answers);
    feature_window_end();
    st.window_open = open;
    for (const AlertListAnswer& a : answers) {
      // Looked up anew for each answer, as an earlier one may have removed the rule. For answers
      // whose id is a tab number or zero, the result is not used.
      auto rule =
          std::find_if(store.rules.begin(), store.rules.end(), [&](const alert::AlertRule& r) { return r.id == a.id; });
      switch (a.kind) {
        case AlertListAnswer::Kind::new_alert:
          st.new_alert_asked = true;
          break;
        case AlertListAnswer::Kind::edit:
          // Replaces whatever editor was open, including its unsaved text. If the rule is gone,
          // nothing opens.
          if (rule != store.rules.end()) st.editor = alert_editor_edit(*rule);
          break;
        case AlertListAnswer::Kind::remove:
          alert::alerts_remove_rule(store, a.id);
          break;
        case AlertListAnswer::Kind::enable:
        case AlertListAnswer::Kind::disable:
          // Only the switch changes: the firing count and the last firing stay.
          if (rule != store.rules.end()) {
            rule->enabled = a.kind == AlertListAnswer::Kind::enable;
            // Switching on also clears the stop reason and resets the rule's checking state;
            // switching off leaves both.
            if (rule->enabled) {
              rule->stopped.clear();
              alert::alert_rule_reset(*rule);
            }
            // The rule was changed directly and not through a store function, so its symbol is
            // marked here.
            store.dirty.insert(rule->symbol);
          }
          break;
        case AlertListAnswer::Kind::clear_fired:
        case AlertListAnswer::Kind::clear_yes:
          alert::fired_log_clear(store);
          st.confirm_clear = false;
          break;
        case AlertListAnswer::Kind::clear_ask:
          st.confirm_clear = true;
          break;
        case AlertListAnswer::Kind::clear_no:
          st.confirm_clear = false;
          break;
        case AlertListAnswer::Kind::select_tab:
          // The id is checked before the cast so that no value outside the three tabs gets into
          // the state.
          if (a.id <= 2) st.tab = AlertsTab(a.id);
          break;
        case AlertListAnswer::Kind::save_addresses:
          alerts_delivery_save(st, keychain);
          break;
        case AlertListAnswer::Kind::send_test:
          alerts_delivery_test(store, now_ns);
          break;
      }
    }
  }
  if (!st.editor) return;
  // The editor is held here for the frame; one stored meanwhile by other code wins only if this one closes.
  AlertEditor editor = std::move(*st.editor);
  // A moved-from optional still counts as holding a value, so without this a closed editor would
  // be drawn again on the next frame.
  st.editor.reset();
  bool open = true;
  AlertEditorAnswers answers;
  // One window for both titles: switching between a new and an existing rule
  // keeps its place and size instead of opening a second window.
  const FeatureWindowSpec spec{editor.is_new ? "New alert" : "Edit alert", 430, 0, 120, 120, "alert editor"};
  editor.palette = st.palette;
  if (feature_window_begin(spec, open))
    body.editor(editor, choices, !store.webhook_url.empty(), !store.push_url.empty(), answers);
  feature_window_end();
  bool closed = !open || answers.cancel;
  // A failed save leaves closed as it was, so the form stays open with the error that
  // alert_editor_save put in it.
  if (answers.save && alert_editor_save(editor, store, now_ns, toasts)) {
    closed = true;
  } else if (answers.remove) {
    alert::alerts_remove_rule(store, editor.rule.id);
    closed = true;
  }
  // Puts the editor back with everything typed this frame; when it closed, its text is dropped
  // here.
  if (!closed) st.editor = std::move(editor);
}

}  // namespace qx::app
