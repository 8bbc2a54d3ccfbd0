#include "app/alerts/alert_windows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "alert/store.hpp"
#include "app/windows/window_frame.hpp"

namespace qx::app::windows {
namespace {

using alert::AlertKindTag;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Cuts at the last UTF-8 character boundary at or below `max` bytes.
void cut_utf8(std::string& s, size_t max) {
  if (s.size() <= max) return;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

// A whole number of seconds in [lo, 86400], one leading "+" allowed.
std::optional<uint32_t> parse_seconds(std::string_view text, uint32_t lo) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > 86400) return std::nullopt;
  return uint32_t(v);
}

std::string number_text(double v) {
  return alert::format_value_short(v);
}

}  // namespace

std::expected<double, std::string> parse_number_field(std::string_view text, std::string_view label) {
  std::string clean;
  for (char c : trim(text))
    if (c != ',') clean.push_back(c);
  double v = 0;
  const char* b = clean.data();
  const char* e = b + clean.size();
  if (!clean.empty() && *b == '+') ++b;
  const auto [end, ec] = std::from_chars(b, e, v);
  if (clean.empty() || ec != std::errc() || end != e || !std::isfinite(v))
    return std::unexpected(std::string(label) + ": type a number.");
  return v;
}

int64_t alert_expiry_at(int64_t now_ns, uint32_t hours) {
  // 2^32 - 1 hours is far past what 64-bit nanoseconds hold: saturate at the last instant.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const __int128 at = __int128(now_ns) + __int128(hours) * 3'600'000'000'000;
  return at > kMax ? kMax : int64_t(at);
}

AlertEditor alert_editor_new(const std::optional<app::alerts::AlertSymbolChoice>& choice, std::optional<double> price) {
  AlertEditor e;
  alert::AlertKind kind;
  kind.tag = AlertKindTag::cross;
  const uint8_t decimals = choice ? choice->decimals : 2;
  e.rule = alert::alert_rule_new(choice ? std::string_view(choice->key) : alert::kGlobalSymbol,
                                 choice ? std::string_view(choice->label) : std::string_view(), decimals, kind);
  e.is_new = true;
  e.symbol = e.rule.symbol;
  e.label = e.rule.label;
  e.decimals = decimals;
  if (price) e.price = alert::format_price_grouped(*price, decimals);
  e.bar_secs = std::to_string(e.rule.bar_secs);
  e.wait_secs = std::to_string(e.rule.cooldown_s);
  return e;
}

AlertEditor alert_editor_edit(const alert::AlertRule& rule) {
  AlertEditor e;
  e.rule = rule;
  e.is_new = false;
  e.symbol = rule.symbol;
  e.label = rule.label;
  e.decimals = rule.decimals;
  e.bar_secs = std::to_string(rule.bar_secs);
  e.wait_secs = std::to_string(rule.cooldown_s);
  const alert::AlertKind& k = rule.kind;
  const bool delta = k.metric == alert::AlertMetric::delta;
  switch (k.tag) {
    case AlertKindTag::cross:
    case AlertKindTag::above:
    case AlertKindTag::below:
      e.kind_choice = uint8_t(k.tag);
      if (k.level.is_line)
        e.line = k.level;
      else
        e.price = number_text(k.level.fixed);
      e.cross_dir = k.dir;
      break;
    case AlertKindTag::bar:
      e.kind_choice = delta ? 4 : 3;
      e.amount = number_text(k.value);
      e.cmp = k.cmp;
      break;
    case AlertKindTag::at_price:
      e.kind_choice = delta ? 6 : 5;
      e.band = number_text(k.tol);
      e.price = number_text(k.price);
      e.amount = number_text(k.value);
      e.cmp = k.cmp;
      break;
    case AlertKindTag::large_print:
      e.kind_choice = 7;
      e.size = number_text(k.min_qty);
      e.side = k.side;
      e.near_price = k.has_near;
      if (k.has_near) {
        e.band = number_text(k.near_tol);
        e.price = number_text(k.near_price);
      }
      break;
    case AlertKindTag::script:
      e.kind_choice = 8;
      e.script_name = k.script;
      e.any_chart = rule.symbol == alert::kGlobalSymbol;
      break;
    case AlertKindTag::event:
      e.kind_choice = 9;
      break;
  }
  return e;
}

