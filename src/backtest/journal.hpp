#pragma once
// The run journal: a log of fixed 64-byte records and a table of interned
// texts, written by the run's thread and read by any thread without locks.
// Both live in pages that never move; a reader copies a record or a text and
// keeps it only when the store's generation did not change meanwhile. A
// rewind replays the run from its start: records already stored are only
// compared (differences are counted as mismatches), later ones extend the log.
//
// Record layout (little-endian):
//   0  i64 time_ns   data time when written
//   8  u64 seq       index in the journal
//   16 i64 order_id
//   24 i64 price     or the kind's value (equity, mark value)
//   32 i64 aux       second value of the kind; 0 when none
//   40 i64 qty
//   48 u32 text_id   0: no text
//   52 u32 instrument
//   56 u8  kind
//   57 u8  side      0 none, 1 buy/long, 2 sell/short
//   58 u8  role      order role (1 entry ... 6 flatten) or sub-kind
//   59 u8  flags     bit 0 the mark's own flag, bit 1 removed, bit 2 warm-up
//   60 u32 reserved  0
// Texts: ids from 1; each entry points at a u32 length followed by that many
// UTF-8 bytes in a chunk of at least 64 KiB; id 0 is no text.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx::backtest {

struct JournalRecord {
  int64_t time_ns = 0;
  uint64_t seq = 0;
  int64_t order_id = 0;
  int64_t price = 0;
  int64_t aux = 0;
  int64_t qty = 0;
  uint32_t text_id = 0;
  uint32_t instrument = 0;
  uint8_t kind = 0;
  uint8_t side = 0;
  uint8_t role = 0;
  uint8_t flags = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(JournalRecord) == 64);
static_assert(offsetof(JournalRecord, seq) == 8);
static_assert(offsetof(JournalRecord, text_id) == 48);
static_assert(offsetof(JournalRecord, kind) == 56);
static_assert(offsetof(JournalRecord, flags) == 59);

inline constexpr uint64_t kJournalPage = 4096;
inline constexpr uint64_t kJournalMaxRecords = 0x1000000;  // seq 0 to 0xFFFFFF
inline constexpr uint32_t kJournalMaxTextId = 0xFFFFFF;
inline constexpr uint8_t kJournalMilestone = 15;

// A text's entry: its bytes in a chunk, after their 32-bit length. Bytes and
// length never change once written, so one pointer load gives both.
struct JournalText {
  std::atomic<const char*> ptr{nullptr};
};

// Shared by the writer and its readers.
struct JournalStore {
  JournalStore();
  std::unique_ptr<std::atomic<JournalRecord*>[]> record_pages;  // kJournalMaxRecords / kJournalPage slots
  std::unique_ptr<std::atomic<JournalText*>[]> text_pages;
  std::atomic<uint64_t> record_count{0};
  std::atomic<uint64_t> text_count{1};  // ids below this may be read; id 0 is no text
  std::atomic<uint64_t> generation{0};

  std::mutex slow;  // free pages and text chunks: the writer's slow path only
  std::vector<JournalRecord*> free_record_pages;
  std::vector<JournalText*> free_text_pages;
  std::vector<std::unique_ptr<char[]>> chunks;
  std::vector<std::unique_ptr<JournalRecord[]>> owned_record_pages;
  std::vector<std::unique_ptr<JournalText[]>> owned_text_pages;
};

// The writer's half, owned by the run's thread.
struct RunJournal {
  std::shared_ptr<JournalStore> store = std::make_shared<JournalStore>();
  uint64_t next_seq = 0;
  uint64_t mismatches = 0;
  uint64_t dropped = 0;
  uint32_t next_text_id = 1;
  char* chunk = nullptr;
  size_t chunk_used = 0;
  size_t chunk_size = 0;
  std::unordered_map<uint64_t, std::vector<uint32_t>> text_index;
};

// Stores (or, after a rewind, compares) the record with the next seq.
void journal_append(RunJournal& j, JournalRecord record);
// The id of a text, added when new; 0 for "" or when the table is full.
uint32_t journal_intern(RunJournal& j, std::string_view text);
// Prepares a replay from the start of the run that keeps the first `keep` records.
void journal_rewind(RunJournal& j, uint64_t keep);

// Readers (any thread).
std::optional<JournalRecord> journal_read_record(const JournalStore& s, uint64_t index);
std::optional<std::string> journal_read_text(const JournalStore& s, uint32_t id);

}  // namespace qx::backtest
