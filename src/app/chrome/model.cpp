// The chrome's rules that need no drawing: colours and contrast, texts of the
// banners and the status bar, shortcut texts, saved layout names, panes and
// settings pages.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/chrome/chrome.hpp"
#include "core/helpers.hpp"
#include "core/num.hpp"
#include "core/utf8.hpp"
#include "scene/style.hpp"
#include "shell/names.hpp"

namespace qx::app {
namespace {

// Forces the alpha byte, the top one, to 255 and leaves the colour channels alone.
Rgba opaque(Rgba c) {
  return c | 0xFF000000u;
}
// Channel 0 is the lowest byte and holds red, 1 green, 2 blue: ch(0xFF0080FF, 1) is 0x80.
uint32_t ch(Rgba c, int i) {
  return (c >> (8 * i)) & 0xFF;
}

// Undoes the sRGB transfer curve, because luminance weights apply to linear light, not to stored
// channel values.
float linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
double linear_d(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// In double precision: thresholds such as 4.5 and 5.6 are compared exactly.
double luminance_d(uint32_t c) {
  // Alpha plays no part, so a translucent colour is judged as if it were opaque.
  return 0.2126 * linear_d(ch(c, 0) / 255.0) + 0.7152 * linear_d(ch(c, 1) / 255.0) +
         0.0722 * linear_d(ch(c, 2) / 255.0);
}
// Single-precision twin used by darken_for_contrast; contrast_ratio goes through the double
// version.
float luminance(Rgba c) {
  return 0.2126f * linear(ch(c, 0) / 255.0f) + 0.7152f * linear(ch(c, 1) / 255.0f) +
         0.0722f * linear(ch(c, 2) / 255.0f);
}
// Colours written as 0xRRGGBB go through here, since ch expects red in the lowest byte rather than
// the highest.
Rgba rgb(uint32_t v) {
  return scene::rgba_from_rgb(v);
}

}  // namespace

// Copies the key, so the view need not outlive the call, and stores a pass number 20 ahead: a
// request made in pass 100 carries 120.
MenuOpenRequest menu_open_request_for(std::string_view key, uint64_t current_pass) {
  return MenuOpenRequest{std::string(key), current_pass + 20};
}

// The WCAG contrast formula. The lighter colour goes on top, so the argument order does not
// matter; the result runs from 1 for equal colours to 21 for black on white.
double contrast_ratio(uint32_t a, uint32_t b) {
  const double la = luminance_d(a), lb = luminance_d(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Keeps the requested colour only at a contrast of 4.5 or more, otherwise takes the better of
// white and black, with white winning a tie. That fallback meets 4.5 too: at the worst background
// luminance, about 0.18, both reach roughly 4.58.
Rgba readable_text_color(Rgba background, std::optional<Rgba> requested) {
  if (requested && contrast_ratio(*requested, background) >= 4.5) return *requested;
  const Rgba white = 0xFFFFFFFFu, black = 0xFF000000u;
  return contrast_ratio(white, background) >= contrast_ratio(black, background) ? white : black;
}

// Darkens a colour until it reads at 4.5 against the background, but only on a light look. The
// reference decides what is light, the background is what the contrast is measured against; the
// result is always opaque.
uint32_t darken_for_contrast(uint32_t color, uint32_t reference, uint32_t background) {
  Rgba result = opaque(color);
  // The channel sum runs from 0 to 765. A dark reference such as 0x121418 sums to 62, so the
  // colour comes back unchanged.
  if (ch(reference, 0) + ch(reference, 1) + ch(reference, 2) <= 480) return result;
  const float lbg = luminance(background);
  float f = 1.0f;
  // The factor falls by 0.05 a round, from 1.0 to about 0.1. The last result is returned without
  // another test, so 4.5 is a goal here and not a guarantee.
  for (int step = 0; step < 18; ++step) {
    // The background is taken to be the lighter one. A colour lighter than it gives a ratio below
    // 1 and keeps being darkened.
    if ((lbg + 0.05f) / (luminance(result) + 0.05f) >= 4.5f) return result;
    f -= 0.05f;
    result = 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
      // Scales the original colour, not the previous result, so the fractions cut off by the cast
      // do not add up over the rounds.
      const float v = std::clamp(ch(color, i) * f, 0.0f, 255.0f);
      result |= static_cast<uint32_t>(v) << (8 * i);
    }
  }
  return result;
}

// Fills the palette from the theme, or from a built-in base when there is none, then derives the
// colours that depend on it. The derived ones come last because they read bg, panel, text and the
// fills set by either branch.
ChromeColors chrome_colors(const scene::Theme* t, std::string_view custom_colors, bool color_blind) {
  ChromeColors c;
  if (t) {
    c.bg = rgb(t->bg), c.panel = rgb(t->panel), c.border = rgb(t->border);
    c.text = rgb(t->text), c.muted_text = rgb(t->text_dim);
    c.accent = rgb(t->accent);
    c.positive = rgb(t->up), c.caution = rgb(t->warning), c.negative = rgb(t->down);
    c.danger_fill = rgb(t->pair1_fill), c.on_danger = rgb(t->pair1_text);
    c.info_fill = rgb(t->info);
    c.real_money_fill = rgb(t->pair1_fill), c.sim_money_fill = rgb(t->pair2_fill);
    c.highlight_fill = rgb(t->selection), c.highlight_text = rgb(t->on_selection);
    // Rounded to whole pixels and held within 0 to 255.
    c.corner_radius = std::clamp(std::round(t->widget_radius), 0.0f, 255.0f);
    c.light = t->light;
    // The theme's own text colour on the accent is only a request: below 4.5 contrast it is
    // replaced by white or black.
    c.on_accent = readable_text_color(c.accent, rgb(t->on_accent));
  } else {
    // The Custom look: a dark, light or colour-blind base.
    const bool light = custom_colors == "light", cb = custom_colors == "color_blind";
    // light and cb compare the same string, so at most one is true; any other value gives the dark
    // base. The colour-blind base shares the dark one's border, accent, caution and info fill.
    c.bg = rgb(light ? 0xFFFFFF : cb ? 0x111111 : 0x121418);
    c.panel = rgb(light ? 0xF3F4F6 : cb ? 0x1A1A1A : 0x1A1D23);
    c.border = rgb(light ? 0xD0D7DE : 0x30363D);
    c.text = rgb(light ? 0x1F2328 : cb ? 0xE8E8E8 : 0xD8DCE2);
    c.muted_text = rgb(light ? 0x6E7781 : cb ? 0x8A8A8A : 0x7D8590);
    c.accent = rgb(light ? 0x0969DA : 0x4C8DFF);
    c.positive = rgb(cb ? 0x0072B2 : light ? 0x089981 : 0x26A69A);
    c.negative = rgb(cb ? 0xD55E00 : light ? 0xF23645 : 0xEF5350);
    c.caution = rgb(light ? 0x9A6700 : 0xE9B949);
    c.danger_fill = rgb(0xA82D38), c.on_danger = rgb(0xFFFFFF);
    c.info_fill = rgb(light ? 0xDDF4FF : 0x1F3A5F);
    c.real_money_fill = rgb(0xA82D38), c.sim_money_fill = rgb(0x2D5FA8);
    c.corner_radius = 3;
    c.light = light;
    c.on_accent = readable_text_color(c.accent, std::nullopt);
  }
  c.on_info = readable_text_color(c.info_fill, c.text);
  // Reads on_danger as the request and overwrites it, so it has to run after both branches have
  // set it.
  c.on_danger = readable_text_color(c.danger_fill, c.on_danger);
  // Green and red read alike to many colour-blind traders: "good" takes the blue that buying
  // takes on the charts (the lighter one where the dark blue would not stand out).
  const bool blind = color_blind || (!t && custom_colors == "color_blind");
  // The dark blue needs a contrast of 3 against the panel. On the dark Custom panel 0x1A1D23 it
  // reaches about 3.3 and is kept; on a panel where it falls short the lighter blue is used.
  const Rgba good = !blind ? c.positive : contrast_ratio(c.panel, rgb(0x0072B2)) >= 3 ? rgb(0x0072B2) : rgb(0x56B4E9);
  // The three status colours take bg as the reference for light or dark, but are made readable
  // against the panel.
  c.status_good = darken_for_contrast(good, c.bg, c.panel);
  c.status_caution = darken_for_contrast(c.caution, c.bg, c.panel);
  c.status_alert = darken_for_contrast(c.negative, c.bg, c.panel);
  return c;
}

// Splits at line feeds and keeps empty lines in between: "a\n\nb" gives three lines. A final line
// feed adds no extra line, so "a\n" gives one.
std::vector<std::string> hover_text_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The second condition lets an empty text through once, so the result always has at least one
  // line.
  while (start < text.size() || (start == 0 && text.empty())) {
    const size_t feed = text.find('\n', start);
    size_t end = feed == std::string_view::npos ? text.size() : feed;
    // A carriage return is dropped only right before a line feed. The end > start test keeps the
    // look back inside this line and inside the text.
    if (feed != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return lines;
}

// Three names give "A, B and C", two "A and B", one the bare name and none an empty string.
// feed_down_text relies on these separators to tell one name from several.
std::string join_with_and(std::span<const std::string> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// The name is checked before it becomes part of a path, and a refused one gives no path at all.
// Folder "/d" or "/d/" with name "day" gives "/d/layouts/day.json".
std::optional<std::string> saved_layout_path(std::string_view data_folder, std::string_view name) {
  if (!shell::item_name_is_valid(name)) return std::nullopt;
  std::string p(data_folder);
  if (!p.empty() && p.back() != '/') p += '/';
  return p + "layouts/" + std::string(name) + ".json";
}

std::vector<std::string> list_saved_layouts(std::string_view data_folder) {
  std::vector<std::string> names;
  std::string dir(data_folder);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "layouts";
  DIR* d = opendir(dir.c_str());
  // A folder that cannot be opened, for instance because nothing was saved yet, counts as having
  // no layouts.
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string_view file(e->d_name);
    const size_t dot = file.rfind('.');
    // The last dot decides, so "a.b.json" is listed as "a.b". A file called just ".json" has no
    // stem and is skipped; the ending must be lower case.
    if (dot == std::string_view::npos || dot == 0 || file.substr(dot + 1) != "json") continue;
    const std::string_view stem = file.substr(0, dot);
    // File names on disk can be arbitrary bytes; those that are not valid UTF-8 are left out.
    if (!core::utf8_valid(stem)) continue;
    // Has to copy: the view points into the directory entry, which the next readdir may overwrite.
    names.emplace_back(stem);
  }
  closedir(d);
  std::stable_sort(names.begin(), names.end());  // byte order: "A" < "a" < "b"
  return names;
}

// The preview value overrides the setting; any value other than the two named ones leaves the
// choice to the classic menu setting.
bool strip_shown(std::string_view ui_preview, bool classic_menu_is_true) {
  if (ui_preview == "classic") return false;
  if (ui_preview == "minimal") return true;
  return !classic_menu_is_true;
}

// Takes the state before the switch, so was_on means the classic menu has just been turned off.
std::string_view classic_menu_toast(bool was_on) {
  return was_on ? "The small top strip is back."
                : "The classic menu bar is back. Switch it off in Settings > Appearance.";
}

double zoom_step(std::optional<double> current, int direction) {
  // Without a stored zoom the step starts from 1.0. The step is added before rounding, so an odd
  // value lands on the grid of tenths: 1.04 goes up to 1.14 and becomes 1.1.
  double v = current ? *current + 0.1 * direction : (direction > 0 ? 1.1 : 0.9);
  // Both limits are whole tenths, so the rounding that follows cannot leave the range.
  v = std::clamp(v, 0.5, 3.0);
  return std::round(v * 10.0) / 10.0;  // std::round rounds half away from zero
}

// Real money outranks simulated money: once a real account is armed, the banner names only real
// accounts and takes the real-money fill. With nothing armed there is no banner.
std::optional<ArmedBanner> armed_banner_of(std::span<const StatusAccountFacts> accounts, const ChromeColors& colors) {
  std::vector<std::string> real, sim;
  for (const auto& a : accounts)
    if (a.armed) (a.real ? real : sim).push_back(a.name);
  ArmedBanner b;
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
    return s;
  };
  if (!real.empty()) {
    b.text = "LIVE TRADING ARMED: real money at " + join(real);
    b.fill = opaque(colors.real_money_fill);
  } else if (!sim.empty()) {
    b.text = "SIMULATED TRADING ARMED: simulated money at " + join(sim) + ". No real money.";
    b.fill = opaque(colors.sim_money_fill);
  } else {
    return std::nullopt;
  }
  // Needs the fill chosen above, so both kinds of banner get white or black text that reads on it.
  b.text_color = readable_text_color(b.fill, std::nullopt);
  return b;
}

std::optional<std::string> skipped_symbols_text(std::span<const std::string> refused) {
  if (refused.empty()) return std::nullopt;
  std::string names;
  for (size_t i = 0; i < refused.size(); ++i) names += (i ? ", " : "") + refused[i];
  return "Skipped " + core::count_text(refused.size(), "symbol name", "symbol name(s)") +
         " the exchange does not accept (" + names + "). Your layout file is unchanged.";
}

namespace {

constexpr int64_t kWaitTooLongNs = 10'000'000'000;  // a feed that waits longer gets a note

// The sources being set up, without the broker while it waits for a sign-in.
std::string setup_names(const ConnectionFacts& c) {
  // Can end up empty when the broker was the only source; note_text then drops the colon and
  // names_being_connected reports nothing.
  std::vector<std::string> kept;
  for (const auto& n : c.setup_sources)
    if (!(c.broker_signin_missing && n == "Schwab")) kept.push_back(n);
  return join_with_and(kept);
}

// How long a connect may stay in its stage before the window says what it waits for.
int64_t attempt_patience_ns(const ConnectionFacts& c) {
  // Stages 1 and 2 get 9 s, or 120 s when a long wait is expected. attempt_note returns early for
  // stages 0 and 3, so the 3 s below apply to the stages after those.
  if (c.attempt_stage == 1 || c.attempt_stage == 2) return c.attempt_long_wait ? 120'000'000'000 : 9'000'000'000;
  return 3'000'000'000;
}

// The note of a connect that waits in its stage: the attempt's sources and the stage's words.
std::optional<FeedStatusNote> attempt_note(const ConnectionFacts& c, int64_t now_ns) {
  if (!c.attempt_started_ns || c.attempt_stage == 0 || c.attempt_stage == 3) return std::nullopt;
  // The limit itself still counts as patience: in stage 1 without a long wait, exactly 9 s gives
  // no note yet.
  if (now_ns - *c.attempt_started_ns <= attempt_patience_ns(c)) return std::nullopt;
  // Names all sources of the attempt, including a broker that setup_names would leave out.
  return FeedStatusNote{join_with_and(c.setup_sources), c.attempt_reason, false};
}

std::string note_text(const FeedStatusNote& n) {
  return n.sources.empty() ? n.detail : n.sources + ": " + n.detail;
}

}  // namespace

std::string exchange_slow_text() {
  return "the exchange is slow to answer";
}

// Compares the whole sentence, so its wording has to match what is stored as the error. On a
// mismatch connection_problem_note would show the limit at once as a refusal.
bool is_request_limit_error(const std::optional<std::string>& error) {
  return error && *error == "the exchange's request limit is used up for a moment";
}

std::string_view feed_state_name(uint8_t state) {
  // The position is the state code, and other functions here test the numbers directly (3 for
  // live, 4 and 5 for a stall), so the order must not change.
  static constexpr std::string_view kNames[8] = {"Idle",  "Connecting",   "Syncing", "Live",
                                                 "Stale", "Reconnecting", "Stopped", "Error"};
  return state < 8 ? kNames[state] : std::string_view();
}

FeedStatusNote stalled_feed_note(const ConnectionFacts& c) {
  return {join_with_and(c.feed_names), std::string(feed_state_name(c.feed_state)), false};
}

// Decides whether there is anything to explain. While connecting, an error is shown at once and a
// slow stage only after its patience; once connected, the first 10 s are passed over, then an
// error or silent data counts.
std::optional<FeedStatusNote> connection_problem_note(const ConnectionFacts& c, int64_t now_ns) {
  if (!c.active) return std::nullopt;
  if (!c.connected) {
    // The request limit passes on its own: it is no refusal to show at once, only a wait.
    if (c.error && !is_request_limit_error(c.error)) return FeedStatusNote{setup_names(c), *c.error, true};
    return attempt_note(c, now_ns);
  }
  // A running connection is judged by what it says and by how long its data has been silent,
  // not by its feeds' states (those have the status bar and the feed-down banner): a feed
  // down does not hide why the data stopped.
  if (now_ns - c.running_since_ns < kWaitTooLongNs) return std::nullopt;
  // Needs a first data time: a connection that never delivered anything is not called silent here.
  const bool silent = c.last_data_ns && now_ns - *c.last_data_ns > kWaitTooLongNs;
  if (!c.error && !silent) return std::nullopt;
  // An error says more than silence, so it wins when both apply.
  return FeedStatusNote{setup_names(c), c.error ? *c.error : exchange_slow_text(), true};
}

// Only a failed set-up has a retry text; a running connection gives an empty string even if it
// carries an error.
std::string connection_retry_text(const ConnectionFacts& c, int64_t now_ns) {
  if (c.connected || !c.error) return {};
  if (c.trying) return "Trying again now...";
  if (!c.retry_at_ns) return {};
  const int64_t left = *c.retry_at_ns - now_ns;
  if (left <= 0) return "Trying again now...";
  // Rounds up to whole seconds: 4.2 s left reads "5 s", and one nanosecond still reads "1 s", so
  // the countdown never shows 0.
  return "Trying again in " + std::to_string((left + 999'999'999) / 1'000'000'000) + " s.";
}

// Tries the most telling text first: a problem note, then a stalled feed, then the names being
// connected, and last a bare "Connecting...".
std::string waiting_panel_text(const ConnectionFacts& c, int64_t now_ns) {
  if (const auto note = connection_problem_note(c, now_ns)) {
    std::string text = note_text(*note);
    if (const std::string retry = connection_retry_text(c, now_ns); !retry.empty()) text += "\n" + retry;
    return text;
  }
  // A panel still without data under a feed that stalled says so.
  if (c.connected && c.source_kind == 0 && (c.feed_state == 4 || c.feed_state == 5) && !c.down_names &&
      now_ns - c.feed_state_since_ns >= kWaitTooLongNs)
    return note_text(stalled_feed_note(c));
  if (const auto names = connecting_names(c, now_ns)) return "Connecting to " + *names + "...";
  return "Connecting...";
}

// Reduces the connection facts to one kind plus names, which the label, strip and colour functions
// below read. Kinds 0, 1 and 2 are matched by number and any other counts as a replay.
SourceStatus source_status_of_connection(const ConnectionFacts& c, int64_t now_ns) {
  SourceStatus s;
  if (!c.connected) {
    s.kind = StatusSourceKind::Connecting;
    s.names = setup_names(c);
    return s;
  }
  switch (c.source_kind) {
    case 0:
      s.names = join_with_and(c.feed_names);
      s.feed_state = c.feed_state;
      // An idle feed (0) counts as live like state 3, so Degraded is left for the other states.
      s.kind = c.feed_state == 0 || c.feed_state == 3 ? StatusSourceKind::Live : StatusSourceKind::Degraded;
      break;
    case 1:
      s.kind = StatusSourceKind::Practice, s.names = c.source_name;
      break;
    case 2:
      s.kind = StatusSourceKind::SpeedTest;
      break;
    default:
      s.kind = StatusSourceKind::Replay, s.names = c.source_name;
      break;
  }
  return s;
}

std::string status_source_label(const SourceStatus& s) {
  switch (s.kind) {
    case StatusSourceKind::Connecting:
      // The same words with no names known yet, and while a refused set-up waits for its
      // next try: the panels say why there are no prices.
      return "Connecting to " + s.names + "...";
    case StatusSourceKind::Live:
      return "Live prices from " + s.names;
    case StatusSourceKind::Degraded:
      // The state text is empty for 0 and 3, which source_status_of_connection never marks as
      // Degraded.
      return s.names + ": " + std::string(status_feed_state_text(s.feed_state));
    case StatusSourceKind::Practice:
      return "Practice prices, not real (" + s.names + ")";
    case StatusSourceKind::SpeedTest:
      return "Test prices from this computer (speed test)";
    case StatusSourceKind::Replay:
      return "Replay of recorded data, not live prices (" + s.names + ")";
  }
  return {};
}

std::string strip_status_text(const SourceStatus& s) {
  switch (s.kind) {
    case StatusSourceKind::Connecting:
      return s.names + " connecting";
    case StatusSourceKind::Live:
      return s.names + " live";
    case StatusSourceKind::Degraded:
      // States 1 and 2 are still on their way up; every other degraded state reads as trouble.
      return s.names + (s.feed_state == 1 || s.feed_state == 2 ? " connecting" : " trouble");
    case StatusSourceKind::Practice:
      return "practice prices";
    case StatusSourceKind::SpeedTest:
      return "test prices";
    case StatusSourceKind::Replay:
      return "replay";
  }
  return {};
}

// Practice prices take the alert colour, stronger than the caution that connecting, degraded,
// speed test and replay share.
Rgba source_status_color(const SourceStatus& s, const ChromeColors& c) {
  switch (s.kind) {
    case StatusSourceKind::Live:
      return c.status_good;
    case StatusSourceKind::Practice:
      return c.status_alert;
    default:
      return c.status_caution;
  }
}

std::string_view status_feed_state_text(uint8_t state) {
  switch (state) {
    case 1:
    case 2:
      return "getting the prices";
    case 4:
      return "no news for a few seconds";
    case 5:
      return "connection lost, reconnecting";
    case 6:
    case 7:
      return "stopped";
    default:
      return "";
  }
}

std::string feed_down_text(std::string_view names) {
  // Tells singular from plural by the separators join_with_and writes, so a single name containing
  // " and " would count as several.
  const bool several = names.find(" and ") != std::string_view::npos || names.find(", ") != std::string_view::npos;
  return std::string(names) + (several ? " feeds" : " feed") + " down, reconnecting...";
}

namespace {

// The sources a working connection is still being made to: while it is set up (only in
// the first 10 s of the set-up when `first_ten_s`), or live venues still getting prices.
std::optional<std::string> names_being_connected(const ConnectionFacts& c, int64_t now_ns, bool first_ten_s) {
  // Feeds that are down or an error have their own messages, so nothing is reported as connecting
  // then.
  if (c.down_names || !c.active || c.error) return std::nullopt;
  std::string names;
  if (!c.connected) {
    // The banner's time ends at exactly 10 s; connecting_names passes false and has no such limit.
    if (first_ten_s && now_ns - c.setup_started_ns >= 10'000'000'000) return std::nullopt;
    names = setup_names(c);
  } else {
    // Once connected, only live venues in state 1 or 2 are still getting prices; practice, speed
    // test and replay sources never count.
    if (c.source_kind != 0 || (c.feed_state != 1 && c.feed_state != 2)) return std::nullopt;
    names = join_with_and(c.feed_names);
  }
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace

std::optional<std::string> connecting_names(const ConnectionFacts& c, int64_t now_ns) {
  // A problem note takes the place of the connecting text, so the two are not given together.
  if (connection_problem_note(c, now_ns)) return std::nullopt;
  return names_being_connected(c, now_ns, false);
}

std::optional<std::string> connecting_banner_names(const ConnectionFacts& c, int64_t now_ns) {
  // A set-up says so for its first 10 s only; after that the status bar and the panels tell.
  return names_being_connected(c, now_ns, true);
}

// Fewer than five offsets are too few to judge by and give none. Sorting works on a copy, so the
// caller's samples keep their order.
std::optional<int64_t> clock_offset_median(std::span<const int64_t> offsets) {
  if (offsets.size() < 5) return std::nullopt;
  std::vector<int64_t> v(offsets.begin(), offsets.end());
  std::sort(v.begin(), v.end());
  // An even count takes the lower middle: six samples give index 2. The result is thus a measured
  // offset, and no sum can overflow.
  return v[(v.size() + 1) / 2 - 1];  // index ceil(n / 2) - 1
}

std::optional<int64_t> nearest_rank_p99(std::span<const int64_t> samples) {
  if (samples.empty()) return std::nullopt;
  std::vector<int64_t> v(samples.begin(), samples.end());
  std::sort(v.begin(), v.end());
  // 200 samples give rank 198. Below 100 samples the rank equals the count, so the result is
  // simply the largest one.
  const size_t rank = (v.size() * 99 + 99) / 100;  // ceil(0.99 n), at least 1
  return v[rank - 1];
}

std::string screen_delay_text(std::optional<int64_t> p99_ns) {
  if (!p99_ns) return "Screen delay -";
  char buf[64];
  std::snprintf(buf, sizeof buf, "Screen delay %.1f ms", static_cast<double>(*p99_ns) / 1e6);
  return buf;
}

std::optional<std::string> clock_warning_text(std::optional<int64_t> offset_ns) {
  if (!offset_ns) return std::nullopt;
  // The magnitude as unsigned so the most negative offset does not overflow.
  const uint64_t mag = *offset_ns < 0 ? 0 - static_cast<uint64_t>(*offset_ns) : static_cast<uint64_t>(*offset_ns);
  // Exactly 250 ms is still accepted; one nanosecond more warns, and one decimal shows it as "0.3
  // s".
  if (mag <= 250'000'000) return std::nullopt;
  char buf[96];
  std::snprintf(buf, sizeof buf, "Your computer clock is %.1f s %s the exchange", static_cast<double>(mag) / 1e9,
                *offset_ns >= 0 ? "ahead of" : "behind");
  return buf;
}

// The limits belong to the more urgent side: exactly 120 s is Caution, exactly 10 s is Alert, and
// so is a time already past.
Urgency event_urgency(int64_t remaining_ns) {
  if (remaining_ns > 120'000'000'000) return Urgency::Good;
  if (remaining_ns > 10'000'000'000) return Urgency::Caution;
  return Urgency::Alert;
}

std::string refresh_text(double hz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f Hz", hz);
  return buf;
}

std::string practice_today_text(int64_t realised, int64_t open, bool any_real_account) {
  int64_t sum = 0;
  // A sum can overflow only when both parts have the same sign, so the sign of realised tells
  // which end to stop at.
  if (__builtin_add_overflow(realised, open, &sum)) sum = realised < 0 ? INT64_MIN : INT64_MAX;
  return any_real_account ? "Practice account today " + core::format_signed_money(sum)
                          : "Today " + core::format_signed_money(sum) + " (practice money)";
}

// Divisions round down: 119 s reads "1 min ago" and 3599 s "59 min ago". Negative ages read "just
// now", and there are no days, so 25 hours stay "25 h ago".
std::string sync_age_text(int64_t s) {
  if (s < 10) return "just now";
  if (s < 60) return std::to_string(s) + " s ago";
  if (s < 3600) return std::to_string(s / 60) + " min ago";
  return std::to_string(s / 3600) + " h ago";
}

std::span<const CandleStyleName> candle_style_names() {
  // Has to be static: the returned span points into this array after the call ends.
  static constexpr CandleStyleName kStyles[] = {
      {"candles", "Candles"},
      {"hollow", "Hollow candles"},
      {"volume_candles", "Volume candles"},
      {"bars", "Bars"},
      {"hlc_bars", "HLC bars"},
      {"high_low", "High-low"},
      {"columns", "Columns"},
      {"heikin_ashi", "Heikin-Ashi"},
      {"line", "Line"},
      {"line_markers", "Line with markers"},
      {"step", "Step line"},
      {"area", "Area"},
      {"hlc_area", "HLC area"},
      {"baseline", "Baseline"},
      {"tick_line", "Every trade: line"},
      {"tick_bubbles", "Every trade with bubbles"},
      {"chains", "Buy and sell chains"},
      {"price_bubbles", "Price line with trade bubbles (time)"},
      {"range", "Range bars"},
      {"renko", "Renko"},
      {"line_break", "Line break"},
      {"kagi", "Kagi"},
      {"point_figure", "Point and figure"},
  };
  return kStyles;
}

std::string_view chart_type_label(std::string_view chart_type, std::string_view chart_style) {
  if (chart_type == "footprint") return "Footprint";
  if (chart_type == "tpo") return "TPO (market profile)";
  if (chart_type == "resting_orders") return "Resting orders (heatmap)";
  // The style matters only for candle charts. An unknown style, like an unknown chart type, falls
  // through to "Candles".
  if (chart_type == "candle")
    for (const CandleStyleName& s : candle_style_names())
      if (s.key == chart_style) return s.label;
  return "Candles";
}

// An unknown chart type still opens page 1, while an unknown panel kind has no page.
std::optional<uint8_t> settings_page_of(std::string_view kind, std::string_view chart_type) {
  if (kind == "chart") {
    if (chart_type == "footprint") return 2;
    if (chart_type == "tpo") return 3;
    if (chart_type == "resting_orders") return 4;
    return 1;
  }
  if (kind == "dom") return 7;
  if (kind == "tape") return 8;
  return std::nullopt;
}

// Builds a new list without the key, dropping every copy of it, and appends it only if it was
// absent. Removing therefore always works.
std::vector<std::string> toggle_pane(std::span<const std::string> panes, std::string_view key) {
  std::vector<std::string> next;
  bool was = false;
  for (const auto& p : panes) {
    if (p == key)
      was = true;
    else
      next.push_back(p);
  }
  // With four panes already there, a new key is ignored and the list comes back as it was.
  if (!was && next.size() < 4) next.emplace_back(key);
  return next;
}

LinkColor link_color(uint8_t group) {
  static constexpr LinkColor kColors[8] = {
      {"orange", scene::rgba_from_rgb(0xE69F00)}, {"sky blue", scene::rgba_from_rgb(0x56B4E9)},
      {"green", scene::rgba_from_rgb(0x009E73)},  {"yellow", scene::rgba_from_rgb(0xF0E442)},
      {"blue", scene::rgba_from_rgb(0x0072B2)},   {"red", scene::rgba_from_rgb(0xD55E00)},
      {"purple", scene::rgba_from_rgb(0xCC79A7)}, {"grey", scene::rgba_from_rgb(0x999999)},
  };
  // Adding 7 instead of subtracting 1 keeps the index from going negative: group 1 gives 0,
  // orange, and group 0 gives 7. Groups above 8 wrap, so 9 is orange again.
  return kColors[(static_cast<int>(group) + 7) % 8];  // ((id - 1) mod 8), id 0 giving grey
}

}  // namespace qx::app
