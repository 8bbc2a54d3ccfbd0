// The contract between a compiled script module and the host that runs it:
// the module's entry exports and imports, the fixed map of its linear memory
// (the manifest's `layout` object repeats it key by key), the status every
// entry returns, the sequence page the host fills for `seq`, and the state
// tokens the lowering uses before the memory plan is fixed.
//
// Addresses the runtime library also needs (out-buffer, text area, constant
// texts) live in memory.hpp; this header takes them from there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/abi/ctx.hpp"
#include "script/abi/memory.hpp"

namespace qx::script::abi {

// ABI major number (returned by `qx_abi_version`), the module kind (returned by
// `qx_kind`) and the host minor this side implements.
inline constexpr int32_t kAbiMajor = 2;
inline constexpr int32_t kModuleKind = 5;
inline constexpr uint32_t kHostMinor = 2;

// Memory: 64 KiB pages, at least 5 and at most 512 (32 MiB); never grown.
inline constexpr uint32_t kPageBytes = 65536;
inline constexpr uint32_t kMinPages = 5;
inline constexpr uint32_t kMaxPages = 512;

// Memory map. Bytes below the context record are unused.
inline constexpr uint32_t kCtxAddress = 0x1000;  // context record, written before every call
inline constexpr uint32_t kCtxBytes = 4096;
inline constexpr uint32_t kInputsAddress = 0x2000;  // input i: F64 at kInputsAddress + 8 i
inline constexpr uint32_t kInputsBytes = 512;
inline constexpr uint32_t kMaxInputs = kInputsBytes / 8;
inline constexpr uint32_t kEventAddress = 0x2400;  // event record (slots: events.hpp)
inline constexpr uint32_t kEventBytes = 256;
inline constexpr uint32_t kOutAddress = kOutCountAddress;  // out-buffer header, then slots
inline constexpr uint32_t kOutHeaderBytes = kRecordsAddress - kOutCountAddress;
inline constexpr uint32_t kOutReservedAddress = 0x300C;
inline constexpr uint32_t kSeqAddress = 0x34000;             // sequence page
inline constexpr uint32_t kSeqCap = 1024;                    // items per page
inline constexpr uint32_t kSeqItemBytes = 64;                // 8 F64 fields per item
inline constexpr uint32_t kHeapAddress = kConstTextAddress;  // first byte the module owns
inline constexpr uint32_t kKernelOutAddress = 0x45080;       // kernel output j at + 8 (j - 1)
inline constexpr uint32_t kStaticDataAddress = 0x450C0;      // text literals; manifest memory.heap
inline constexpr std::string_view kConstTexts = "na-inftruefalse";

static_assert(kInputsAddress == kCtxAddress + kCtxBytes);
static_assert(kEventAddress == kInputsAddress + 0x400);
static_assert(kOutHeaderBytes == 16 && kOutReservedAddress + 4 == kRecordsAddress);
static_assert(kCtxAddress + ctx::kRecordBytes <= kInputsAddress);
static_assert(kEventAddress + kEventBytes <= kOutAddress);
static_assert(kTextAddress + kTextCap == kSeqAddress);
static_assert(kSeqAddress + 16 + kSeqCap * kSeqItemBytes <= kHeapAddress);
static_assert(kConstTextAddress + kConstTexts.size() <= kScratchAddress);
static_assert(kScratchAddress < kKernelOutAddress && kKernelOutAddress < kStaticDataAddress);
static_assert(kHeapAddress < kMinPages * kPageBytes);

// The manifest's `layout` object: every key with its fixed value, in the order
// written. The host compares each key against this table.
struct LayoutEntry {
  std::string_view key;
  uint32_t value;
};
inline constexpr std::array<LayoutEntry, 10> kLayout = {{
    {"ctx", kCtxAddress},
    {"inputs", kInputsAddress},
    {"event", kEventAddress},
    {"out", kOutAddress},
    {"out_cap", kOutCap},
    {"text", kTextAddress},
    {"text_cap", kTextCap},
    {"seq", kSeqAddress},
    {"seq_cap", kSeqCap},
    {"heap", kHeapAddress},
}};

// Status returned by every entry function.
enum class Status : int32_t {
  Done = 0,
  Refused = -1,    // bar phase outside 1..3, or no handler/timer with that number
  Overflow = -2,   // the out-buffer or text area overflowed during the call
  LoopLimit = -3,  // a loop went past kLoopLimit rounds in one run
};
inline constexpr uint32_t kLoopLimit = 100000;

// Bar phases passed to `qx_on_bar`.
inline constexpr int32_t kPhaseForming = 1;
inline constexpr int32_t kPhaseClosing = 2;
inline constexpr int32_t kPhaseReplayClose = 3;

// Names crossing the module boundary.
inline constexpr std::string_view kImportModule = "qx";
inline constexpr std::string_view kImportAtPrice = "at_price";  // (i32 query, f64 price) -> f64
inline constexpr std::string_view kImportSeq = "seq";           // (i32 sequence, i32 cursor) -> i32
inline constexpr std::string_view kExportMemory = "memory";
inline constexpr std::string_view kExportLine = "qx_line";
inline constexpr std::string_view kExportAbiVersion = "qx_abi_version";  // () -> i32
inline constexpr std::string_view kExportKind = "qx_kind";               // () -> i32
inline constexpr std::string_view kExportInit = "qx_init";               // () -> i32
inline constexpr std::string_view kExportOnBar = "qx_on_bar";            // (i32 phase) -> i32
inline constexpr std::string_view kExportOnEvent = "qx_on_event";        // (i32 handler) -> i32
inline constexpr std::string_view kExportOnTimer = "qx_on_timer";        // (i32 timer) -> i32
inline constexpr std::string_view kMetaSection = "qx.meta";
inline constexpr std::string_view kLinesSection = "qx.lines";

// Fuel the host charges for its functions.
inline constexpr uint64_t kAtPriceFuel = 50;
inline constexpr uint64_t kSeqFuel = 200;
inline constexpr uint64_t kSeqItemFuel = 8;
inline constexpr uint32_t kMaxAtPriceCalls = 65536;
inline constexpr uint32_t kMaxSeqCalls = 256;

// Sequence page header, written by the host's `seq`. `more` is 1 while further
// items follow this page; `next` is cursor + count then, -1 on the last page
// (compiled code loops on `more` and never reads `next`).
struct SeqHeader {
  uint32_t count;
  uint32_t more;
  int32_t next;
  uint32_t reserved;
};
static_assert(sizeof(SeqHeader) == 16);
static_assert(offsetof(SeqHeader, more) == 4 && offsetof(SeqHeader, next) == 8);
inline constexpr uint32_t kSeqCountAddress = kSeqAddress + offsetof(SeqHeader, count);
inline constexpr uint32_t kSeqMoreAddress = kSeqAddress + offsetof(SeqHeader, more);
inline constexpr uint32_t kSeqNextAddress = kSeqAddress + offsetof(SeqHeader, next);
inline constexpr uint32_t kSeqItemsAddress = kSeqAddress + sizeof(SeqHeader);

// The header the host writes after delivering `count` items from `cursor`,
// `last` being true when the sequence ends with this page.
constexpr SeqHeader seq_header(uint32_t count, int32_t cursor, bool last) {
  return SeqHeader{count, last ? 0u : 1u, last ? -1 : int32_t(cursor + int32_t(count)), 0};
}
// 2,500 items take three pages; only the last one clears `more`.
static_assert(seq_header(kSeqCap, int32_t(kSeqCap), false).more == 1 &&
              seq_header(kSeqCap, int32_t(kSeqCap), false).next == 2 * int32_t(kSeqCap));
static_assert(seq_header(452, 2 * int32_t(kSeqCap), true).more == 0 && seq_header(452, 2048, true).next == -1);

// State tokens: addresses of script state before the layout is fixed. The top
// bit marks a token, bits 25..27 name the region and bits 0..24 hold the
// offset, so every offset of a 32 MiB region fits without reaching into the
// region bits.
enum class Region : uint8_t {
  BarState = 1,    // A: bar state, restored and committed per bar
  EventState = 2,  // B: state of event and every blocks
  SavedBar = 3,    // C: saved bar variables
  Rings = 4,       // D: history rings, kernel arrays, private sequence pages
};
inline constexpr uint32_t kTokenFlag = 0x80000000u;
inline constexpr uint32_t kTokenRegionShift = 25;
inline constexpr uint32_t kTokenRegionMask = 0x7u << kTokenRegionShift;
inline constexpr uint32_t kTokenOffsetMask = (1u << kTokenRegionShift) - 1;
static_assert(kMaxPages * kPageBytes - 1 <= kTokenOffsetMask);
static_assert((kTokenFlag & kTokenRegionMask) == 0 && (kTokenRegionMask & kTokenOffsetMask) == 0);

// The one way to build a token; the offset must lie below 32 MiB.
constexpr uint32_t region_token(Region r, uint32_t offset) {
  return kTokenFlag | (uint32_t(r) << kTokenRegionShift) | (offset & kTokenOffsetMask);
}
constexpr bool is_token(uint32_t a) {
  return (a & kTokenFlag) != 0;
}
constexpr Region token_region(uint32_t t) {
  return Region((t & kTokenRegionMask) >> kTokenRegionShift);
}
constexpr uint32_t token_offset(uint32_t t) {
  return t & kTokenOffsetMask;
}

static_assert(token_region(region_token(Region::Rings, kMaxPages* kPageBytes - 1)) == Region::Rings);
static_assert(token_offset(region_token(Region::Rings, 0x1000000)) == 0x1000000);
static_assert(region_token(Region::BarState, 0) == 0x82000000u);

}  // namespace qx::script::abi
