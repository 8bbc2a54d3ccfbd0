#include "macro/ui/shell/shell.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include "macro/ui/kit/text.hpp"

#include "macro/lake/select.hpp"

namespace qx::macro_ui {
namespace {

constexpr auto kScrollHold = std::chrono::seconds(40);
constexpr int64_t kIdleRepaintNs = 100'000'000;

// Finite numbers only: "nan" and "inf" would put the page area at no offset at all.
std::optional<float> parse_offset(std::string_view t) {
  // A number may carry an explicit plus sign ("+1200"), as it may a minus; one sign only.
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('+') || t.starts_with('-')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  float v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void apply_shortcuts(MacroTabState& s, const ShellKeys& k) {
  if (k.alt_right || k.ctrl_page_down) {
    s.page = macro_page_next(s.page);
    s.page_changed = true;
  } else if (k.alt_left || k.ctrl_page_up) {
    s.page = macro_page_previous(s.page);
    s.page_changed = true;
  }
  for (int d = 1; d <= 9; ++d)
    if (k.alt_digit[size_t(d)]) {
      s.page = macro_pages()[size_t(d - 1)];
      s.page_changed = true;
    }
}

// GLFW's codes, so the shell reads the App's events without the window library.
constexpr int kKeyRight = 262, kKeyLeft = 263, kKeyPageUp = 266, kKeyPageDown = 267, kKey0 = 48;
constexpr int kModCtrl = 0x2, kModAlt = 0x4, kModSuper = 0x8;

bool alt_only(int mods) {
  return (mods & kModAlt) && !(mods & (kModCtrl | kModSuper));
}
bool ctrl_held(int mods) {
  return (mods & kModCtrl) != 0;
}

}  // namespace

ShellKeys macro_shell_keys(std::span<const KeyPress> presses) {
  ShellKeys k;
  for (const KeyPress& p : presses) {
    if (alt_only(p.mods)) {
      k.alt_right |= p.code == kKeyRight;
      k.alt_left |= p.code == kKeyLeft;
      if (p.code >= kKey0 && p.code <= kKey0 + 9) k.alt_digit[size_t(p.code - kKey0)] = true;
    }
    if (ctrl_held(p.mods)) {
      k.ctrl_page_down |= p.code == kKeyPageDown;
      k.ctrl_page_up |= p.code == kKeyPageUp;
    }
  }
  return k;
}

bool macro_shell_owns_key(int code, int mods) {
  if (alt_only(mods) && (code == kKeyRight || code == kKeyLeft || (code >= kKey0 && code <= kKey0 + 9))) return true;
  return ctrl_held(mods) && (code == kKeyPageUp || code == kKeyPageDown);
}

double macro_ms_between(MonoTime from, MonoTime to) {
  if (to <= from) return 0.0;
  return std::chrono::duration<double, std::milli>(to - from).count();
}

bool macro_lake_done(const MacroTabState& s) {
  return s.snapshot.has_value() || s.lake_error.has_value();
}

void macro_lake_load_start(MacroTabState& s) {
  if (s.lake_rx) return;
  if (s.lake_started) {  // a reload: pages derive again from the new lake
    s.lab = lab_state_default();
    s.analysis = AnalysisSlot{};
    s.model = ModelSlot{};
    s.world = WorldWorkerSlot{};
    s.risk = RiskSlot{};
    s.graph = GraphWorkerSlot{};
    s.calendar = CalendarSlot{};
    s.compare_rx.reset();
    s.compare.reset();
  }
  const std::string root = s.lake_root;
  const std::string base = s.lake_base;
  const int64_t as_of = s.wall_now_ns ? s.wall_now_ns() : 0;
  auto job = [root, base, as_of, load = s.lake_job] { return load(root, base, as_of); };
  auto rx = macro_worker_start<LakeMessage>(s.spawn, "qx-macro-load", std::move(job), s.repaint);
  if (!rx) {
    s.lake_error = rx.error();
    return;
  }
  s.lake_rx = std::move(*rx);
  s.lake_error.reset();
  s.lake_started = true;
}

void macro_lake_poll(MacroTabState& s) {
  std::optional<LakeMessage> got;
  switch (macro_worker_poll(s.lake_rx, got)) {
    case PollOutcome::Waiting:
      return;
    case PollOutcome::Disconnected:
      s.lake_error = "Lake worker disconnected";
      return;
    case PollOutcome::Ready:
      break;
  }
  if (!*got) {
    s.lake_error = got->error();  // the last good data stays
    return;
  }
  s.snapshot = std::move(**got);
  if (s.snapshot->book) {
    s.book = std::move(s.snapshot->book);
    s.snapshot->book.reset();
  }
  s.wall = std::move(s.snapshot->wall);
  s.snapshot->wall.clear();
  s.wall_limit = std::min<uint64_t>(s.wall.size(), kWallShown);
  ++s.lake_generation;
  macro_derive_after_load(s);
  if (s.opened_at && !s.first_snapshot_ms) s.first_snapshot_ms = macro_ms_between(*s.opened_at, s.mono_now());
}

void merge_live_rows(MacroTabState& s) {
  for (size_t n = 0; n < kRowBatchesPerFrame; ++n) {
    std::optional<RowBatch> batch = s.rows->try_recv();
    if (!batch) return;
    if (!s.book) continue;  // nothing to merge into before the first snapshot
    const MonoTime t0 = s.mono_now();
    macro::FactorBook& book = *s.book;
    book.cutoff = std::max(book.cutoff, batch->as_of);
    std::map<macro::SeriesIdent, std::vector<macro::MacroObservation>> groups;
    for (const macro::MacroObservation& row : batch->rows) {
      macro::SeriesIdent id = macro::series_ident_of_row(row);
      if (!macro::factor_book_has_series(book, id)) continue;
      groups[std::move(id)].push_back(row);
    }
    book.problems.clear();
    for (auto& [id, rows] : groups) {
      std::vector<macro::MacroObservation>* history = macro::factor_book_history_mut(book, id);
      if (!history) continue;
      if (history->size() >= kKeepRows) {
        const int64_t oldest = history->front().period_start;
        if (std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.period_start < oldest; })) {
          book.problems.push_back(
              macro_format("{} / {}: revision older than the kept tail needs a full re-read", id.source, id.key));
          continue;
        }
      }
      std::vector<macro::MacroObservation> candidate = *history;
      candidate.insert(candidate.end(), rows.begin(), rows.end());
      auto selected = macro::macro_select_as_of_checked(candidate, book.cutoff, book.mode);
      if (!selected) {
        book.problems.push_back(
            macro_format("{} / {}: {}", id.source, id.key, macro::observation_issue_name(selected.error())));
        continue;
      }
      std::vector<macro::MacroObservation> kept = std::move(*selected);
      if (kept.size() > kKeepRows) kept.erase(kept.begin(), kept.end() - ptrdiff_t(kKeepRows));
      *history = std::move(kept);
    }
    macro::factor_book_refresh(book);
    ++s.lake_generation;
    // The declared rows and gauges follow the book, so merged rows show without a reload.
    macro_derive_after_load(s);
    s.merge_times_ms.push(macro_ms_between(t0, s.mono_now()));
    s.rows_merged += batch->rows.size();
  }
}

