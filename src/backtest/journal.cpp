/*
 * Implements the journal's single writer and its lock-free readers. The writer fills a page slot,
 * then the entry, and raises the count last, so a reader that sees an index below the count also
 * finds its data. After journal_rewind the sequence restarts at 0 while the count stays at the
 * kept length, which makes journal_append compare until it catches up and then store again.
 * Readers bracket each copy with two loads of the generation and drop it if a rewind came between.
 */
#include "backtest/journal.hpp"

#include <cstring>

#include "backtest/text.hpp"
#include "core/hash.hpp"

namespace qx::backtest {

namespace {

// Both tables come to 4,096 slots of 4,096 entries, allocated up front so that the slot arrays
// never move under a reader.
constexpr uint64_t kRecordSlots = kJournalMaxRecords / kJournalPage;
constexpr uint64_t kTextSlots = (uint64_t(kJournalMaxTextId) + 1) / kJournalPage;
constexpr size_t kChunk = 65'536;
constexpr size_t kRefill = 16;

// Records are copied word by word with relaxed atomic accesses: a reader may
// copy a record while a replay writes it, and then drops the copy by the
// generation; no access is a data race.
void store_record(JournalRecord* dst, const JournalRecord& r) {
  uint64_t w[8];
  std::memcpy(w, &r, sizeof w);
  auto* d = reinterpret_cast<uint64_t*>(dst);
  for (int i = 0; i < 8; i++) __atomic_store_n(&d[i], w[i], __ATOMIC_RELAXED);
}
JournalRecord load_record(const JournalRecord* src) {
  uint64_t w[8];
  const auto* s = reinterpret_cast<const uint64_t*>(src);
  for (int i = 0; i < 8; i++) w[i] = __atomic_load_n(&s[i], __ATOMIC_RELAXED);
  JournalRecord r;
  std::memcpy(&r, w, sizeof r);
  return r;
}

// Hands out a zeroed page, refilling the stack with up to 16 at a time. The owned list keeps each
// page alive as long as the store; the stack holds plain pointers. Null is returned only when not
// even one page could be allocated.
template <class T>
T* take_page(JournalStore& s, std::vector<T*>& stack, std::vector<std::unique_ptr<T[]>>& owned) {
  std::lock_guard lock(s.slow);
  if (stack.empty()) {
    for (size_t k = 0; k < kRefill; k++) {
      std::unique_ptr<T[]> page(new (std::nothrow) T[kJournalPage]());
      if (!page) break;
      stack.push_back(page.get());
      owned.push_back(std::move(page));
    }
    if (stack.empty()) return nullptr;
  }
  T* page = stack.back();
  stack.pop_back();
  return page;
}

}  // namespace

JournalStore::JournalStore()
    : record_pages(new std::atomic<JournalRecord*>[kRecordSlots]),
      text_pages(new std::atomic<JournalText*>[kTextSlots]) {
  for (uint64_t i = 0; i < kRecordSlots; i++) record_pages[i].store(nullptr, std::memory_order_relaxed);
  for (uint64_t i = 0; i < kTextSlots; i++) text_pages[i].store(nullptr, std::memory_order_relaxed);
}

void journal_append(RunJournal& j, JournalRecord r) {
  JournalStore& s = *j.store;
  r.seq = j.next_seq;
  const uint64_t seq = j.next_seq;
  if (seq < s.record_count.load(std::memory_order_relaxed)) {
    // A replay after a rewind: compare, never change what readers may be reading.
    const JournalRecord* page = s.record_pages[seq / kJournalPage].load(std::memory_order_acquire);
    if (!page) {
      j.mismatches++;
    } else {
      const JournalRecord stored = load_record(&page[seq % kJournalPage]);
      // The fields fill all 64 bytes without padding, so a bytewise comparison sees only real
      // values. seq was set above and cannot differ by itself.
      if (std::memcmp(&stored, &r, sizeof r) != 0) j.mismatches++;
    }
    j.next_seq++;
    return;
  }
  if (seq >= kJournalMaxRecords) {
    // next_seq stays put when a record is dropped, so the stored sequence has no gaps.
    j.dropped++;
    return;
  }
  std::atomic<JournalRecord*>& slot = s.record_pages[seq / kJournalPage];
  JournalRecord* page = slot.load(std::memory_order_relaxed);
  if (!page) {
    page = take_page(s, s.free_record_pages, s.owned_record_pages);
    if (!page) {
      j.dropped++;
      return;
    }
    slot.store(page, std::memory_order_release);
  }
  store_record(&page[seq % kJournalPage], r);
  j.next_seq++;
  s.record_count.store(j.next_seq, std::memory_order_release);
}

uint32_t journal_intern(RunJournal& j, std::string_view text) {
  if (text.empty()) return 0;
  JournalStore& s = *j.store;
  const uint64_t h = core::hash64_seeded(text, 0);
  // Different texts may share a hash, so each candidate id is read back and compared before it is
  // reused.
  auto it = j.text_index.find(h);
  if (it != j.text_index.end())
    for (uint32_t id : it->second)
      if (auto known = journal_read_text(s, id); known && *known == text) return id;
  if (j.next_text_id > kJournalMaxTextId) return 0;
  const size_t need = sizeof(uint32_t) + text.size();
  if (!j.chunk || j.chunk_size - j.chunk_used < need) {
    // A text never spans chunks: one of 70,000 bytes gets its own chunk of 70,004, and the unused
    // tail of the previous chunk is left behind.
    const size_t size = std::max(kChunk, need);
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[size]());
    if (!chunk) return 0;
    j.chunk = chunk.get();
    j.chunk_used = 0;
    j.chunk_size = size;
    std::lock_guard lock(s.slow);
    s.chunks.push_back(std::move(chunk));
  }
  const uint32_t id = j.next_text_id;
  std::atomic<JournalText*>& slot = s.text_pages[id / kJournalPage];
  JournalText* page = slot.load(std::memory_order_relaxed);
  if (!page) {
    page = take_page(s, s.free_text_pages, s.owned_text_pages);
    if (!page) return 0;
    slot.store(page, std::memory_order_release);
  }
  char* at = j.chunk + j.chunk_used;
  const uint32_t len = uint32_t(text.size());
  std::memcpy(at, &len, sizeof len);
  std::memcpy(at + sizeof len, text.data(), text.size());
  j.chunk_used += need;
  // Published only after length and bytes are written, so a reader that loads the pointer can
  // follow it at once.
  page[id % kJournalPage].ptr.store(at, std::memory_order_release);
  j.next_text_id++;
  s.text_count.store(j.next_text_id, std::memory_order_release);
  j.text_index[h].push_back(id);
  return id;
}

