// File formats and file operations of the fundamentals store (layout in files.hpp).
#include "fund/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "core/time.hpp"

namespace qx::fund {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "QXCOL001";

void put_u32(std::string& s, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  s.append(b, 4);
}
void put_u64(std::string& s, uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  s.append(b, 8);
}
uint32_t get_u32(std::string_view s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

}  // namespace

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

uint32_t fund_day_number(int64_t ns) {
  const core::CivilDateTime c = core::datetime_from_unix_ns(ns);
  const int64_t y = std::clamp<int64_t>(c.year, 0, 9999);
  return static_cast<uint32_t>(y * 10000 + c.month * 100 + c.day);
}

std::optional<uint32_t> parse_day_name(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

uint8_t source_id_of_folder(std::string_view name) {
  for (int id = 0; id <= 126; ++id)
    if (core::source_slug_is(name, static_cast<uint8_t>(id))) return static_cast<uint8_t>(id);
  return 0;
}

bool is_reserved_folder(std::string_view name) {
  return name == "ref" || name == "alerts" || name == "cache";
}

std::string column_header(uint32_t element_size, uint32_t column_id, uint64_t stamp) {
  std::string h(kMagic);
  put_u32(h, element_size);
  put_u32(h, column_id);
  put_u64(h, stamp);
  h.append(40, '\0');
  return h;
}

bool has_column_magic(std::string_view bytes) {
  return bytes.size() >= kColumnHeaderSize && bytes.substr(0, 8) == kMagic;
}

std::optional<ColumnFile> fund_open_column(const fs::path& dir, const char* name, uint64_t stamp, uint32_t element_size,
                                           uint32_t column_id) {
  const fs::path p = dir / name;
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  uint64_t len = static_cast<uint64_t>(st.st_size);
  if (len < kColumnHeaderSize) {
    const std::string h = column_header(element_size, column_id, stamp);
    if (::ftruncate(fd, 0) != 0 || !write_all(fd, h.data(), h.size())) {
      ::close(fd);
      return std::nullopt;
    }
    len = kColumnHeaderSize;
  }
  return ColumnFile{fd, len};
}

std::optional<std::string> read_whole(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  ::close(fd);
  return out;
}

std::optional<LoadedSegment> fund_segment_load(const fs::path& dir) {
  const auto ev = read_whole(dir / "ev.bin");
  const auto text = read_whole(dir / "text.bin");
  if (!ev || !text) return std::nullopt;
  const auto body = read_whole(dir / "body.bin");
  return fund_segment_parse(*ev, *text, body ? std::optional<std::string_view>(*body) : std::nullopt);
}

std::optional<SegmentView> fund_segment_view(std::string_view ev, std::string_view text,
                                             std::optional<std::string_view> body) {
  // The events and the texts must both be whole columns of ours; the bodies may be missing.
  const auto ours = [](std::string_view c) { return c.size() >= kColumnHeaderSize && has_column_magic(c); };
  if (!ours(ev) || !ours(text)) return std::nullopt;
  SegmentView v;
  v.text = text.substr(kColumnHeaderSize);
  if (body && ours(*body)) v.body = body->substr(kColumnHeaderSize);
  v.rows = (ev.size() - kColumnHeaderSize) / 128;
  if (v.rows > 0) v.records = ev.substr(kColumnHeaderSize, v.rows * 128);
  return v;
}

bool fund_segment_row_fits(const core::FundEvent& e, const SegmentView& s) {
  const uint64_t tend = uint64_t{e.text_off} + e.title_len + e.link_len;
  const bool body_ok = e.body_len == 0 || uint64_t{e.body_off} + e.body_len <= s.body.size();
  return tend <= s.text.size() && body_ok;
}

std::optional<LoadedSegment> fund_segment_parse(std::string_view ev, std::string_view text,
                                                std::optional<std::string_view> body) {
  const auto v = fund_segment_view(ev, text, body);
  if (!v) return std::nullopt;
  LoadedSegment s;
  s.ev_length = ev.size();
  s.text_length = text.size();
  s.text = std::string(v->text);
  if (body) s.body_length = body->size();
  s.body = std::string(v->body);
  s.rows.reserve(v->rows);
  for (size_t i = 0; i < v->rows; ++i) {
    const core::FundEvent e = fund_segment_record(*v, i);
    if (!fund_segment_row_fits(e, *v)) {
      ++s.dropped;
      continue;
    }
    s.rows.push_back({e, static_cast<uint32_t>(i)});
  }
  return s;
}

bool fund_segment_is_sealed(const fs::path& dir) {
  const auto h = read_whole(dir / "header.json");
  return h && h->find("\"sealed\":true") != std::string::npos;
}

bool fund_write_replace(const fs::path& dir, const std::string& name, std::string_view bytes) {
  const fs::path tmp = dir / (name + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write_all(fd, bytes.data(), bytes.size()) && ::fdatasync(fd) == 0;
  ::close(fd);
  if (!ok) return false;
  if (::rename(tmp.c_str(), (dir / name).c_str()) != 0) return false;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::string fund_header_json(uint8_t source, int64_t created_ns) {
  return "{\"magic\":\"QXFUND\",\"version\":1,\"source\":" + std::to_string(source) +
         ",\"created_ns\":" + std::to_string(created_ns) + ",\"sealed\":false}";
}

std::string fund_sealed_header_json(uint8_t source, int64_t created_ns, int64_t sealed_ns) {
  return "{\"magic\":\"QXFUND\",\"version\":1,\"source\":" + std::to_string(source) +
         ",\"created_ns\":" + std::to_string(created_ns) +
         ",\"sealed\":true,\"sealed_ns\":" + std::to_string(sealed_ns) + "}";
}

std::optional<int64_t> header_created_ns(std::string_view header) {
  constexpr std::string_view key = "\"created_ns\":";
  const size_t at = header.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + key.size(), j = i;
  while (j < header.size() && ((header[j] >= '0' && header[j] <= '9') || header[j] == '-')) ++j;
  std::string_view t = header.substr(i, j - i);
  bool neg = false;
  if (!t.empty() && t.front() == '-') {
    neg = true;
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > (static_cast<__int128>(1) << 63)) return std::nullopt;
  }
  if (neg) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::string_view fund_kind_name(uint8_t kind) {
  static constexpr std::string_view kNames[] = {
      "unknown",       "economic", "central_bank", "speech",  "auction",      "holiday",  "earnings", "dividend",
      "split",         "filing",   "news",         "halt",    "venue_status", "cot",      "options",  "funding",
      "open_interest", "basis",    "liquidation",  "onchain", "sentiment",    "etf_flow", "custom",   "funding_pred"};
  return kind >= 1 && kind <= 23 ? kNames[kind] : kNames[0];
}

SealFiles fund_seal_files(const LoadedSegment& seg, int64_t now_ns) {
  struct Kept {
    uint32_t row;
    uint16_t revision;
  };
  std::map<uint64_t, Kept> ids;
  uint64_t kinds[256] = {};
  int64_t first = 0, last = 0;
  bool any = false;
  for (const SegmentRow& r : seg.rows) {
    const auto it = ids.find(r.event.id);
    if (it == ids.end())
      ids.emplace(r.event.id, Kept{r.row, r.event.revision});
    else if (r.event.revision >= it->second.revision)
      it->second = {r.row, r.event.revision};
    ++kinds[r.event.kind];
    if (!any) {
      first = last = r.event.time_ns;
      any = true;
    } else {
      first = std::min(first, r.event.time_ns);
      last = std::max(last, r.event.time_ns);
    }
  }
  SealFiles f;
  f.ids_bin = column_header(16, kColIds, static_cast<uint64_t>(now_ns));
  for (const auto& [id, k] : ids) {
    put_u64(f.ids_bin, id);
    put_u32(f.ids_bin, k.row);
    char rev[4] = {};
    std::memcpy(rev, &k.revision, 2);
    f.ids_bin.append(rev, 4);
  }
  std::string& s = f.summary_json;
  s = "{\"rows\":" + std::to_string(seg.rows.size()) + ",\"ids\":" + std::to_string(ids.size()) +
      ",\"dropped\":" + std::to_string(seg.dropped) + ",\"first_time_ns\":" + std::to_string(first) +
      ",\"last_time_ns\":" + std::to_string(last) +
      ",\"bytes\":" + std::to_string(seg.ev_length + seg.text_length + seg.body_length) + ",\"kinds\":{";
  bool comma = false;
  for (int k = 0; k < 256; ++k) {
    if (kinds[k] == 0) continue;
    if (comma) s += ',';
    comma = true;
    s += '"';
    s += fund_kind_name(static_cast<uint8_t>(k));
    s += "\":" + std::to_string(kinds[k]);
  }
  s += "}}";
  return f;
}

std::vector<core::FundAlert> read_alert_log(const fs::path& p) {
  const auto b = read_whole(p);
  return b ? parse_alert_log(*b) : std::vector<core::FundAlert>{};
}

std::vector<core::FundAlert> parse_alert_log(std::string_view b) {
  std::vector<core::FundAlert> out;
  if (b.size() < kColumnHeaderSize) return out;
  const size_t n = (b.size() - kColumnHeaderSize) / 128;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) std::memcpy(static_cast<void*>(&out[i]), b.data() + kColumnHeaderSize + i * 128, 128);
  return out;
}

void append_alert_log(const fs::path& alerts_dir, const core::FundAlert& a) {
  std::error_code ec;
  fs::create_directories(alerts_dir, ec);
  const fs::path p = alerts_dir / (std::to_string(fund_day_number(a.time_ns)) + ".bin");
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    const std::string h = column_header(128, kColSchedule, 0);
    (void)write_all(fd, h.data(), h.size());
  }
  core::FundAlert rec = a;
  std::memset(rec.zero, 0, sizeof rec.zero);
  (void)write_all(fd, reinterpret_cast<const char*>(&rec), sizeof rec);
  ::close(fd);
}

std::string fund_schedule_bytes(const std::vector<core::FundEvent>& events, const std::vector<std::string_view>& texts,
                                int64_t now_ns) {
  std::string out = column_header(128, kColSchedule, static_cast<uint64_t>(now_ns));
  std::string block;
  put_u32(out, static_cast<uint32_t>(events.size()));
  size_t total = 0;
  for (size_t i = 0; i < events.size(); ++i)
    if (texts[i].size() == size_t{events[i].title_len} + events[i].link_len) total += texts[i].size();
  put_u32(out, static_cast<uint32_t>(total));
  for (size_t i = 0; i < events.size(); ++i) {
    core::FundEvent e = events[i];
    e.text_off = static_cast<uint32_t>(block.size());
    e.body_off = 0;
    e.body_len = 0;
    e.flags = static_cast<uint16_t>(e.flags & ~0x0040);
    if (texts[i].size() != size_t{e.title_len} + e.link_len) {
      e.title_len = e.link_len = 0;
    } else {
      block += texts[i];
    }
    out.append(reinterpret_cast<const char*>(&e), 128);
  }
  out += block;
  return out;
}

std::optional<std::vector<ScheduleRecord>> parse_schedule(std::string_view b) {
  if (b.size() <= 71 || !has_column_magic(b)) return std::nullopt;
  const uint64_t n = get_u32(b, 64), t = get_u32(b, 68);
  if (b.size() < 72 + n * 128 + t) return std::nullopt;
  const std::string_view block = b.substr(72 + n * 128, t);
  std::vector<ScheduleRecord> out;
  for (uint64_t i = 0; i < n; ++i) {
    core::FundEvent e;
    std::memcpy(static_cast<void*>(&e), b.data() + 72 + i * 128, 128);
    const uint64_t len = uint64_t{e.title_len} + e.link_len;
    if (uint64_t{e.text_off} + len > block.size()) {
      out.push_back({e, {}, false});
      continue;
    }
    out.push_back({e, block.substr(e.text_off, len), true});
  }
  return out;
}

}  // namespace qx::fund