bool macro_shell_begin(MacroTabState& s, const ShellKeys& keys, const PageStore& store) {
  if (!s.open) {
    s.frame_intervals_ms.clear();
    s.draw_times_ms.clear();
    s.last_frame_at.reset();
    s.draw_started_at.reset();
    s.opened_at.reset();
    merge_live_rows(s);
    return false;
  }
  const MonoTime now = s.mono_now();
  if (s.last_frame_at) s.frame_intervals_ms.push(macro_ms_between(*s.last_frame_at, now));
  s.last_frame_at = now;
  s.draw_started_at = now;
  if (!s.opened_at) {
    s.opened_at = now;
    s.first_snapshot_ms.reset();
    s.first_drawn_ms.reset();
  }
  if (!s.lake_started) macro_lake_load_start(s);
  macro_lake_poll(s);
  merge_live_rows(s);
  if (!s.page_restored) {
    s.page_restored = true;
    if (!s.page_explicit && store.load)
      if (std::optional<std::string> text = store.load())
        if (std::optional<MacroPage> p = macro_page_from_id(*text)) s.page = *p;
  }
  apply_shortcuts(s, keys);
  if (keys.alt_digit[0]) {
    s.page = MacroPage::Pools;
    s.page_changed = false;
    if (store.store) store.store("pools");
  } else if (s.page_changed) {
    s.page_changed = false;
    if (store.store) store.store(std::string(macro_page_id(s.page)));
  }
  // The page pass keeps the broker quotes going for the page this frame shows: after the
  // restore and the shortcuts, so a tab that opens on a stored Risk page starts no worker.
  if (macro_page_is_market(s.page)) {
    s.quotes.lake_root = s.snapshot ? s.snapshot->lake_root : lake_root_resolve(s.lake_root, s.lake_base);
    macro_quotes_upkeep(s.quotes);
  }
  return true;
}

