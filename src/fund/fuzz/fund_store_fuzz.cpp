// Any bytes as a day segment, a schedule cache, an alert log or a validator file: read or
// refused, never a crash, and every record taken has its texts inside its files. A day
// segment loaded at start straight into the store's arrays gives what the row-by-row
// load gives, and queries over the store's index answer as runs over every event.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fund/fetch.hpp"
#include "fund/files.hpp"
#include "fund/query.hpp"
#include "fund/store.hpp"

namespace {

using namespace qx::fund;

std::string result_bytes(const qx::core::FundQueryResult& r) {
  std::string b(reinterpret_cast<const char*>(r.events.data()), r.events.size() * sizeof(qx::core::FundEvent));
  b += r.text + "|" + r.bodies + "|" + std::to_string(r.truncated) + std::to_string(r.has_next_big);
  b.append(reinterpret_cast<const char*>(&r.next_big), sizeof r.next_big);
  return b;
}

void load_both_ways(std::string_view ev, std::string_view text, std::string_view body, std::string_view q) {
  namespace fs = std::filesystem;
  constexpr int64_t kT = 1798448400LL * 1'000'000'000;  // day 20261228
  // One folder for the process, gone when it ends.
  static const struct Folder {
    fs::path path = fs::temp_directory_path() / ("qx-fund-store-fuzz-" + std::to_string(::getpid()));
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } folder;
  const fs::path& root = folder.path;
  const fs::path day = root / "bls" / "20261228";
  fs::create_directories(day);
  const auto put = [&](const char* name, std::string_view bytes) {
    std::ofstream(day / name, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
  };
  put("ev.bin", ev);
  put("text.bin", text);
  put("body.bin", body);
  FundStore direct;
  direct.folder = root;
  fund_store_load(direct, kT, 400);
  // A limit under the files' data sends the load row by row; while no compaction was
  // needed (the generation says so) both hold the same.
  const uint64_t data = std::max(text.size(), body.size());
  if (data > kColumnHeaderSize) {
    FundStore rows;
    rows.folder = root;
    rows.arena_limit = data - kColumnHeaderSize - 1;
    fund_store_load(rows, kT, 400);
    if (rows.generation == direct.generation) {
      if (rows.events.size() != direct.events.size() || rows.index.size() != direct.index.size()) std::abort();
      for (size_t i = 0; i < rows.events.size(); ++i) {
        qx::core::FundEvent a = rows.events[i], b = direct.events[i];
        if (event_title_link(a, rows.text) != event_title_link(b, direct.text) ||
            event_body(a, rows.body) != event_body(b, direct.body) || rows.event_day[i] != direct.event_day[i])
          std::abort();
        a.text_off = b.text_off;
        a.body_off = b.body_off;
        if (std::memcmp(&a, &b, sizeof a) != 0) std::abort();
      }
      for (const auto& [id, entry] : rows.index) {
        const auto it = direct.index.find(id);
        if (it == direct.index.end() || it->second.index != entry.index || it->second.revision != entry.revision)
          std::abort();
      }
    }
  }
  // Queries of the next bytes over the loaded events, through the index and over every event.
  FundQueryIndex index;
  fund_query_index_update(index, direct.events);
  for (size_t at = 0; at + 4 <= q.size() && at < 64; at += 4) {
    qx::core::FundQuery query;
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(q[at + k]); };
    query.time_from = INT64_MIN;
    query.time_to = INT64_MAX;
    if (!direct.events.empty() && (byte(0) & 1))
      query.time_from = direct.events[byte(1) % direct.events.size()].time_ns;
    if (!direct.events.empty() && (byte(0) & 2)) query.time_to = direct.events[byte(2) % direct.events.size()].time_ns;
    query.latest_only = byte(0) & 4;
    query.descending = byte(0) & 8;
    query.with_bodies = byte(0) & 16;
    if (byte(0) & 32) query.kind_mask = 0x5555;
    if (byte(0) & 64) query.subjects = {{840, 0, qx::core::FundKeyKind::Country}};
    query.sort_key = static_cast<uint8_t>(byte(3) % 7);
    query.limit = byte(3) / 7 % 12;
    // Just before, at or just after an event's time; an event at either end of the range
    // (a damaged file's time may be any value) is taken at its own time.
    int64_t now = kT;
    if (!direct.events.empty()) {
      const int64_t at_event = direct.events[byte(1) % direct.events.size()].time_ns;
      if (__builtin_add_overflow(at_event, int64_t{byte(2) % 3} - 1, &now)) now = at_event;
    }
    qx::core::FundQueryResult plain, indexed;
    fund_query_run(direct.events, direct.text, direct.body, query, now, plain);
    fund_query_run(direct.events, direct.text, direct.body, index, query, now, indexed);
    if (result_bytes(plain) != result_bytes(indexed)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::fund;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.empty()) return 0;
  const std::string_view rest = in.substr(1);
  switch (static_cast<uint8_t>(in[0]) % 5) {
    case 0: {
      // ev.bin, text.bin and body.bin split at the two next bytes' offsets.
      if (rest.size() < 2) return 0;
      const size_t a = std::min<size_t>(static_cast<uint8_t>(rest[0]) * 8u, rest.size() - 2);
      const size_t b = std::min<size_t>(static_cast<uint8_t>(rest[1]) * 8u, rest.size() - 2 - a);
      const std::string_view body = rest.substr(2, a);
      const std::string_view text = rest.substr(2 + a, b);
      const std::string_view ev = rest.substr(2 + a + b);
      std::string tev = column_header(128, kColEvents, 0) + std::string(ev);
      std::string ttext = column_header(1, kColText, 0) + std::string(text);
      std::string tbody = column_header(1, kColBody, 0) + std::string(body);
      for (const auto& seg : {fund_segment_parse(ev, text, body), fund_segment_parse(tev, ttext, tbody)}) {
        if (!seg) continue;
        for (const SegmentRow& r : seg->rows) {
          if (uint64_t{r.event.text_off} + r.event.title_len + r.event.link_len > seg->text.size()) std::abort();
          if (event_title_link(r.event, seg->text).size() != size_t{r.event.title_len} + r.event.link_len) std::abort();
        }
        (void)fund_seal_files(*seg, 1);
      }
      break;
    }
    case 1: {
      const std::string framed = column_header(128, kColSchedule, 0) + std::string(rest);
      for (std::string_view b : {rest, std::string_view(framed)}) {
        const auto recs = parse_schedule(b);
        if (!recs) continue;
        for (const auto& r : *recs)
          if (r.texts_inside && r.text.size() != size_t{r.event.title_len} + r.event.link_len) std::abort();
      }
      break;
    }
    case 2:
      for (const auto& a : parse_alert_log(rest)) (void)a;
      break;
    case 3: {
      // Segment files (framed as case 0) and then the queries' bytes.
      if (rest.size() < 3) return 0;
      const size_t a = std::min<size_t>(static_cast<uint8_t>(rest[0]) * 8u, rest.size() - 3);
      const size_t b = std::min<size_t>(static_cast<uint8_t>(rest[1]) * 8u, rest.size() - 3 - a);
      const size_t c = std::min<size_t>(static_cast<uint8_t>(rest[2]) * 16u, rest.size() - 3 - a - b);
      const std::string_view body = rest.substr(3, a), text = rest.substr(3 + a, b), ev = rest.substr(3 + a + b, c);
      load_both_ways(column_header(128, kColEvents, 0) + std::string(ev),
                     column_header(1, kColText, 0) + std::string(text),
                     column_header(1, kColBody, 0) + std::string(body), rest.substr(3 + a + b + c));
      break;
    }
    default:
      if (const auto m = parse_cache_meta(rest))
        if (m->url.find('\n') != std::string::npos) std::abort();
      (void)header_created_ns(rest);
      (void)parse_day_name(rest);
      break;
  }
  return 0;
}
