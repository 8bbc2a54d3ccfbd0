#include "macro/ui/pages/lab.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include "core/utf8.hpp"
#include "macro/ui/kit/text.hpp"

#include "macro/core/dates.hpp"
#include "macro/core/vocabulary.hpp"
#include "macro/lake/files.hpp"
#include "news/tags.hpp"

namespace qx::macro_ui {
namespace {

// An optional "+" then at least one decimal digit and nothing else, in range of `T`.
template <class T>
bool parse_piece(std::string_view s, T& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

// Days from 1970-01-01 of a proleptic Gregorian date (civil-from-days inverse).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

}  // namespace

LabState lab_state_default() {
  return LabState{};
}

std::string_view lab_unit_text(macro::SeriesUnit u) {
  return macro::unit_label(u);
}

std::optional<int64_t> lab_date_parse(std::string_view t) {
  // White space in the Unicode sense: a date pasted with a no-break space still reads.
  t = core::trim_unicode_white(t);
  const size_t a = t.find('-');
  const size_t b = a == std::string_view::npos ? a : t.find('-', a + 1);
  if (b == std::string_view::npos || t.find('-', b + 1) != std::string_view::npos) return std::nullopt;
  int64_t y = 0;
  uint32_t m = 0, d = 0;
  if (!parse_piece(t.substr(0, a), y) || !parse_piece(t.substr(a + 1, b - a - 1), m) ||
      !parse_piece(t.substr(b + 1), d))
    return std::nullopt;
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const uint32_t month_days = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  if (d > month_days) return std::nullopt;
  return days_from_civil(y, m, d);
}

LabCatalog lab_catalog_read(const std::string& root) {
  LabCatalog cat;
  for (std::string_view source : kLabCatalogSources) {
    // A source that is missing or cannot be read only lacks its rows in the picker.
    auto defs = macro::lake_read_source(root, source);
    if (!defs) continue;
    for (const macro::SeriesDefinition& d : *defs) {
      if (source == "yahoo" && d.key.find("|CLOSE|") == std::string::npos &&
          d.key.find("|VOLUME|") == std::string::npos)
        continue;
      cat.rows.push_back(CatalogRow{std::string(source), d.key, d.name, std::string(lab_unit_text(d.unit)),
                                    macro::frequency_name(d.frequency)});
    }
  }
  std::stable_sort(cat.rows.begin(), cat.rows.end(), [](const CatalogRow& a, const CatalogRow& b) {
    return a.source + ":" + a.key < b.source + ":" + b.key;
  });
  return cat;
}

void lab_catalogue_frame(LabState& lab, bool lake_done, const std::string& lake_root, const ThreadSpawner& spawn,
                         const std::function<LabCatalog(const std::string&)>& job) {
  if (lake_done && !lab.catalogue_started) {
    lab.catalogue_started = true;
    const std::string root = lake_root;
    // A thread that cannot be started leaves the explorer without a catalogue; the flag
    // stays set, so it is not tried again before the next load.
    auto rx = macro_worker_start<LabCatalog>(
        spawn, "qx-macro-lab-catalog", [root, job] { return job(root); }, nullptr);
    if (rx) lab.catalogue_rx = std::move(*rx);
  }
  // A catalogue thread that ends without its list changes nothing either.
  std::optional<LabCatalog> got;
  if (macro_worker_poll(lab.catalogue_rx, got) == PollOutcome::Ready) lab.catalogue = std::move(got);
}

void lab_slot_poll(LabWorkerSlot& slot) {
  std::optional<macro::TimedCard> got;
  switch (macro_worker_poll(slot.rx, got)) {
    case PollOutcome::Ready:
      report_take(slot.part, std::move(*got));
      break;
    case PollOutcome::Disconnected:
      slot.part.error = std::string(kWorkerEnded);
      break;
    case PollOutcome::Waiting:
      break;
  }
}

std::string lab_month_date(int64_t month) {
  const int64_t year = 2004 + (month >= 0 ? month / 12 : (month - 11) / 12);
  const int64_t m = ((month % 12) + 12) % 12 + 1;
  return macro_format("{:04}-{:02}-15", year, m);
}

namespace {

// A Lab worker started into its slot: the error cleared on success (the last report
// stays until the new one comes), the system's text on failure.
bool lab_slot_start(LabWorkerSlot& slot, const ThreadSpawner& spawn, const std::string& name,
                    std::function<macro::TimedCard()> job, const SharedRepaint& repaint) {
  auto rx = macro_worker_start<macro::TimedCard>(spawn, name, std::move(job), repaint);
  if (!rx) {
    slot.part.error = rx.error();
    return false;
  }
  slot.rx = std::move(*rx);
  slot.part.error.reset();
  return true;
}

}  // namespace

bool lab_replay_request(LabState& lab, const std::string& lake_root, const ThreadSpawner& spawn,
                        const SharedRepaint& repaint, const LabReplayJob& job) {
  if (lab.replay.rx) return false;
  const std::optional<int64_t> day = lab_date_parse(lab.replay_date);
  if (!day) {
    lab.replay.part.error = std::string(kDateForm);
    return false;
  }
  return lab_slot_start(
      lab.replay, spawn, "qx-macro-lab-replay", [root = lake_root, d = *day, job] { return job(root, d); }, repaint);
}

ExploreRequest lab_explore_request_of(const LabState& lab, const std::string& lake_root) {
  ExploreRequest r;
  r.assume = lab.assume_delay;
  r.assume_days = lab.assume_days;
  r.window_days = lab.weekly_windows ? 7 : 30;
  r.max_lag = lab.max_lag;
  r.train_fraction = 0.6;
  r.signal_transform = explorer_transform_of_choice(lab.x_transform);
  r.response_transform = explorer_transform_of_choice(lab.y_transform);
  r.lake_root = lake_root;
  r.signal_id = lab.signal_key;
  r.response_id = lab.response_key;
  return r;
}

bool lab_explore_start(LabState& lab, const std::string& lake_root, const ThreadSpawner& spawn,
                       const SharedRepaint& repaint, const LabExploreJob& job) {
  if (lab.explore.rx) return false;
  return lab_slot_start(
      lab.explore, spawn, "qx-macro-lab-explore",
      [req = lab_explore_request_of(lab, lake_root), job] { return job(req); }, repaint);
}

CatalogPicks catalog_pick_matches(const LabCatalog& cat, std::string_view filter) {
  // Unicode lower case on both sides, so a name with accented capitals is found too.
  const std::string f = news::news_lower(filter);
  CatalogPicks out;
  for (size_t i = 0; i < cat.rows.size(); ++i) {
    const CatalogRow& r = cat.rows[i];
    if (!f.empty() && news::news_lower(r.source + ":" + r.key).find(f) == std::string::npos &&
        news::news_lower(r.name).find(f) == std::string::npos)
      continue;
    if (out.rows.size() == kPickListRows) {
      out.more = true;
      break;
    }
    out.rows.push_back(i);
  }
  return out;
}

}  // namespace qx::macro_ui
