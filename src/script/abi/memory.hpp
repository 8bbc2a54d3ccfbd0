#pragma once
// Fixed addresses of module memory that the runtime library reads and writes
// (absolute byte addresses in the module's single memory).
#include <cstddef>
#include <cstdint>

namespace qx::script::abi {

inline constexpr std::uint32_t kSymbolAddress = 4992;  // 32 bytes, zero-padded instrument symbol
inline constexpr std::uint32_t kSymbolCap = 32;
inline constexpr std::uint32_t kOutCountAddress = 0x3000;  // u32 records written in this update
inline constexpr std::uint32_t kTextUsedAddress = 0x3004;  // u32 text bytes used in this update
inline constexpr std::uint32_t kOverflowAddress = 0x3008;  // u32, 1 once a record or text did not fit
inline constexpr std::uint32_t kRecordsAddress = 0x3010;   // the output records
inline constexpr std::uint32_t kRecordSize = 32;
inline constexpr std::uint32_t kOutCap = 4096;          // records per update
inline constexpr std::uint32_t kTextAddress = 0x24000;  // the text area
inline constexpr std::uint32_t kTextCap = 65536;
inline constexpr std::uint32_t kConstTextAddress = 0x45000;  // "na-inftruefalse"
inline constexpr std::uint32_t kScratchAddress = 0x45040;    // fixed-width texts and digits

// One output record as the host reads it.
struct OutRecord {
  std::uint32_t code;  // record type in the low 16 bits, item number in the high 16
  std::uint32_t second;
  double value1;  // infinities and NaNs arrive as the canonical quiet NaN
  double value2;
  std::uint32_t text_offset;  // within the text area
  std::uint32_t text_length;
};
static_assert(sizeof(OutRecord) == kRecordSize);
static_assert(offsetof(OutRecord, value1) == 8 && offsetof(OutRecord, value2) == 16);
static_assert(offsetof(OutRecord, text_offset) == 24 && offsetof(OutRecord, text_length) == 28);
static_assert(kRecordsAddress + kOutCap * kRecordSize <= kTextAddress);

}  // namespace qx::script::abi