std::expected<alert::AlertRule, std::string> alert_editor_build(const AlertEditor& f, int64_t now_ns) {
  alert::AlertRule r = f.rule;
  alert::AlertKind& k = r.kind;
  auto level = [&]() -> std::expected<alert::AlertLevel, std::string> {
    if (f.line) return *f.line;
    auto p = parse_number_field(f.price, "Price");
    if (!p) return std::unexpected(p.error());
    alert::AlertLevel l;
    l.fixed = *p;
    return l;
  };
  auto band = [&]() -> std::expected<double, std::string> {
    auto b = parse_number_field(f.band, "Band");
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
      k.script = std::string(trim(f.script_name));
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
  if (choice <= 7 && r.symbol == alert::kGlobalSymbol)
    return std::unexpected(std::string("This alert needs a symbol: create it from a chart (the + beside the price)."));
  const auto bar = parse_seconds(f.bar_secs, 1);
  if (!bar) return std::unexpected(std::string("Bar length: type a number of seconds from 1 to 86400."));
  const auto wait = parse_seconds(f.wait_secs, 0);
  if (!wait) return std::unexpected(std::string("Wait: type a number of seconds from 0 to 86400."));
  r.bar_secs = *bar;
  r.cooldown_s = *wait;
  if (f.expiry == AlertExpiry::never) r.expires_ns.reset();
  if (f.expiry == AlertExpiry::hours) r.expires_ns = alert_expiry_at(now_ns, f.expiry_hours);
  cut_utf8(r.name, 80);
  cut_utf8(r.note, alert::kMaxNoteBytes);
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
  const std::string title = alert::alert_rule_title(*built);
  bool replaced = false;
  if (!editor.is_new)
    for (const alert::AlertRule& r : store.rules) replaced = replaced || r.id == built->id;
  if (replaced)
    alert::alerts_replace_rule(store, std::move(*built));
  else
    alert::alerts_add_rule(store, std::move(*built), now_ns);  // a rule deleted meanwhile comes back as new
  toasts.push_back("Alert saved: " + title);
  return true;
}

void alert_windows_frame(AlertWindowsState& st, alert::AlertStore& store, AlertWindowsBody& body,
                         std::span<const app::alerts::AlertSymbolChoice> choices, int64_t now_ns,
                         std::vector<std::string>& toasts) {
  if (st.window_open) {
    std::vector<AlertListAnswer> answers;
    bool open = true;
    if (feature_window_begin({"Alerts", 640, 440, 40, 90}, open)) body.list(store, answers);
    feature_window_end();
    st.window_open = open;
    for (const AlertListAnswer& a : answers) {
      auto rule =
          std::find_if(store.rules.begin(), store.rules.end(), [&](const alert::AlertRule& r) { return r.id == a.id; });
      switch (a.kind) {
        case AlertListAnswer::Kind::new_alert:
          st.editor = alert_editor_new(choices.empty() ? std::nullopt : std::optional(choices.front()), std::nullopt);
          break;
        case AlertListAnswer::Kind::edit:
          if (rule != store.rules.end()) st.editor = alert_editor_edit(*rule);
          break;
        case AlertListAnswer::Kind::remove:
          alert::alerts_remove_rule(store, a.id);
          break;
        case AlertListAnswer::Kind::enable:
        case AlertListAnswer::Kind::disable:
          if (rule != store.rules.end()) {
            alert::AlertRule copy = *rule;
            copy.enabled = a.kind == AlertListAnswer::Kind::enable;
            alert::alerts_replace_rule(store, std::move(copy));
          }
          break;
        case AlertListAnswer::Kind::clear_fired:
          alert::fired_log_clear(store);
          break;
      }
    }
  }
  if (!st.editor) return;
  // The editor is held here for the frame; one stored meanwhile by other code wins only if this one closes.
  AlertEditor editor = std::move(*st.editor);
  st.editor.reset();
  bool open = true;
  AlertEditorAnswers answers;
  const FeatureWindowSpec spec{editor.is_new ? "New alert" : "Edit alert", 430, 0, 120, 120};
  if (feature_window_begin(spec, open))
    body.editor(editor, choices, !store.webhook_url.empty(), !store.push_url.empty(), answers);
  feature_window_end();
  bool closed = !open || answers.cancel;
  if (answers.save && alert_editor_save(editor, store, now_ns, toasts)) {
    closed = true;
  } else if (answers.remove) {
    alert::alerts_remove_rule(store, editor.rule.id);
    closed = true;
  }
  if (!closed) st.editor = std::move(editor);
}

}  // namespace qx::app::windows
