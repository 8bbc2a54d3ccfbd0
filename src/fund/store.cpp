// Event ingest and start load of the fundamentals store.
//
// Ingest keys every event by its id. A known id is merged field by field with the
// stored version, each value taken from the better-ranked source (equal rank: the newer
// report); a version is stored only when the merged content differs. Each stored version
// is appended to the day segment of its source: text and body first, then the record,
// so that a record never points at bytes that were not written; a short write cuts the
// three files back to where they were and closes the segment.
#include "fund/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "fund/address.hpp"
#include "fund/files.hpp"
#include "fund/query.hpp"

namespace qx::fund {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kNone = core::kFundNone;

uint32_t currency_word(const core::FundEvent& e) {
  return (uint32_t{static_cast<uint8_t>(e.currency[0])} << 16) | (uint32_t{static_cast<uint8_t>(e.currency[1])} << 8) |
         static_cast<uint8_t>(e.currency[2]);
}

SeriesKey series_key_of(const core::FundEvent& e) {
  return {e.kind, e.series, e.country, currency_word(e)};
}

bool tracks_series(const core::FundEvent& e) {
  return e.series != 0 && (e.kind == 1 || e.kind == 2 || e.kind == 4);
}

// Opens (or reopens) the segment of a source and day; none when the files cannot be had.
OpenSegment* open_segment(FundStore& st, uint8_t source, uint32_t day, int64_t received_at_ns) {
  const auto key = std::make_pair(source, day);
  if (auto it = st.open.find(key); it != st.open.end()) return &it->second;
  const fs::path dir = *st.folder / std::string(fund_source_slug(source)) / std::to_string(day);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return nullptr;
  const auto stamp = static_cast<uint64_t>(received_at_ns);
  auto ev = fund_open_column(dir, "ev.bin", stamp, 128, kColEvents);
  if (!ev) return nullptr;
  auto text = fund_open_column(dir, "text.bin", stamp, 1, kColText);
  if (!text) {
    ::close(ev->fd);
    return nullptr;
  }
  auto body = fund_open_column(dir, "body.bin", stamp, 1, kColBody);
  if (!body) {
    ::close(ev->fd);
    ::close(text->fd);
    return nullptr;
  }
  OpenSegment s;
  s.ev_fd = ev->fd;
  s.text_fd = text->fd;
  s.body_fd = body->fd;
  s.ev_length = ev->length;
  const uint64_t whole = kColumnHeaderSize + (ev->length - kColumnHeaderSize) / 128 * 128;
  if (whole != ev->length) {
    if (::ftruncate(s.ev_fd, static_cast<off_t>(whole)) == 0) s.ev_length = whole;
  }
  if (!fs::exists(dir / "header.json", ec))
    (void)fund_write_replace(dir, "header.json", fund_header_json(source, received_at_ns));
  s.text_length = static_cast<uint32_t>(std::min<uint64_t>(text->length - kColumnHeaderSize, 0xFFFFFFFFu));
  s.body_length = static_cast<uint32_t>(std::min<uint64_t>(body->length - kColumnHeaderSize, 0xFFFFFFFFu));
  return &st.open.emplace(key, s).first->second;
}

// Appends one stored version with its texts to the segment; on any failed or short write
// the three files go back to their earlier lengths and the segment is closed.
void segment_append(FundStore& st, uint8_t source, uint32_t day, int64_t received_at_ns, core::FundEvent e,
                    std::string_view title_link, std::string_view body) {
  OpenSegment* s = open_segment(st, source, day, received_at_ns);
  if (s == nullptr) return;
  if (uint64_t{s->text_length} + title_link.size() > 0xFFFFFFFFull ||
      uint64_t{s->body_length} + body.size() > 0xFFFFFFFFull)
    return;
  e.text_off = s->text_length;
  e.body_off = s->body_length;
  e.flags = static_cast<uint16_t>(e.flags & ~0x0040);
  const bool ok = write_all(s->text_fd, title_link.data(), title_link.size()) &&
                  write_all(s->body_fd, body.data(), body.size()) &&
                  write_all(s->ev_fd, reinterpret_cast<const char*>(&e), sizeof e);
  if (ok) {
    s->text_length += static_cast<uint32_t>(title_link.size());
    s->body_length += static_cast<uint32_t>(body.size());
    s->ev_length += sizeof e;
    return;
  }
  (void)::ftruncate(s->ev_fd, static_cast<off_t>(s->ev_length));
  (void)::ftruncate(s->text_fd, static_cast<off_t>(kColumnHeaderSize + s->text_length));
  (void)::ftruncate(s->body_fd, static_cast<off_t>(kColumnHeaderSize + s->body_length));
  close_segment(*s);
  st.open.erase(std::make_pair(source, day));
}

void series_note(std::vector<std::pair<int64_t, uint64_t>>& list, int64_t t, uint64_t id) {
  const auto at = std::lower_bound(list.begin(), list.end(), std::make_pair(t, id));
  list.insert(at, {t, id});
}

void series_forget(std::vector<std::pair<int64_t, uint64_t>>& list, int64_t t, uint64_t id) {
  const auto at = std::lower_bound(list.begin(), list.end(), std::make_pair(t, id));
  if (at != list.end() && *at == std::make_pair(t, id)) list.erase(at);
}

// Moves an id's entry in its series list from the indexed version (when there is one)
// to the time of the version e.
void series_move(FundStore& st, const core::FundEvent& e, const FundIndexEntry* indexed) {
  if (!tracks_series(e)) return;
  auto& list = st.series_ids[series_key_of(e)];
  if (indexed != nullptr) series_forget(list, st.events[indexed->index].time_ns, e.id);
  series_note(list, e.time_ns, e.id);
}

// Appends a version to memory: texts to the arenas, the record, the index entry.
// Compacts first when the arenas would pass their 32-bit offsets; false when the
// version still does not fit.
bool memory_append(FundStore& st, const core::FundEvent& e, std::string_view title_link, std::string_view body,
                   uint32_t day, uint64_t hash) {
  const auto fits = [&] {
    return st.text.size() + title_link.size() <= st.arena_limit && st.body.size() + body.size() <= st.arena_limit;
  };
  if (!fits()) {
    // Keep only the versions the index points at: older versions of an id go first.
    fund_store_compact(st, [&](size_t i) {
      const auto it = st.index.find(st.events[i].id);
      return it != st.index.end() && it->second.index == i;
    });
    if (!fits()) return false;
  }
  const auto old = st.index.find(e.id);
  series_move(st, e, old != st.index.end() ? &old->second : nullptr);
  st.index[e.id] = FundIndexEntry{hash, static_cast<uint32_t>(st.events.size()), e.revision};
  core::FundEvent& added = st.events.emplace_back(e);
  added.text_off = static_cast<uint32_t>(st.text.size());
  added.body_off = static_cast<uint32_t>(st.body.size());
  added.body_len = static_cast<uint32_t>(body.size());
  st.text += title_link;
  st.body += body;
  st.event_day.push_back(day);
  return true;
}

uint64_t content_hash(const core::FundEvent& e, std::string_view title_link, std::string_view body) {
  return core::fund_content_id(e, title_link, body);
}

// The content hash of an index entry's version. The start load leaves it to be taken
// here, on the first merge that needs it: the stored version carries the same content
// fields, title, link and body as the row it was loaded from.
uint64_t stored_hash(const FundStore& st, FundIndexEntry& entry) {
  if (entry.hash == 0) {
    const core::FundEvent& e = st.events[entry.index];
    entry.hash = content_hash(e, event_title_link(e, st.text), event_body(e, st.body));
  }
  return entry.hash;
}

// --- Start load.

// The sort key of a loaded row; its place in reading order breaks the ties as the order
// the rows were read in (days by number, then path; rows in file order).
struct LoadKey {
  int64_t fetched_ns;
  uint64_t id;
  uint64_t revision_seq;  // revision << 32 | place in reading order
};

// A segment's rows were written in fetch order, so the keys come in a few ascending runs
// (one a segment, as a rule): they are merged pairwise until one is left.
void sort_load_keys(std::vector<LoadKey>& keys) {
  const auto less = [](const LoadKey& a, const LoadKey& b) {
    if (a.fetched_ns != b.fetched_ns) return a.fetched_ns < b.fetched_ns;
    if (a.id != b.id) return a.id < b.id;
    return a.revision_seq < b.revision_seq;
  };
  std::vector<size_t> runs{0};
  for (size_t i = 1; i < keys.size(); ++i)
    if (less(keys[i], keys[i - 1])) runs.push_back(i);
  runs.push_back(keys.size());
  if (runs.size() <= 2) return;
  std::vector<LoadKey> merged(keys.size());
  std::vector<size_t> next;
  while (runs.size() > 2) {
    next.assign(1, 0);
    for (size_t j = 0; j + 1 < runs.size(); j += 2) {
      const auto a = keys.begin() + static_cast<std::ptrdiff_t>(runs[j]);
      const auto b = keys.begin() + static_cast<std::ptrdiff_t>(runs[j + 1]);
      const size_t end = j + 2 < runs.size() ? runs[j + 2] : runs[j + 1];
      std::merge(a, b, b, keys.begin() + static_cast<std::ptrdiff_t>(end),
                 merged.begin() + static_cast<std::ptrdiff_t>(runs[j]), less);
      next.push_back(end);
    }
    keys.swap(merged);
    runs.swap(next);
  }
}

using LoadDays = std::vector<std::pair<uint32_t, fs::path>>;

// The load through whole-file copies of every segment and the general append, which
// compacts the arenas when they fill: for a store whose texts would pass the arenas'
// 32-bit offsets.
void load_buffered(FundStore& st, const LoadDays& days) {
  struct Segment {
    std::string ev, text, body;
    SegmentView view;
    uint32_t day = 0;
  };
  std::vector<Segment> segs;
  segs.reserve(days.size());
  for (const auto& [n, path] : days) {
    auto ev = read_whole(path / "ev.bin");
    auto text = read_whole(path / "text.bin");
    if (!ev || !text) continue;
    auto body = read_whole(path / "body.bin");
    Segment& g = segs.emplace_back();
    g.ev = std::move(*ev);
    g.text = std::move(*text);
    if (body) g.body = std::move(*body);
    const auto view = fund_segment_view(g.ev, g.text, body ? std::optional<std::string_view>(g.body) : std::nullopt);
    if (!view) {
      segs.pop_back();
      continue;
    }
    g.view = *view;
    g.day = n;
  }
  struct Place {
    uint32_t seg;
    uint32_t row;
  };
  std::vector<LoadKey> keys;
  std::vector<Place> places;
  for (uint32_t seg = 0; seg < segs.size(); ++seg) {
    const SegmentView& view = segs[seg].view;
    for (size_t i = 0; i < view.rows; ++i) {
      const core::FundEvent e = fund_segment_record(view, i);
      if (!fund_segment_row_fits(e, view) || places.size() >= 0xFFFFFFFFu) continue;
      keys.push_back({e.fetched_ns, e.id, uint64_t{e.revision} << 32 | places.size()});
      places.push_back({seg, static_cast<uint32_t>(i)});
    }
  }
  sort_load_keys(keys);
  for (const LoadKey& k : keys) {
    const Place at = places[static_cast<uint32_t>(k.revision_seq)];
    const Segment& g = segs[at.seg];
    core::FundEvent e = fund_segment_record(g.view, at.row);
    e.flags |= 0x0040;
    const auto it = st.index.find(e.id);
    const bool replace = it == st.index.end() || e.revision >= it->second.revision;
    const FundIndexEntry keep = it != st.index.end() ? it->second : FundIndexEntry{};
    if (!memory_append(st, e, event_title_link(e, g.view.text), event_body(e, g.view.body), g.day, 0)) continue;
    if (!replace) st.index[e.id] = keep;
  }
}

// A file opened for the load; closed when it goes.
struct LoadFile {
  int fd = -1;
  uint64_t size = 0;
  LoadFile() = default;
  LoadFile(const LoadFile&) = delete;
  LoadFile& operator=(const LoadFile&) = delete;
  ~LoadFile() {
    if (fd >= 0) ::close(fd);
  }
  // False when the file is missing, cannot be opened or is no regular file; at most
  // limit bytes of it are read.
  bool open(const fs::path& p, uint64_t limit) {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sb {};
    if (fd < 0 || ::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
    size = std::min(static_cast<uint64_t>(sb.st_size), limit);
    return true;
  }
  // Reads up to n bytes from offset at; fewer when the file was cut back meanwhile.
  size_t read(char* p, size_t n, uint64_t at) const {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }
  // 0 when shorter than a column header, 1 for our header, 2 for another.
  int header() const {
    char h[kColumnHeaderSize];
    if (size < kColumnHeaderSize || read(h, sizeof h, 0) != sizeof h) return 0;
    return has_column_magic(std::string_view(h, sizeof h)) ? 1 : 2;
  }
  // Appends the data after the header to an arena; its length.
  size_t append_data(std::string& arena) const {
    const size_t at = arena.size();
    arena.resize_and_overwrite(at + (size - kColumnHeaderSize),
                               [&](char* p, size_t n) { return at + read(p + at, n - at, kColumnHeaderSize); });
    return arena.size() - at;
  }
};

uint64_t file_size_or_zero(const fs::path& p) {
  struct stat sb {};
  return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) ? static_cast<uint64_t>(sb.st_size) : 0;
}

// The load straight into the store's arrays: each segment's records are read into the
// events list and its texts and bodies onto the ends of the arenas, one read a file; the
// rows that do not fit their files are left out, the others get their offsets in the
// arenas and are then put in fetch order in place. False, with nothing changed, when the
// texts or bodies would pass the arenas' limit.
bool load_direct(FundStore& st, const LoadDays& days) {
  struct Sizes {
    uint64_t ev, text, body;
  };
  std::vector<Sizes> sizes;
  sizes.reserve(days.size());
  uint64_t rows = 0, text_total = 0, body_total = 0;
  for (const auto& [n, path] : days) {
    const Sizes z{file_size_or_zero(path / "ev.bin"), file_size_or_zero(path / "text.bin"),
                  file_size_or_zero(path / "body.bin")};
    sizes.push_back(z);
    rows += z.ev > kColumnHeaderSize ? (z.ev - kColumnHeaderSize) / 128 : 0;
    text_total += z.text > kColumnHeaderSize ? z.text - kColumnHeaderSize : 0;
    body_total += z.body > kColumnHeaderSize ? z.body - kColumnHeaderSize : 0;
  }
  if (st.text.size() + text_total > st.arena_limit || st.body.size() + body_total > st.arena_limit) return false;
  const size_t base = st.events.size();
  st.events.reserve(base + rows);
  st.event_day.reserve(st.event_day.size() + rows);
  st.text.reserve(st.text.size() + text_total);
  st.body.reserve(st.body.size() + body_total);
  std::vector<LoadKey> keys;
  keys.reserve(rows);
  std::vector<uint32_t> read_days;
  read_days.reserve(rows);
  st.index.reserve(st.index.size() + rows);
  for (size_t d = 0; d < days.size(); ++d) {
    const fs::path& path = days[d].second;
    LoadFile ev, text, body;
    // The limits are the sizes the arenas were reserved for: a file that grew since is
    // read as it was then.
    if (!ev.open(path / "ev.bin", sizes[d].ev) || !text.open(path / "text.bin", sizes[d].text)) continue;
    const bool has_body = body.open(path / "body.bin", sizes[d].body);
    // The events and their texts are read only from whole columns of ours: a day whose
    // ev.bin or text.bin is shorter than its header or carries another magic is left out.
    // A body column in either state only reads as empty.
    if (ev.header() != 1 || text.header() != 1) continue;
    const size_t text_at = st.text.size(), body_at = st.body.size();
    const size_t text_len = text.append_data(st.text);
    const size_t body_len = has_body && body.header() == 1 ? body.append_data(st.body) : 0;
    const size_t first = st.events.size();
    const size_t n = (ev.size - kColumnHeaderSize) / 128;
    st.events.resize(first + n);
    const size_t got = ev.read(reinterpret_cast<char*>(st.events.data() + first), n * 128, kColumnHeaderSize);
    st.events.resize(first + got / 128);
    const SegmentView view{{},
                           std::string_view(st.text).substr(text_at, text_len),
                           std::string_view(st.body).substr(body_at, body_len),
                           0};
    size_t kept = first;
    for (size_t i = first; i < st.events.size(); ++i) {
      core::FundEvent e = st.events[i];
      if (!fund_segment_row_fits(e, view) || kept - base >= 0xFFFFFFFFu) continue;
      e.text_off = static_cast<uint32_t>(text_at + e.text_off);
      e.body_off = e.body_len != 0 ? static_cast<uint32_t>(body_at + e.body_off) : static_cast<uint32_t>(body_at);
      e.flags |= 0x0040;
      keys.push_back({e.fetched_ns, e.id, uint64_t{e.revision} << 32 | (kept - base)});
      read_days.push_back(days[d].first);
      st.events[kept++] = e;
    }
    st.events.resize(kept);
  }
  sort_load_keys(keys);
  // Row j of the fetch order is row keys[j] of the reading order: the rows are moved
  // along each cycle of that permutation with one record held aside.
  const auto from = [&](size_t j) { return static_cast<uint32_t>(keys[j].revision_seq); };
  std::vector<bool> placed(keys.size());
  for (size_t j = 0; j < keys.size(); ++j) {
    if (placed[j]) continue;
    const core::FundEvent held = st.events[base + j];
    size_t k = j;
    while (true) {
      placed[k] = true;
      const size_t src = from(k);
      if (src == j) {
        st.events[base + k] = held;
        break;
      }
      st.events[base + k] = st.events[base + src];
      k = src;
    }
  }
  for (size_t j = 0; j < keys.size(); ++j) st.event_day.push_back(read_days[from(j)]);
  // The index as the general append followed by keeping a higher revision's entry would
  // leave it; the content hash is taken when first needed.
  for (size_t j = 0; j < keys.size(); ++j) {
    const auto pos = static_cast<uint32_t>(base + j);
    const core::FundEvent& e = st.events[pos];
    const auto [it, fresh] = st.index.try_emplace(e.id);
    series_move(st, e, fresh ? nullptr : &it->second);
    if (fresh || e.revision >= it->second.revision) it->second = FundIndexEntry{0, pos, e.revision};
  }
  return true;
}

}  // namespace

