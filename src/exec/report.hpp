#pragma once
// Execution reports: everything the broker side tells the live side arrives as
// one fixed 128-byte record, in memory and in every ring slot that carries it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx::exec {

// Execution report kinds (wire values). 0, or a value above 26, is no kind:
// every reader skips such a record.
enum class ExecReportKind : uint8_t {
  None = 0,
  PendingNew = 1,
  New = 2,
  PartialFill = 3,
  Fill = 4,
  PendingCancel = 5,
  Canceled = 6,
  PendingReplace = 7,
  Replaced = 8,
  Rejected = 9,
  CancelRejected = 10,
  ReplaceRejected = 11,
  Expired = 12,
  Triggered = 13,
  Restated = 14,
  TradeBust = 15,
  TradeCorrect = 16,
  StatusUnknown = 17,
  OrderSnapshot = 18,
  FillSnapshot = 19,
  PositionSnapshot = 20,
  SnapshotBegin = 21,
  SnapshotEnd = 22,
  VenueState = 23,
  LocalReject = 24,
  KillDone = 25,
  Alert = 26,
};
inline constexpr uint8_t kExecReportKindMax = 26;

// One execution report (little-endian).
struct ExecReport {
  uint64_t venue_key[2] = {0, 0};  // the key the broker knows the order by; zero = none
  int64_t event_ns = 0;            // the broker's time of the event; 0 = not given
  int64_t ref_ns = 0;              // busts and corrections: time of the fill they refer to
  int64_t local_ns = 0;            // local wall-clock time of a report made on this side
  int64_t venue_order_id = 0;      // the broker's order number; 0 = none
  int64_t fill_id = 0;             // the broker's execution id of a fill
  int64_t price = 0;
  int64_t qty = 0;
  int64_t cum_qty = -1;  // -1 = not given
  int64_t leaves_qty = -1;
  int64_t fee = 0;
  uint64_t order_id = 0;  // the client order id the command carried
  uint32_t instrument = 0;
  uint32_t aux = 0;  // carried unchanged
  uint16_t account = 0;
  uint16_t session = 0;
  uint16_t code = 0;
  ExecReportKind kind = ExecReportKind::None;
  uint8_t side = 0;       // 1 buy, 2 sell
  uint8_t liquidity = 0;  // the simulated broker's fills: 1 maker, 2 taker; 0 otherwise
  uint8_t flags = 0;
  uint8_t leg = 0;  // 0 none, 1 stop leg, 2 target leg
  uint8_t reserved0 = 0;
  uint16_t ext16 = 0;  // the command's bytes 112-113, echoed back
  uint16_t reserved1 = 0;
};
static_assert(sizeof(ExecReport) == 128 && alignof(ExecReport) == 8);
static_assert(offsetof(ExecReport, event_ns) == 16 && offsetof(ExecReport, ref_ns) == 24);
static_assert(offsetof(ExecReport, local_ns) == 32 && offsetof(ExecReport, venue_order_id) == 40);
static_assert(offsetof(ExecReport, fill_id) == 48 && offsetof(ExecReport, price) == 56);
static_assert(offsetof(ExecReport, qty) == 64 && offsetof(ExecReport, cum_qty) == 72);
static_assert(offsetof(ExecReport, leaves_qty) == 80 && offsetof(ExecReport, fee) == 88);
static_assert(offsetof(ExecReport, order_id) == 96 && offsetof(ExecReport, instrument) == 104);
static_assert(offsetof(ExecReport, aux) == 108 && offsetof(ExecReport, account) == 112);
static_assert(offsetof(ExecReport, session) == 114 && offsetof(ExecReport, code) == 116);
static_assert(offsetof(ExecReport, kind) == 118 && offsetof(ExecReport, side) == 119);
static_assert(offsetof(ExecReport, flags) == 121 && offsetof(ExecReport, leg) == 122);
static_assert(offsetof(ExecReport, ext16) == 124);

// Report flag bits.
inline constexpr uint8_t kReportFlagForeign = 0x04;        // found at the broker, not placed by this session
inline constexpr uint8_t kReportFlagBrokerQtyWins = 0x10;  // the broker's quantity of the order wins over ours
inline constexpr uint8_t kReportFlagAuthoritative = 0x80;  // a position snapshot to take as it stands

// Codes of `VenueState` reports.
inline constexpr uint16_t kVenueDown = 0;
inline constexpr uint16_t kVenueRunning = 1;
inline constexpr uint16_t kVenueSyncing = 3;
inline constexpr uint16_t kVenueReady = 4;
inline constexpr uint16_t kVenueKilled = 7;
// Codes of reports made on this side.
inline constexpr uint16_t kKillDoneTimedOut = 4;
inline constexpr uint16_t kLocalRejectNoBudget = 1;
inline constexpr uint16_t kLocalRejectKilled = 2;
inline constexpr uint16_t kLocalRejectNotReady = 3;
inline constexpr uint16_t kLocalRejectBehind = 9;
inline constexpr uint16_t kLocalRejectMirror = 107;
inline constexpr uint16_t kUnknownNewOrChange = 5;
inline constexpr uint16_t kUnknownCancel = 6;
inline constexpr uint16_t kRejectedAbsent = 7;
inline constexpr uint16_t kRefusedClosed = 105;
inline constexpr uint16_t kRefusedUnknownId = 106;  // no sign of life from the broker
inline constexpr uint16_t kCancelSentAgain = 115;

// Alert codes of `Alert` reports.
enum : uint16_t {
  kAlertUnprotected = 1,
  kAlertCloseOutLeft = 2,
  kAlertProtectionOffline = 3,
  kAlertKillUnconfirmed = 4,
  kAlertBehind = 5,
  kAlertWrongEcho = 6,
  kAlertStalePrices = 7,
  kAlertUnknownState = 8,
  kAlertCloseOutStops = 9,
  kAlertOverfilled = 10,
  kAlertPositionReplaced = 11,
  kAlertFillBusted = 11,  // raised by the live side when the broker takes a fill back
};

// The live trading window's text of an alert code ("Alert" for codes it does not know).
std::string_view alert_text(uint16_t code);

inline constexpr bool report_kind_valid(ExecReportKind k) {
  const auto v = static_cast<uint8_t>(k);
  return v >= 1 && v <= kExecReportKindMax;
}
// Fills: PartialFill, Fill, FillSnapshot.
inline constexpr bool report_is_fill(ExecReportKind k) {
  return k == ExecReportKind::PartialFill || k == ExecReportKind::Fill || k == ExecReportKind::FillSnapshot;
}
// Kinds that may make an unknown order known.
inline constexpr bool report_bears_order(ExecReportKind k) {
  return k == ExecReportKind::New || report_is_fill(k) || k == ExecReportKind::OrderSnapshot;
}
// Kinds that end an order (a fill reaching the order's quantity ends it too).
inline constexpr bool report_is_terminal(ExecReportKind k) {
  return k == ExecReportKind::Fill || k == ExecReportKind::Canceled || k == ExecReportKind::Rejected ||
         k == ExecReportKind::Expired;
}

// A report made on this side: all fields zero but the unknown quantities.
inline ExecReport exec_report_local(ExecReportKind kind, uint16_t session, uint16_t account, uint16_t code) {
  ExecReport r;
  r.kind = kind;
  r.session = session;
  r.account = account;
  r.code = code;
  return r;
}

}  // namespace qx::exec
