#include "core/stream.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/api.hpp"
#include "core/detail/int_math.hpp"

namespace qx::core {

namespace {

[[noreturn]] void stream_panic(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

StreamMapEntry* map_find(std::vector<StreamMapEntry>& map, uint32_t instrument) {
  // A stream of one instrument (a strategy test of one) needs no search.
  if (map.size() == 1) return map[0].instrument == instrument ? &map[0] : nullptr;
  auto it = std::lower_bound(map.begin(), map.end(), instrument,
                             [](const StreamMapEntry& e, uint32_t i) { return e.instrument < i; });
  return it != map.end() && it->instrument == instrument ? &*it : nullptr;
}

// Grows v's capacity to n and commits the new room by writing it once.
template <typename T>
void reserve_committed(std::vector<T>& v, size_t n) {
  if (v.capacity() >= n) return;
  const size_t keep = v.size();
  v.reserve(n);
  v.resize(n);
  v.resize(keep);
}

using detail::floor_div;

bool passes(const StreamFilter& f, StreamRecord& r) {
  switch (r.kind) {
    case 1:
      return f.kind1 != 0;
    case 2:
      return f.level != 0;
    case 3:
    case 4:
      return f.level == 2;
    case 5: {
      const int64_t p = static_cast<int64_t>(f.period_ms) * 1'000'000;
      if (p == 0) return false;
      const int64_t period = floor_div(r.time, p);
      if (period == floor_div(r.ref_time, p)) return false;
      r.period_start = period * p;
      return true;
    }
    case 6:
    case 7:
    case 8:
      return true;
    default:
      if (r.kind >= 9 && r.kind <= 15) {
        if (f.sub_key_mode == 0) return false;
        return f.sub_key_mode != 1 || r.sub_key == static_cast<uint16_t>(f.sub_key);
      }
      if (r.kind == 16 || r.kind == 17) return f.sub_key_mode != 0;
      return false;
  }
}

void add_once(std::vector<uint32_t>& list, uint32_t v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Marks the newest record of each instrument in the batch (flags bit 0).
void mark_last_records(std::vector<StreamRecord>& records) {
  // Most batches hold one instrument's records: only the newest is marked.
  if (records.empty()) return;
  if (records.size() == 1) {
    records[0].flags |= kStreamFlagEndOfBatch;
    return;
  }
  const uint32_t newest = records.back().instrument;
  if (std::all_of(records.begin(), records.end(), [&](const StreamRecord& r) { return r.instrument == newest; })) {
    records.back().flags |= kStreamFlagEndOfBatch;
    return;
  }
  uint32_t seen[16];
  size_t n_seen = 0;
  std::vector<uint32_t> spill;
  for (size_t i = records.size(); i-- > 0;) {
    const uint32_t inst = records[i].instrument;
    bool met = std::find(seen, seen + n_seen, inst) != seen + n_seen ||
               std::find(spill.begin(), spill.end(), inst) != spill.end();
    if (met) continue;
    if (n_seen < 16)
      seen[n_seen++] = inst;
    else
      spill.push_back(inst);
    records[i].flags |= kStreamFlagEndOfBatch;
  }
}

}  // namespace

Stream stream_new(std::shared_ptr<void> shared, std::vector<InstrumentId> instruments,
                  std::vector<StreamPartRegistration> registrations, std::vector<StreamInitialState> initial) {
  if (registrations.size() > kStreamMaxParts) stream_panic("too many parts");
  Stream s;
  s.shared = std::move(shared);
  s.instruments = std::move(instruments);
  s.initial = initial;
  for (StreamPartRegistration& reg : registrations) {
    if (!reg.instruments) break;
    const uint16_t index = static_cast<uint16_t>(s.parts.size());
    StreamPart& part = s.parts.emplace_back();
    reserve_committed(part.records, kStreamPartRecords);
    part.open.reserve(16);
    part.reader = std::move(reg.reader);
    for (uint32_t inst : *reg.instruments) {
      auto it = std::lower_bound(s.map.begin(), s.map.end(), inst,
                                 [](const StreamMapEntry& e, uint32_t i) { return e.instrument < i; });
      if (it != s.map.end() && it->instrument == inst)
        stream_panic("instrument " + instrument_id_debug(inst) + " is already in the stream");
      s.map.insert(it, StreamMapEntry{0, inst, index});
      add_once(s.instruments, inst);
    }
  }
  for (const StreamInitialState& st : initial) {
    if (StreamMapEntry* e = map_find(s.map, st.instrument)) e->position = st.position;
  }
  return s;
}

namespace {

// One record read from part p's ring at `position`: whether the part keeps it
// (it carries the record's instrument from before that position and the filter
// passes it) and whether it completes the batch (its instrument's batch ends and
// no other stays open).
struct Taken {
  bool keep;
  bool completes;
};
[[gnu::always_inline]] inline Taken part_take(Stream& s, size_t p, StreamPart& part, StreamRecord& rec,
                                              uint64_t position) {
  if (!part.started) {
    part.first_word1 = rec.word1;
    part.started = true;
  }
  const bool closes = (rec.flags & kStreamFlagEndOfBatch) != 0;
  if (!closes) {
    // Usually the only open instrument, or none yet.
    if (part.open.empty())
      part.open.push_back(rec.instrument);
    else if (part.open.size() != 1 || part.open[0] != rec.instrument)
      add_once(part.open, rec.instrument);
  } else if (!part.open.empty()) {
    auto it = std::find(part.open.begin(), part.open.end(), rec.instrument);
    if (it != part.open.end()) part.open.erase(it);
  }
  const StreamMapEntry* e = map_find(s.map, rec.instrument);
  const bool keep =
      e != nullptr && e->part == p && e->position < static_cast<int64_t>(position) && passes(s.filter, rec);
  return {keep, closes && part.open.empty()};
}

StreamPart& part_for_read(Stream& s, size_t p) {
  if (p >= s.parts.size()) stream_panic("stream part index out of range");
  StreamPart& part = s.parts[p];
  if (part.ready) {
    part.records.clear();
    part.ready = false;
  }
  return part;
}

}  // namespace

void stream_read_next(Stream& s, size_t p, StreamReadResult& result) {
  StreamPart& part = part_for_read(s, p);
  // Every read overwrites the whole record: one per thread saves zeroing it at each call,
  // which comes twice for every record when each event closes its own batch.
  thread_local StreamRecord rec;
  for (;;) {
    const uint64_t position = part.reader.position();
    const spsc::BroadcastRead got = part.reader.read_next(rec);
    if (got.status == spsc::BroadcastStatus::Empty) return;
    if (got.status == spsc::BroadcastStatus::Lapped) {
      // The count is of ring positions jumped over; the records of a batch the lap cut
      // were read already and are not counted again (the lost list names their instruments).
      part.records.clear();
      part.open.clear();
      part.started = false;
      part.ready = false;
      result.lost += got.skipped;
      if (!result.lost_instruments) result.lost_instruments.emplace();
      for (StreamMapEntry& e : s.map) {
        if (e.part != p) continue;
        e.position = -1;
        add_once(*result.lost_instruments, e.instrument);
      }
      continue;
    }
    const Taken t = part_take(s, p, part, rec, position);
    if (t.keep) part.records.push_back(rec);
    if (t.completes) break;
  }
  mark_last_records(part.records);
  part.ready = true;
}

size_t stream_take_records(Stream& s, size_t p, std::span<const StreamRecord> records, uint64_t first_position) {
  StreamPart& part = part_for_read(s, p);
  for (size_t k = 0; k < records.size(); ++k) {
    // Copied once, into the batch's list (room for it is committed), and taken
    // out again when the record is not kept.
    StreamRecord& rec = part.records.emplace_back(records[k]);
    const Taken t = part_take(s, p, part, rec, first_position + k);
    if (!t.keep) part.records.pop_back();
    if (t.completes) {
      mark_last_records(part.records);
      part.ready = true;
      return k + 1;
    }
  }
  return records.size();
}

StreamReaderBuffers stream_reader_buffers_new(uint32_t n_records, uint32_t m_entries) {
  StreamReaderBuffers b;
  b.records.reserve(n_records);
  if (m_entries != 0) b.entries.emplace().reserve(m_entries);
  b.entries2.reserve(m_entries);
  b.record_target = n_records;
  b.entry_target = m_entries;
  return b;
}

void stream_reader_prefault(StreamReaderBuffers& b) {
  const size_t t = b.record_target;
  if (b.records.capacity() < t) reserve_committed(b.records, t + t / 4);
  const size_t e = b.entry_target;
  if (e != 0) {
    if (!b.entries) b.entries.emplace();
    reserve_committed(*b.entries, e + e / 4);
    reserve_committed(b.entries2, e + e / 4);
  }
}

}  // namespace qx::core
