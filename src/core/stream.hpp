#pragma once
// Streams: the record-by-record counterpart of a view. Consumers that must see
// every engine output record of their instruments (strategies, the tester,
// the engine's own stream readers) follow one or more shard `BroadcastRing`s
// of 120-byte `StreamRecord`s. Each read of a part returns one complete batch,
// filtered by the consumer's settings, with the last record of each
// instrument in the batch marked (flags bit 0). A reader that the writer laps
// loses records; the loss is counted and its instruments are listed, never
// silent. A stream belongs to one consumer thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/instrument.hpp"
#include "spsc/broadcast.hpp"

namespace qx::core {

// The payload of one broadcast slot. Field meanings beyond those the stream
// reads belong to the engine.
struct StreamRecord {
  int64_t time = 0;             // 0: event time, ns
  int64_t word1 = 0;            // 8: remembered from the first record a part reads
  int64_t period_start = 0;     // 16: rewritten by the period filter
  int64_t word3 = 0;            // 24
  int64_t ref_time = 0;         // 32: compared by the period filter, ns
  int64_t words[7] = {};        // 40..95: words 5 to 11
  int32_t word_a = 0;           // 96
  int32_t word_b = 0;           // 100
  InstrumentId instrument = 0;  // 104
  uint8_t kind = 0;             // 108: 1 to 17
  uint8_t side = 0;             // 109
  uint8_t flags = 0;            // 110: bit 0 ends the instrument's batch
  uint8_t aux = 0;              // 111
  uint16_t sub_key = 0;         // 112: compared by the sub-key filter
  uint8_t venue = 0;            // 114
  uint8_t aux2 = 0;             // 115
  int32_t status = 0;           // 116
};
static_assert(sizeof(StreamRecord) == 120);
static_assert(alignof(StreamRecord) == 8);
static_assert(offsetof(StreamRecord, word1) == 8);
static_assert(offsetof(StreamRecord, period_start) == 16);
static_assert(offsetof(StreamRecord, ref_time) == 32);
static_assert(offsetof(StreamRecord, words) == 40);
static_assert(offsetof(StreamRecord, instrument) == 104);
static_assert(offsetof(StreamRecord, kind) == 108);
static_assert(offsetof(StreamRecord, flags) == 110);
static_assert(offsetof(StreamRecord, sub_key) == 112);
static_assert(offsetof(StreamRecord, status) == 116);

inline constexpr uint8_t kStreamFlagEndOfBatch = 1;
inline constexpr size_t kStreamPartRecords = 4096;  // staging room per part
inline constexpr size_t kStreamMaxParts = 65'534;

using StreamReader = spsc::BroadcastReader<StreamRecord>;

// One followed ring: its reader (at its start position) and the instruments
// it carries. A registration without an instrument list ends the list.
struct StreamPartRegistration {
  StreamReader reader;
  std::optional<std::vector<InstrumentId>> instruments;
};

// Where an instrument's records are already covered: records at this ring
// position or before are skipped (-1 takes everything).
struct StreamInitialState {
  InstrumentId instrument = 0;
  int64_t position = -1;
};

// One part: the batch being read from one ring.
struct StreamPart {
  std::vector<StreamRecord> records;  // the current batch, 4096 reserved and committed
  std::vector<InstrumentId> open;     // instruments whose batch is still open
  StreamReader reader;
  int64_t first_word1 = 0;  // word 1 of the first record read since creation or the last lap
  bool started = false;
  bool ready = false;  // `records` holds a complete batch
};

// One instrument of the stream, sorted by instrument.
struct StreamMapEntry {
  int64_t position = 0;  // covered up to here; -1 = take everything
  InstrumentId instrument = 0;
  uint16_t part = 0;
};

// The consumer's filter settings.
struct StreamFilter {
  uint8_t kind1 = 0;         // keep kind 1
  uint8_t level = 0;         // 0..2: kind 2 when nonzero, kinds 3 and 4 only when 2
  uint32_t period_ms = 0;    // period filter of kind 5 (0 drops kind 5)
  int16_t sub_key_mode = 0;  // 0 drops 9..17; 1 keeps 9..15 on equal sub-key; else keeps them
  int16_t sub_key = 0;
};

struct Stream {
  std::vector<InstrumentId> instruments;
  std::vector<StreamInitialState> initial;
  std::vector<StreamPart> parts;
  std::vector<StreamMapEntry> map;
  std::shared_ptr<void> shared;
  StreamFilter filter;
};

// What reads lost: instruments (each once) and the number of records lost:
// those the writer overwrote, and those of an unfinished batch a lap cut off.
struct StreamReadResult {
  std::optional<std::vector<InstrumentId>> lost_instruments;  // created on first use
  uint64_t lost = 0;
};

// Builds a stream over its part registrations. More than 65,534 parts ends
// the program with "too many parts"; an instrument in two parts with
// "instrument InstrumentId(n) is already in the stream".
Stream stream_new(std::shared_ptr<void> shared, std::vector<InstrumentId> instruments,
                  std::vector<StreamPartRegistration> registrations, std::vector<StreamInitialState> initial);

// Reads the next complete batch of part `part` into its record list and marks
// it ready; returns with the batch still open when the ring has nothing more.
// A ready batch is dropped at the start of the next call.
void stream_read_next(Stream& stream, size_t part, StreamReadResult& result);

// The same over records handed over directly instead of read from the part's
// ring (the records the ring would hold from `first_position` on, in order):
// takes them up to and including the one that completes a batch, which is then
// ready, and returns how many it took; all of them when none completes one.
size_t stream_take_records(Stream& stream, size_t part, std::span<const StreamRecord> records, uint64_t first_position);

// A consumer's 128-byte record and 24-byte entry, laid out by the consumer.
struct StreamConsumerRecord {
  uint64_t words[16] = {};
};
struct StreamConsumerEntry {
  uint64_t words[3] = {};
};

// A consumer's buffers, grown ahead by a quarter and committed before use.
struct StreamReaderBuffers {
  std::vector<StreamConsumerRecord> records;
  std::optional<std::vector<StreamConsumerEntry>> entries;  // absent when no entries were asked for
  std::vector<StreamConsumerEntry> entries2;
  uint64_t counter_a = 1;
  uint64_t counter_b = 1;
  int64_t duration_ns = 1'000'000;
  uint8_t byte_a = 127;
  uint8_t byte_b = 2;
  uint8_t byte_c = 8;
  uint32_t record_target = 0;
  uint32_t entry_target = 0;
};

StreamReaderBuffers stream_reader_buffers_new(uint32_t n_records, uint32_t m_entries);
void stream_reader_prefault(StreamReaderBuffers& buffers);

}  // namespace qx::core