FundStore::~FundStore() {
  for (auto& [k, s] : open) close_segment(s);
}

void close_segment(OpenSegment& s) {
  for (int* fd : {&s.ev_fd, &s.text_fd, &s.body_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int source_rank(uint8_t source) {
  switch (source) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
    case 9:
    case 12:
    case 20:
    case 40:
      return 3;
    case 11:
      return 2;
    case 90:
      return 0;
    default:
      return 1;
  }
}

void fund_store_compact(FundStore& st, const std::function<bool(size_t)>& keep) {
  std::vector<core::FundEvent> events;
  std::vector<uint32_t> days;
  std::string text, body;
  for (size_t i = 0; i < st.events.size(); ++i) {
    if (!keep(i)) continue;
    core::FundEvent e = st.events[i];
    const std::string_view tl = event_title_link(e, st.text);
    const std::string_view b = event_body(e, st.body);
    e.text_off = static_cast<uint32_t>(text.size());
    e.body_off = static_cast<uint32_t>(body.size());
    e.body_len = static_cast<uint32_t>(b.size());
    text += tl;
    body += b;
    events.push_back(e);
    days.push_back(st.event_day[i]);
  }
  st.events = std::move(events);
  st.event_day = std::move(days);
  st.text = std::move(text);
  st.body = std::move(body);
  st.index.clear();
  st.series_ids.clear();
  st.query_index = FundQueryIndex{};
  for (uint32_t i = 0; i < st.events.size(); ++i) {
    const core::FundEvent& e = st.events[i];
    auto it = st.index.find(e.id);
    if (it != st.index.end() && e.revision < it->second.revision) continue;
    if (tracks_series(e)) {
      auto& list = st.series_ids[series_key_of(e)];
      if (it != st.index.end()) series_forget(list, st.events[it->second.index].time_ns, e.id);
      series_note(list, e.time_ns, e.id);
    }
    st.index[e.id] = {content_hash(e, event_title_link(e, st.text), event_body(e, st.body)), i, e.revision};
  }
  ++st.generation;
}

size_t fund_store_ingest(FundStore& st, const core::FundBatch& batch, int64_t received_at_ns, int64_t now_ns,
                         std::vector<uint32_t>& candidates) {
  uint32_t day = fund_day_number(received_at_ns);
  // A batch that arrived before midnight and is stored after the day was sealed goes to
  // the current day: a sealed segment never grows again.
  const uint32_t today = fund_day_number(now_ns);
  const bool late = st.folder && day < today;
  std::map<uint8_t, uint32_t> late_day;
  size_t stored = 0;
  for (const core::FundEvent& inc : batch.events) {
    std::string_view inc_tl = event_title_link(inc, batch.text);
    std::string_view inc_body = event_body(inc, batch.body);
    const auto it = st.index.find(inc.id);
    core::FundEvent m;
    std::string tl_buf;
    std::string_view tl, body;
    bool had_actual = false;
    const bool known = it != st.index.end();
    if (!known) {
      m = inc;
      m.revision = 0;
      tl = inc_tl;
      body = inc_body;
      // Texts that do not lie inside the batch are stored as empty, never as lengths
      // that would reach into the next event's texts.
      if (tl.size() != size_t{m.title_len} + m.link_len) m.title_len = m.link_len = 0;
    } else {
      const core::FundEvent old = st.events[it->second.index];
      had_actual = old.actual != kNone;
      m = old;
      const int ri = source_rank(inc.source);
      // Event time.
      if (inc.time_ns != old.time_ns && ri >= source_rank(old.value_sources[3])) {
        m.time_ns = inc.time_ns;
        m.value_sources[3] = inc.source;
      }
      // A value, with the unit and power it is written in, goes to the better-ranked report.
      const auto take = [&](int64_t core::FundEvent::*field, int which) {
        if (inc.*field == kNone || (old.*field != kNone && ri < source_rank(old.value_sources[which]))) return;
        m.*field = inc.*field;
        m.unit = inc.unit;
        m.exp10 = inc.exp10;
        m.value_sources[which] = inc.source;
      };
      take(&core::FundEvent::actual, 0);
      take(&core::FundEvent::expected, 1);
      take(&core::FundEvent::before, 2);
      if (inc.revised_before != kNone && (old.revised_before == kNone || ri >= source_rank(m.value_sources[2])))
        m.revised_before = inc.revised_before;
      m.fetched_ns = inc.fetched_ns;
      m.published_ns = std::max(old.published_ns, inc.published_ns);
      m.importance = std::max(old.importance, inc.importance);
      m.source = inc.source;
      m.known_ns = ((inc.flags & 0x0002) && !(old.flags & 0x0002)) ? inc.fetched_ns : old.known_ns;
      uint16_t flags = static_cast<uint16_t>(old.flags | (inc.flags & 0x0812));
      if (inc.source == old.source || ri >= source_rank(old.source))
        flags = static_cast<uint16_t>((flags & ~0x000C) | (inc.flags & 0x000C));
      m.flags = static_cast<uint16_t>(flags & ~(0x0001 | 0x0040 | 0x2000));
      // Title and link.
      const std::string_view old_tl = event_title_link(old, st.text);
      const std::string_view old_title = old_tl.substr(0, std::min<size_t>(old_tl.size(), old.title_len));
      const std::string_view old_link = old_tl.size() > old_title.size() ? old_tl.substr(old_title.size()) : "";
      const std::string_view inc_title = inc_tl.substr(0, std::min<size_t>(inc_tl.size(), inc.title_len));
      const std::string_view inc_link = inc_tl.size() > inc_title.size() ? inc_tl.substr(inc_title.size()) : "";
      std::string_view title, link;
      if (inc_title.empty() || (!old_title.empty() && inc.actual == kNone)) {
        title = old_title;
        link = !old_link.empty() ? old_link : inc_link;
      } else {
        title = inc_title;
        link = !inc_link.empty() ? inc_link : old_link;
      }
      tl_buf.assign(title);
      tl_buf.append(link);
      tl = tl_buf;
      m.title_len = static_cast<uint16_t>(title.size());
      m.link_len = static_cast<uint16_t>(link.size());
      body = !inc_body.empty() ? inc_body : event_body(old, st.body);
      // Revision.
      if (old.revision < 0xFFFE) {
        m.revision = static_cast<uint16_t>(old.revision + 1);
        m.flags |= 0x0001;
      } else if (old.flags & 0x2000) {
        continue;  // no further versions once the counter ran out
      } else {
        m.revision = static_cast<uint16_t>(old.revision + 1);
        m.flags |= 0x2001;
      }
    }
    m.body_len = static_cast<uint32_t>(body.size());
    // A report that only repeats what is stored is dropped before the series history can
    // fill in a before value: a resend never becomes a version of its own.
    uint64_t hash = content_hash(m, tl, body);
    if (known && hash == stored_hash(st, it->second)) continue;
    // A result alert is for a report its source marked as out, met for the first time
    // with an actual.
    const bool candidate = (m.flags & 0x0002) && !had_actual;
    if (m.actual != kNone) m.flags |= 0x0002;
    // Series history: fill a missing before and test an unusual move.
    if (m.actual != kNone && tracks_series(m)) {
      // The releases before this one, newest first, at most the 25 the move test looks at.
      std::vector<std::pair<int64_t, int64_t>> hist;
      if (const auto s = st.series_ids.find(series_key_of(m)); s != st.series_ids.end()) {
        const auto& list = s->second;
        auto at = std::lower_bound(list.begin(), list.end(), std::make_pair(m.time_ns, uint64_t{0}));
        while (at != list.begin() && hist.size() < 25) {
          --at;
          if (at->second == m.id) continue;
          const core::FundEvent& h = st.events[st.index.at(at->second).index];
          if (h.actual != kNone && h.time_ns < m.time_ns) hist.emplace_back(h.time_ns, h.actual);
        }
      }
      std::reverse(hist.begin(), hist.end());
      if (m.before == kNone && !hist.empty()) {
        m.before = hist.back().second;
        m.value_sources[2] = m.source;
        hash = content_hash(m, tl, body);
      }
      if (m.expected == kNone && hist.size() >= 13) {
        std::vector<double> d;
        for (size_t i = 1; i < hist.size(); ++i)
          d.push_back(static_cast<double>(hist[i].second) - static_cast<double>(hist[i - 1].second));
        double mean = 0;
        for (double x : d) mean += x;
        mean /= static_cast<double>(d.size());
        double var = 0;
        for (double x : d) var += (x - mean) * (x - mean);
        var /= static_cast<double>(d.size());
        const double move = static_cast<double>(m.actual) - static_cast<double>(hist.back().second) - mean;
        if (var > 0 && std::fabs(move) > 2.5 * std::sqrt(var)) m.flags |= 0x0010;
      }
    }
    // Disk first (the memory append may compact the arenas the texts point into).
    const std::string tl_copy(tl), body_copy(body);
    uint32_t seg_day = day;
    if (late) {
      auto [ld, fresh] = late_day.emplace(m.source, day);
      if (fresh) {
        const fs::path dir = *st.folder / std::string(fund_source_slug(m.source)) / std::to_string(day);
        if (!st.open.contains({m.source, day}) && fund_segment_is_sealed(dir)) ld->second = today;
      }
      seg_day = ld->second;
    }
    if (st.folder) segment_append(st, m.source, seg_day, received_at_ns, m, tl_copy, body_copy);
    if (!memory_append(st, m, tl_copy, body_copy, seg_day, hash)) continue;
    if (candidate) candidates.push_back(static_cast<uint32_t>(st.events.size() - 1));
    ++stored;
  }
  if (stored > 0) ++st.generation;
  return stored;
}

void fund_store_load(FundStore& st, int64_t t0, int64_t keep_days) {
  if (!st.folder) return;
  const fs::path& root = *st.folder;
  const __int128 back = static_cast<__int128>(keep_days) * core::kNsPerDay;
  const __int128 cut_ns = static_cast<__int128>(t0) - back;
  const int64_t cut = cut_ns < INT64_MIN ? INT64_MIN : cut_ns > INT64_MAX ? INT64_MAX : static_cast<int64_t>(cut_ns);
  const uint32_t cutoff = fund_day_number(cut);
  std::vector<std::pair<uint32_t, fs::path>> days;
  std::error_code ec;
  for (fs::directory_iterator d(root, ec), e; !ec && d != e; d.increment(ec)) {
    const std::string name = d->path().filename().string();
    if (is_reserved_folder(name)) continue;
    std::error_code ec2;
    for (fs::directory_iterator s(d->path(), ec2), se; !ec2 && s != se; s.increment(ec2)) {
      const auto n = parse_day_name(s->path().filename().string());
      if (n && *n >= cutoff) days.emplace_back(*n, s->path());
    }
  }
  std::sort(days.begin(), days.end());
  if (!load_direct(st, days)) load_buffered(st, days);
  ++st.generation;
  bool took = false;
  for (fs::directory_iterator d(root, ec), e; !ec && d != e; d.increment(ec)) {
    const auto bytes = read_whole(d->path() / "schedule.bin");
    if (!bytes) continue;
    const auto recs = parse_schedule(*bytes);
    if (!recs) continue;
    for (const ScheduleRecord& r : *recs) {
      if (!r.texts_inside || st.index.contains(r.event.id)) continue;
      core::FundEvent ev = r.event;
      ev.flags |= 0x0040;
      ev.body_len = 0;
      if (memory_append(st, ev, r.text, {}, 0, content_hash(ev, r.text, {}))) took = true;
    }
  }
  if (took) ++st.generation;
}

}  // namespace qx::fund
