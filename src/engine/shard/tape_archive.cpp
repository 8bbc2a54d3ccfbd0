#include "engine/shard/tape_archive.hpp"

#include <algorithm>
#include <cstdio>

#include "store/hist.hpp"

namespace qx::engine {

namespace {

constexpr int64_t kDayNs = 86'400'000'000'000;
// The tape's clock and the day's time line can part by the events of other runs of
// the same day; the search for the first row starts this far before the tape's time.
constexpr int64_t kSearchSlackNs = 60'000'000'000;
constexpr uint64_t kSearchRows = 8'192;
constexpr uint64_t kSearchLimit = 1'048'576;  // rows of about a minute are far fewer
constexpr uint32_t kReadRows = 8'192;
constexpr int kDaysAhead = 8;  // a session never spans more recorded days than this

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

uint32_t day_of(int64_t recv_ns) {
  return store::days_to_day_number(floor_div(recv_ns, kDayNs));
}

uint32_t next_day(uint32_t day) {
  const auto [ok, days] = store::day_number_to_days(day);
  return ok ? store::days_to_day_number(days + 1) : 0;
}

bool same_row(const flow::TapeRow& a, const flow::TapeRow& b) {
  return a.ts_recv == b.ts_recv && a.trade_id == b.trade_id && a.price == b.price && a.qty == b.qty && a.time == b.time;
}

}  // namespace

bool tape_row_matches(const flow::TapeRow& a, const store::TradeRow& b) {
  return a.ts_recv == b.ts_recv && a.trade_id == b.trade_id && a.price == b.price && a.qty == b.qty;
}

StoreTapeArchive::StoreTapeArchive(std::filesystem::path root, uint8_t venue, std::string symbol)
    : root_(std::move(root)), venue_(venue), symbol_(std::move(symbol)) {}

store::DayTradeFiles* StoreTapeArchive::files_of(uint32_t day) {
  if (open_ && open_day_ == day) return &*open_;
  open_.reset();
  auto f = store::DayTradeFiles::open(store::store_day_folder(root_, venue_, symbol_, day));
  if (!f) return nullptr;
  open_ = std::move(*f);
  open_day_ = day;
  return &*open_;
}

StoreTapeArchive::Found* StoreTapeArchive::locate(const flow::TradeTape& t) {
  for (Found& f : found_)
    if (f.covered > 0 && same_row(f.anchor, t.first_kept)) {
      if (f.covered >= t.first_row || extend(f, t)) return &f;
      return nullptr;
    }
  for (Found& f : found_)
    if (f.failed_at == t.first_row && same_row(f.anchor, t.first_kept)) return nullptr;  // searched in vain
  Found& f = found_[next_slot_];
  next_slot_ ^= 1;
  f = Found{};
  f.anchor = t.first_kept;
  // The day and row of the tape's first row.
  const uint32_t day = day_of(t.first_kept.ts_recv);
  store::DayTradeFiles* files = files_of(day);
  if (files == nullptr) return f.failed_at = t.first_row, nullptr;
  const uint64_t rows = files->rows();
  auto start = files->first_at_time(t.first_kept.time - kSearchSlackNs);
  if (!start) return f.failed_at = t.first_row, nullptr;
  std::optional<uint64_t> at;
  for (uint64_t r = *start; r < rows && r - *start < kSearchLimit && !at; r += kSearchRows) {
    scratch_.clear();
    const uint64_t n = std::min(kSearchRows, rows - r);
    if (!files->read(r, n, scratch_)) break;
    for (uint64_t i = 0; i < n; ++i)
      if (tape_row_matches(t.first_kept, scratch_[i])) {
        at = r + i;
        break;
      }
  }
  if (!at) return f.failed_at = t.first_row, nullptr;
  f.stretches.push_back({day, 0, 0, *at});
  if (!extend(f, t)) {
    f.covered = 0;
    f.failed_at = t.first_row;
    return nullptr;
  }
  return &f;
}

// Maps rows up to the tape's first held row onto the recorded days and checks that
// the last row let go is where the count puts it.
bool StoreTapeArchive::extend(Found& f, const flow::TradeTape& t) {
  uint32_t covered = 0;
  for (int k = 0; k <= kDaysAhead && covered < t.first_row; ++k) {
    if (size_t(k) == f.stretches.size()) {
      const uint32_t day = next_day(f.stretches.back().day);
      if (day == 0) break;
      f.stretches.push_back({day, covered, 0, 0});
    }
    Stretch& s = f.stretches[size_t(k)];
    store::DayTradeFiles* files = files_of(s.day);
    const uint64_t rows = files != nullptr ? files->rows() : 0;
    const uint64_t room = rows > s.day_row ? rows - s.day_row : 0;
    s.first = covered;
    s.count = uint32_t(std::min<uint64_t>(room, t.first_row - covered));
    covered += s.count;
  }
  while (!f.stretches.empty() && f.stretches.back().count == 0 && f.stretches.size() > 1) f.stretches.pop_back();
  if (covered < t.first_row) return false;
  // The last row let go, read back, must be the one the tape kept.
  const Stretch& s = f.stretches.back();
  store::DayTradeFiles* files = files_of(s.day);
  scratch_.clear();
  if (files == nullptr || !files->read(s.day_row + s.count - 1, 1, scratch_) ||
      !tape_row_matches(t.last_let_go, scratch_[0])) {
    std::fprintf(stderr,
                 "tape archive: the recorded rows of %s do not line up with its tape (a gap in the recording)\n",
                 symbol_.c_str());
    return false;
  }
  f.covered = t.first_row;
  return true;
}

uint32_t StoreTapeArchive::first_readable_row(const flow::TradeTape& t) {
  if (t.first_row == 0) return 0;
  Found* f = locate(t);
  if (f == nullptr) {
    // Not found: where the day of the tape's first row gave rows back, that row is gone
    // with them and nothing let go can be found again; otherwise the day may yet be
    // written (or has a gap), and the marks stay.
    store::DayTradeFiles* files = files_of(day_of(t.first_kept.ts_recv));
    return files != nullptr && files->first_held() > 0 ? t.first_row : 0;
  }
  uint32_t readable = 0;
  for (const Stretch& s : f->stretches) {
    if (s.count == 0) continue;
    store::DayTradeFiles* files = files_of(s.day);
    const uint64_t held = files != nullptr ? files->first_held() : 0;
    if (held <= s.day_row) break;
    if (held - s.day_row < s.count) return s.first + uint32_t(held - s.day_row);
    readable = s.first + s.count;
  }
  return readable;
}

bool StoreTapeArchive::read_rows(const flow::TradeTape& t, uint32_t from, uint32_t to,
                                 std::vector<flow::TapeRow>& out) {
  to = std::min(to, t.first_row);
  if (from >= to) return true;
  Found* f = locate(t);
  if (f == nullptr) return false;
  const size_t base = out.size();
  for (const Stretch& s : f->stretches) {
    const uint32_t lo = std::max(from, s.first), hi = std::min(to, s.first + s.count);
    // A scratch recording gives its oldest rows' disk back: those rows read as zeros,
    // never as trades.
    if (lo < hi) {
      store::DayTradeFiles* files = files_of(s.day);
      if (files == nullptr || s.day_row + (lo - s.first) < files->first_held()) {
        out.resize(base);
        return false;
      }
    }
    for (uint32_t at = lo; at < hi;) {
      const uint32_t n = std::min(kReadRows, hi - at);
      store::DayTradeFiles* files = files_of(s.day);
      scratch_.clear();
      if (files == nullptr || !files->read(s.day_row + (at - s.first), n, scratch_)) {
        out.resize(base);
        return false;
      }
      for (uint32_t i = 0; i < n; ++i) {
        const store::TradeRow& r = scratch_[i];
        flow::TapeRow row{};
        row.time = r.time;
        row.ts_exch = r.ts_exch;
        row.ts_recv = r.ts_recv;
        row.price = r.price;
        row.qty = r.qty;
        row.trade_id = r.trade_id;
        row.venue = r.venue;
        row.flags = r.flags;
        flow::tape_mark_let_go_row(t, at + i, row);
        out.push_back(row);
      }
      at += n;
    }
  }
  return true;
}

}  // namespace qx::engine
