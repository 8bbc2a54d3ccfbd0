#pragma once
// Checks of a live account's journals across files, run when a session
// starts: the daily journals of an account must chain from one day into the
// next, and neither they nor the kill switch's control journal may have been
// cut back behind the head their last flush recorded, nor lost a head that
// must exist. Every failed check is reported in words; none is passed over
// silently. Days proven sound before are vouched for at the start by their
// first and last record and read whole right after it.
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
  std::vector<std::string> partial;   // the days read by their first and last record, for the whole check
};
// Checks every daily journal of `folder` up to and including `today` (a day
// file name): each chain, each day's seed against the day before, and the
// head of the last flush. Later days are never looked at. An earlier day that
// the day index vouches for (same size and modification time as when it was
// found sound) is checked by its first and last record alone; the index is
// rewritten with what this check found sound.
DayJournalCheck journal_check_days(const std::string& folder, const std::string& today);
// The rest of a start's check, for a background thread: reads each of `days`
// (a start's partial days) whole; a day whose content is no longer the one
// the index proved sound must hold its whole chain, with the seed and last
// hash the start relied on. Returns the problems in the start's words; the
// index then keeps only the days proven sound, by their content's hash.
std::vector<std::string> journal_verify_days_whole(const std::string& folder, const std::vector<std::string>& days);

// Record kinds of the control journal (layout in journal_check.cpp).
enum : uint8_t {
  kControlRecordKill = 20,
  kControlRecordUnkill = 21,
  kControlRecordUnknown = 22,  // the kill state is unknown from this time on, until an unkill
  kControlRecordFinding = 23,  // a problem a check found, shown until acknowledged
  kControlRecordSeen = 24,     // the findings up to an index were acknowledged
};
// A finding of the control journal not acknowledged yet.
struct ControlFinding {
  uint64_t index = 0;  // the finding record's index in the control journal
  int64_t time_ns = 0;
  std::string text;
};

// The owners killed by the kill switch history: kill and unkill records in
// file order, of owners below 64 (an owner of 64 or more is never killed). When the history is missing, cut short or
// cut back while a journal shows one existed, or holds an unknown kill state not unkilled since, the kill state is
// unknown (`unknown`; `unknown_owners` says for which owners: every one not unkilled since): the caller treats those
// owners as killed until the user unkills.
struct ControlReplay {
  std::bitset<65536> killed;
  bool unknown = false;
  std::bitset<65536> unknown_owners;     // owners whose kill state is unknown (held by the history, or it was cut)
  bool cut = false;                      // the history was lost, cut back or lost its head since it was written
  std::vector<ControlFinding> findings;  // open findings, oldest first
  std::vector<std::string> problems;
};
// `expected`: some account's journal shows a session ran with this history before.
ControlReplay journal_control_replay(const std::string& control_path, bool expected);

// Every problem of a live trading folder ("orders"): the control journal's
// history and chain, and each account folder's days (prefixed "<account>/").
struct OrdersCheck {
  ControlReplay control;
  std::vector<std::string> problems;
  // Per account folder (its path), the days the start vouched for by their
  // first and last record: for `journal_verify_days_whole`.
  std::vector<std::pair<std::string, std::vector<std::string>>> partial_days;
};
OrdersCheck journal_check_orders(const std::string& orders_folder, const std::string& control_name,
                                 const std::string& today);

inline constexpr const char* kKillStateUnknownText =
    "the kill switch history is missing or cut short: the kill state is unknown, and trading stays stopped until "
    "you unkill";

}  // namespace qx::exec
