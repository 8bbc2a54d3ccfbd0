#pragma once
// Checks of a live account's journals across files, run when a session
// starts: the daily journals of an account must chain from one day into the
// next, and neither they nor the kill switch's control journal may have been
// cut back behind the head their last flush recorded. Every failed check is
// reported in words; none is passed over silently.
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exec/journal.hpp"

namespace qx::exec {

// The daily journal's file name for a wall-clock time: "2026-03-03.ojl" (UTC).
std::string journal_day_name(int64_t wall_ns);
// The head file beside the daily journals of one account folder, and beside a control journal.
inline constexpr const char* kDayHeadName = "days.head";
// Beside them: the earlier days the last check found sound, so that a start
// reads only the first and last record of each (file format in journal_check.cpp).
inline constexpr const char* kDayIndexName = "days.index";
std::string journal_control_head_path(const std::string& control_path);

struct DayJournalCheck {
  Hash32 seed{};                      // for today's file when it is new: the last hash of the newest earlier day
  std::vector<std::string> problems;  // every failed check, in the order found
  uint32_t days_read = 0;             // day files read whole (the others: first and last record only)
};
// Checks every daily journal of `folder` up to and including `today` (a day
// file name): each chain, each day's seed against the day before, and the
// head of the last flush. Later days are never looked at. An earlier day that
// the day index vouches for (same size and modification time as when it was
// found sound) is checked by its first and last record alone; the index is
// rewritten with what this check found sound.
DayJournalCheck journal_check_days(const std::string& folder, const std::string& today);

// The owners killed by the kill switch history: kill and unkill records in
// file order. When the history is missing, cut short or cut back while a
// journal shows one existed, the kill state is unknown: the caller treats
// every owner as killed until the user unkills.
struct ControlReplay {
  std::bitset<65536> killed;
  bool unknown = false;
  std::vector<std::string> problems;
};
// `expected`: some account's journal shows a session ran with this history before.
ControlReplay journal_control_replay(const std::string& control_path, bool expected);

// Every problem of a live trading folder ("orders"): the control journal's
// history and chain, and each account folder's days (prefixed "<account>/").
struct OrdersCheck {
  ControlReplay control;
  std::vector<std::string> problems;
};
OrdersCheck journal_check_orders(const std::string& orders_folder, const std::string& control_name,
                                 const std::string& today);

inline constexpr const char* kKillStateUnknownText =
    "the kill switch history is missing or cut short: the kill state is unknown, and trading stays stopped until "
    "you unkill";

}  // namespace qx::exec