void journal_rewind(RunJournal& j, uint64_t keep) {
  JournalStore& s = *j.store;
  keep = std::min(keep, s.record_count.load(std::memory_order_relaxed));
  uint32_t largest = 0;
  // Ids up to the largest one used by a kept record survive: kept ids 3, 0 and 5 make 6 the next
  // id, and text 4 stays readable too.
  for (uint64_t i = 0; i < keep; i++) {
    const JournalRecord* page = s.record_pages[i / kJournalPage].load(std::memory_order_relaxed);
    if (page) largest = std::max(largest, load_record(&page[i % kJournalPage]).text_id);
  }
  j.next_text_id = largest + 1;
  // The counts shrink before the generation moves: a reader that sees the new
  // generation also sees the new counts, and one that copied under the old
  // counts finds the generation changed when it checks again.
  s.record_count.store(keep, std::memory_order_release);
  s.text_count.store(j.next_text_id, std::memory_order_release);
  s.generation.fetch_add(1, std::memory_order_acq_rel);
  j.next_seq = 0;
  // The index is rebuilt from the surviving texts so that the replay gets the same ids again; new
  // ids would make equal records count as mismatches.
  j.text_index.clear();
  for (uint32_t id = 1; id < j.next_text_id; id++)
    if (auto t = journal_read_text(s, id)) j.text_index[core::hash64_seeded(*t, 0)].push_back(id);
}

std::optional<JournalRecord> journal_read_record(const JournalStore& s, uint64_t index) {
  const uint64_t before = s.generation.load(std::memory_order_acquire);
  if (index >= s.record_count.load(std::memory_order_acquire) || index >= kJournalMaxRecords) return std::nullopt;
  const JournalRecord* page = s.record_pages[index / kJournalPage].load(std::memory_order_acquire);
  if (!page) return std::nullopt;
  const JournalRecord r = load_record(&page[index % kJournalPage]);
  // Keeps the relaxed word loads of the copy ahead of the second generation load; otherwise a
  // record changed after a rewind could pass the check.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (s.generation.load(std::memory_order_acquire) != before) return std::nullopt;
  return r;
}

std::optional<std::string> journal_read_text(const JournalStore& s, uint32_t id) {
  const uint64_t before = s.generation.load(std::memory_order_acquire);
  if (id == 0 || id >= s.text_count.load(std::memory_order_acquire)) return std::nullopt;
  const JournalText* page = s.text_pages[id / kJournalPage].load(std::memory_order_acquire);
  if (!page) return std::nullopt;
  const char* p = page[id % kJournalPage].ptr.load(std::memory_order_acquire);
  if (!p) return std::nullopt;
  uint32_t n;
  std::memcpy(&n, p, sizeof n);
  std::string out(p + sizeof n, n);
  // The length and bytes behind a loaded pointer stay fixed, but a rewind may give the id to
  // another text, hence the second generation check.
  if (s.generation.load(std::memory_order_acquire) != before || !utf8_valid(out)) return std::nullopt;
  return out;
}

}  // namespace qx::backtest
