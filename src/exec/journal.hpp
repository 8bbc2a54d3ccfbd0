#pragma once
// A live account's order journal: one text line per entry for the live
// trading window, and one hash-chained 256-byte record per entry in the
// account's journal file. A record that cannot be written is kept and written
// again, in order, and the failure is reported: nothing is lost unseen.
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "exec/report.hpp"
#include "oms/live/route.hpp"
#include "oms/types.hpp"

namespace qx::exec {

using JournalRecordBytes = std::array<uint8_t, 256>;
using Hash32 = std::array<uint8_t, 32>;

struct JournalError {
  std::string text;
};

// An open journal file; the chain head is the hash of the last record.
struct JournalWriter {
  int fd = -1;
  Hash32 last_hash{};
  uint64_t last_index = 0;
  uint64_t unflushed = 0;
  // Where each successful flush records how far the journal reached (empty:
  // nowhere), and the journal's own file name as the head names it.
  std::string head_path;
  std::string file_name;
  // What opening had to mend (a record cut short by a crash); empty when nothing.
  std::string repaired;
  JournalWriter() = default;
  JournalWriter(JournalWriter&& o) noexcept;
  JournalWriter& operator=(JournalWriter&& o) noexcept;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;
  ~JournalWriter();
};

// Beside a journal: the bytes of torn records cut off its end, oldest first.
inline constexpr const char* kTornSuffix = ".torn";

// Builds a record: kind, sub-code and flag, time, reference and payload, its
// chain hash over the previous hash and the record's first 224 bytes.
JournalRecordBytes journal_build(const Hash32& previous, uint8_t kind, uint8_t sub_code, uint8_t flag, int64_t time_ns,
                                 uint64_t reference, std::span<const uint8_t> payload);
// Opens or creates a journal; an existing one must verify, a new one starts
// with a genesis record. A record cut short at the end (a crash during a
// write) is cut off first and said in `repaired`. With `head_path`, every
// successful flush also records the journal's length and last hash there.
std::expected<JournalWriter, JournalError> journal_open(const std::string& path, const Hash32& seed,
                                                        const std::string& head_path = {});
// Writes one record; on failure the writer is unchanged.
std::expected<void, JournalError> live_journal_append(JournalWriter& w, uint8_t kind, uint8_t sub_code, uint8_t flag,
                                                      int64_t time_ns, uint64_t reference,
                                                      std::span<const uint8_t> payload);
std::expected<void, JournalError> journal_flush(JournalWriter& w);
// The last index and hash of a journal whose chain holds.
std::expected<std::pair<uint64_t, Hash32>, JournalError> journal_verify_chain(const std::string& path);

// One record as read back, decoded beside its bytes.
struct JournalRecordRead {
  JournalRecordBytes raw{};
  uint8_t kind = 0, sub_code = 0;
  bool flag = false;
  int64_t time_ns = 0;
  uint64_t reference = 0;
  std::span<const uint8_t> payload() const { return {raw.data() + 32, 192}; }
  Hash32 hash() const;
};
// A file that ends inside a record is refused, unless `torn` is given: then
// the whole records are returned and `*torn` says whether bytes were left over.
std::expected<std::vector<JournalRecordRead>, JournalError> journal_read_records(const std::string& path,
                                                                                 bool* torn = nullptr);

// How far a journal had reached at its last flush: a journal found shorter
// than its head, or with another hash there, was cut or rewritten.
struct JournalHead {
  std::string file;  // the journal's file name within its folder
  uint64_t records = 0;
  Hash32 last_hash{};
};
std::expected<void, JournalError> journal_head_write(const std::string& head_path, const JournalHead& head);
// Replaces a small file whole (temporary name, flushed, renamed, folder synced).
std::expected<void, JournalError> journal_replace_file(const std::string& path, std::span<const uint8_t> bytes);
// None when there is no head file; an error when it cannot be read or is
// damaged: its mark, a count of no records, a name that is no plain file name
// (or, with `expected_name`, not that one), or a byte after the name that is
// not zero.
std::expected<std::optional<JournalHead>, JournalError> journal_head_read(const std::string& head_path,
                                                                          std::string_view expected_name = {});

// One entry of the journal outbox.
enum : uint8_t { kEntryCommand = 0, kEntryReport = 1, kEntryRefusal = 2, kEntryControl = 3 };
struct LiveJournalEntry {
  uint8_t tag = kEntryCommand;
  uint8_t sub_code = 0;  // commands: the journal mode
  oms::live::RouteCommand command;
  ExecReport report;
  uint8_t reason = 0;       // refusals: the reason's value
  uint32_t instrument = 0;  // refusals: the instrument the refused message names (0: none)
  uint8_t detail[16] = {};  // refusals: the limit and the attempted value
  uint16_t control = 0;     // control events: the sub-kind
  int64_t time_ns = 0;
  int64_t value = 0;
};

// Control events.
enum : uint16_t {
  kControlEnabled = 1,
  kControlArmed = 2,
  kControlLimits = 3,
  kControlLiveLimits = 4,
  kControlKill = 5,
  kControlUnkill = 6,
  kControlReconcile = 7,
};

std::string_view control_label(uint16_t sub_kind);
std::string_view command_label(uint8_t kind);
// The entry as the order journal shows it, without the time.
std::string journal_text(const LiveJournalEntry& e);
// "HH:MM:SS.mmm  " (UTC) and the text.
std::string journal_line(const LiveJournalEntry& e, int64_t wall_ns);
// A line of the order journal that is not an entry: the same time, then `text`.
std::string journal_note_line(std::string_view text, int64_t wall_ns);

// The record an entry becomes: kind, sub-code, flag, reference and payload.
struct JournalRecordFields {
  uint8_t kind = 0, sub_code = 0, flag = 0;
  uint64_t reference = 0;
  std::vector<uint8_t> payload;
};
JournalRecordFields journal_record_of(const LiveJournalEntry& e);

// The order journal of one account: the window's last 400 lines and the
// file's records, with the records that could not be written yet.
struct OrderJournal {
  std::deque<std::string> lines;
  uint64_t lines_total = 0;  // every line ever written
  std::optional<JournalWriter> file;
  std::deque<std::pair<JournalRecordFields, int64_t>> unwritten;  // (record, time), oldest first
  uint64_t write_failures = 0;
  uint64_t flush_failures = 0;
  std::string last_error;
};
inline constexpr size_t kJournalLinesKept = 400;

// Writes a batch at one wall-clock time. False when some record is still
// waiting for the file (it is retried first next time).
bool journal_write_batch(OrderJournal& j, std::span<const LiveJournalEntry> entries, int64_t wall_ns);

}  // namespace qx::exec