int64_t macro_shell_end(MacroTabState& s) {
  const MonoTime now = s.mono_now();
  if (s.snapshot && s.opened_at && !s.first_drawn_ms) s.first_drawn_ms = macro_ms_between(*s.opened_at, now);
  if (s.draw_started_at) {
    s.draw_times_ms.push(macro_ms_between(*s.draw_started_at, now));
    s.draw_started_at.reset();
  }
  return s.repaint_every_frame ? 0 : kIdleRepaintNs;
}

bool macro_goto(MacroTabState& s, std::string_view target) {
  const size_t colon = target.find(':');
  const std::string_view head = target.substr(0, colon);
  const std::optional<MacroPage> page = macro_page_from_id(head);
  if (!page) return false;
  // A link names the whole place it opens: one without an offset ends the hold an
  // earlier link left running, which would otherwise scroll this page to that offset.
  s.scroll_hold.reset();
  const std::string_view rest = colon == std::string_view::npos ? std::string_view() : target.substr(colon + 1);
  const size_t at = rest.find('@');
  const std::string_view a = rest.substr(0, at);
  const std::string_view b = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  const MonoTime deadline = s.mono_now() + kScrollHold;
  if (std::optional<float> off = parse_offset(a))
    s.scroll_hold = std::pair{*off, deadline};
  else if (*page == MacroPage::Sectors && !a.empty()) {
    std::string upper(a);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    s.selected_sector = std::move(upper);
  }
  if (std::optional<float> off = parse_offset(b)) s.scroll_hold = std::pair{*off, deadline};
  s.page = *page;
  s.scroll_hold_page = *page;
  s.page_explicit = true;
  s.page_changed = true;
  return true;
}

std::optional<float> macro_scroll_hold_take(MacroTabState& s) {
  if (!s.scroll_hold) return std::nullopt;
  // The hold belongs to the page its link opened: once another page is shown (the list,
  // a shortcut, a card's link) it ends, or it would pin that page at the old offset.
  if (s.page != s.scroll_hold_page) {
    s.scroll_hold.reset();
    return std::nullopt;
  }
  // Every frame that finds the hold scrolls to it; the first one at its deadline is the
  // last, and the frames after it scroll freely.
  const float offset = s.scroll_hold->first;
  if (s.mono_now() >= s.scroll_hold->second) s.scroll_hold.reset();
  return offset;
}

void RowChannel::send(RowBatch b) {
  std::unique_lock lock(mu_);
  space_.wait(lock, [&] { return q_.size() < kCapacity; });
  q_.push_back(std::move(b));
}

std::optional<RowBatch> RowChannel::try_recv() {
  std::optional<RowBatch> out;
  {
    std::lock_guard lock(mu_);
    if (q_.empty()) return out;
    out = std::move(q_.front());
    q_.pop_front();
  }
  space_.notify_one();
  return out;
}

size_t RowChannel::size() const {
  std::lock_guard lock(mu_);
  return q_.size();
}

}  // namespace qx::macro_ui
