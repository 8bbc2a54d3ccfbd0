/*
 * Turns replay entries, import plans and trial-read results into the words and rows the replay and
 * import windows show. Nothing here keeps state; only import_set_column writes, into the plan its
 * caller hands it. The import page's parts rest on static tables that pair a text with a pointer
 * to a plan column, so one piece of code can read or set a role of each file kind. Day choices
 * follow one convention throughout: 0 means all days and n means the n-th, while column numbers
 * are 0-based inside and 1-based in the text.
 */
#include "app/replay/review_text.hpp"

#include <algorithm>

#include "core/helpers.hpp"
#include "core/time.hpp"

namespace qx::app {

using import::CsvFileKind;
using import::CsvImportPlan;

std::string_view replay_source_text(core::VenueCode venue) {
  return venue == core::VenueCode::Databento ? "Databento" : "Imported file";
}

// The first and last date come straight from the ends of the list, so this relies on the days
// being kept oldest first. The number in brackets counts recorded days, not the calendar span:
// recordings of 2 and 5 January alone give "2024-01-02 to 2024-01-05 (2)".
std::string replay_days_text(const ReplayEntry& e) {
  if (e.days.empty()) return {};
  if (e.days.size() == 1) return format_day_number(e.days[0].day);
  return format_day_number(e.days.front().day) + " to " + format_day_number(e.days.back().day) + " (" +
         std::to_string(e.days.size()) + ")";
}

uint64_t replay_entry_events(const ReplayEntry& e) {
  uint64_t n = 0;
  for (const ReplayDay& d : e.days) n += d.events;
  return n;
}

uint64_t replay_entry_trades(const ReplayEntry& e) {
  uint64_t n = 0;
  for (const ReplayDay& d : e.days) n += d.trades;
  return n;
}

// Every venue other than Databento is worded as an imported file, as in replay_source_text; a new
// venue with its own wording has to be added in both.
std::string replay_entry_caption(const ReplayEntry& e) {
  return e.symbol + (e.venue == core::VenueCode::Databento ? " (Databento)" : " (imported file)");
}

// The search is case-sensitive, so a note turns the warning colour only with these words in
// capitals. They count anywhere in the note, but "No book" counts only at its start.
bool replay_note_warns(std::string_view note) {
  return note.find("ESTIMATED") != std::string_view::npos || note.find("SYNTHETIC") != std::string_view::npos ||
         note.starts_with("No book");
}

// With three days, index 2 shows days[1], while 0 and 4 both show "All 3 days".
std::string replay_day_closed_text(const ReplayEntry& e, uint64_t day_index) {
  const size_t n = e.days.size();
  if (day_index >= 1 && day_index <= n) return format_day_number(e.days[day_index - 1].day);
  // Reached for index 0 or one past the end. A lone day is shown by its date, in line with
  // replay_play_day, which sends day 1 for such an entry.
  if (n == 1) return format_day_number(e.days[0].day);
  return "All " + std::to_string(n) + " days";
}

// The number in each pair is the day index to store, not a position in this list. The item with
// value 0 exists only when there are several days, so a one-day entry starts at value 1, and an
// entry without days gives no items.
std::vector<std::pair<uint64_t, std::string>> replay_day_items(const ReplayEntry& e) {
  std::vector<std::pair<uint64_t, std::string>> items;
  if (e.days.size() > 1) items.emplace_back(0, "All " + std::to_string(e.days.size()) + " days");
  for (size_t i = 0; i < e.days.size(); ++i) items.emplace_back(i + 1, format_day_number(e.days[i].day));
  return items;
}

// An index left at 0 becomes 1 for a one-day entry; otherwise the index passes through unchanged,
// 0 still meaning all days.
uint64_t replay_play_day(const ReplayEntry& e, uint64_t day_index) {
  return e.days.size() == 1 ? 1 : day_index;
}

namespace {

// The field is a pointer to a plan member, so a row works on whichever plan import_set_column is
// given. The same member may appear in several tables with another label and help, as side does
// here and in the depth table.
constexpr ImportRoleRow kTradeRows[] = {
    {"Time", &CsvImportPlan::time, "When the trade happened"},
    {"Price", &CsvImportPlan::price, "Trade price"},
    {"Size", &CsvImportPlan::size, "Trade size (quantity)"},
    {"Side (optional)", &CsvImportPlan::side,
     "Buy or sell. Without it the buy/sell split is ESTIMATED by the tick rule."},
    {"Trade id (optional)", &CsvImportPlan::trade_id, "The exchange's trade number"},
};
constexpr ImportRoleRow kQuoteRows[] = {
    {"Time", &CsvImportPlan::time, "When the quote changed"},
    {"Bid price", &CsvImportPlan::bid_price, "Best bid price"},
    {"Bid size", &CsvImportPlan::bid_size, "Size at the best bid"},
    {"Ask price", &CsvImportPlan::ask_price, "Best ask price"},
    {"Ask size", &CsvImportPlan::ask_size, "Size at the best ask"},
};
// Unlike in the trades table, the side is not marked optional: a level change has to say which
// half of the book it belongs to.
constexpr ImportRoleRow kDepthRows[] = {
    {"Time", &CsvImportPlan::time, "When the level changed"},
    {"Side", &CsvImportPlan::side, "bid or ask"},
    {"Price", &CsvImportPlan::price, "Level price"},
    {"Size", &CsvImportPlan::size, "Total size at that price after the change (0 = level removed)"},
    {"Action (optional)", &CsvImportPlan::action, "add / update / delete / clear"},
};
constexpr ImportRoleRow kBarRows[] = {
    {"Time (bar open)", &CsvImportPlan::time, "When the bar opened"},
    {"Open", &CsvImportPlan::open, ""},
    {"High", &CsvImportPlan::high, ""},
    {"Low", &CsvImportPlan::low, ""},
    {"Close", &CsvImportPlan::close, ""},
    {"Volume", &CsvImportPlan::volume, "Volume of the bar"},
};
// This kind has two clocks: the plan's time is the receive time here, and the exchange's own goes
// to event_time.
constexpr ImportRoleRow kTopOfBookRows[] = {
    {"Time", &CsvImportPlan::time, "Receive time"},
    {"Event time (optional)", &CsvImportPlan::event_time, "The exchange's own time"},
    {"Price", &CsvImportPlan::price, "Trade price"},
    {"Size", &CsvImportPlan::size, "Trade size"},
    {"Side", &CsvImportPlan::side, "Aggressor side (B = buyer, A = seller)"},
    {"Action (optional)", &CsvImportPlan::action, "T = trade, R = clear, anything else only updates the book"},
    {"Bid price", &CsvImportPlan::bid_price, "Best bid"},
    {"Bid size", &CsvImportPlan::bid_size, ""},
    {"Ask price", &CsvImportPlan::ask_price, "Best ask"},
    {"Ask size", &CsvImportPlan::ask_size, ""},
};

// The preview's role tags in their order; the sequence column has none.
struct RoleTag {
  const char* tag;
  import::ColumnIndex CsvImportPlan::*field;
};
// The order of this table is the order in which import_column_tags joins the roles of one column.
constexpr RoleTag kRoleTags[] = {
    {"time", &CsvImportPlan::time},         {"event time", &CsvImportPlan::event_time},
    {"price", &CsvImportPlan::price},       {"size", &CsvImportPlan::size},
    {"side", &CsvImportPlan::side},         {"action", &CsvImportPlan::action},
    {"trade id", &CsvImportPlan::trade_id}, {"bid price", &CsvImportPlan::bid_price},
    {"bid size", &CsvImportPlan::bid_size}, {"ask price", &CsvImportPlan::ask_price},
    {"ask size", &CsvImportPlan::ask_size}, {"open", &CsvImportPlan::open},
    {"high", &CsvImportPlan::high},         {"low", &CsvImportPlan::low},
    {"close", &CsvImportPlan::close},       {"volume", &CsvImportPlan::volume},
};

}  // namespace

// The spans point into the constant tables above, which live as long as the program, so a caller
// may keep them. Without a default case the compiler can warn when a new file kind has no case;
// until it gets one, it would show the trade rows.
std::span<const ImportRoleRow> import_role_rows(CsvFileKind kind) {
  switch (kind) {
    case CsvFileKind::Quotes:
      return kQuoteRows;
    case CsvFileKind::Depth:
      return kDepthRows;
    case CsvFileKind::Bars:
      return kBarRows;
    case CsvFileKind::TradesWithTopOfBook:
      return kTopOfBookRows;
    case CsvFileKind::Trades:
      break;
  }
  return kTradeRows;
}

bool import_set_column(CsvImportPlan& plan, const ImportRoleRow& row, const import::ColumnIndex& choice) {
  import::ColumnIndex& field = plan.*row.field;
  // Two unset columns compare equal, so picking "(none)" again reports no change and causes no new
  // read of the file.
  if (field == choice) return false;
  field = choice;
  return true;
}

std::string import_column_text(const import::ColumnIndex& column, const std::vector<std::string>& header) {
  if (!column) return "(none)";
  // The index is 0-based: with a header of five names, index 4 gives the fifth name and index 7
  // gives "column 8".
  if (*column < header.size()) return header[*column];
  return "column " + std::to_string(*column + 1);
}

std::string import_column_item(uint64_t column, std::string_view name) {
  return std::to_string(column + 1) + ": " + std::string(name);
}

std::string format_utc_millis(int64_t ns) {
  // "2024-03-10T07:00:00.000000000Z": the date, the time and three digits of the fraction.
  const std::string full = core::format_timestamp_ns_utc(ns);
  const size_t t = full.find('T');
  // The date's 'T' stands at position 10, so 23 characters are needed for the 12 read below. A
  // text of another shape is returned whole rather than cut wrongly.
  if (t == std::string::npos || full.size() < t + 13) return full;
  // Twelve characters after the 'T' are "07:00:00.000": eight of time, the point and three digits.
  // The remaining digits and the 'Z' are dropped, which is why this cuts instead of rounding.
  return full.substr(0, t) + " " + full.substr(t + 1, 12);
}

std::string import_trial_read_line(const import::CsvScanSummary& scan) {
  std::string line = "Looked at " + core::count_text(scan.rows_examined, "row") +
                     (scan.complete ? " (the whole file)" : " of the file") + ": " + std::to_string(scan.rows_refused) +
                     " could not be read. ";
  // A first time of 0 is taken as no time found; the line then ends after the count of refused
  // rows.
  if (scan.first_time != 0)
    line += "Data from " + format_utc_millis(scan.first_time) + " to " + format_utc_millis(scan.last_time) + " UTC.";
  return line;
}

std::vector<std::string> import_unreadable_lines(const import::CsvScanSummary& scan) {
  std::vector<std::string> out;
  // The explicit size_t lets the literal 3 and the vector's size share one type, which std::min
  // requires. With fewer than three errors, each one is listed.
  for (size_t i = 0; i < std::min<size_t>(3, scan.first_errors.size()); ++i)
    out.push_back("line " + std::to_string(scan.first_errors[i].line) + ": " + scan.first_errors[i].message);
  return out;
}

std::string_view import_drive_word(ImportDriveStatus status) {
  switch (status) {
    case ImportDriveStatus::Yes:
      return "Yes";
    case ImportDriveStatus::Estimated:
      return "ESTIMATED";
    case ImportDriveStatus::Synthetic:
      return "SYNTHETIC";
    case ImportDriveStatus::NotAvailable:
      break;
  }
  return "Not available";
}

// Quotes, depth and bars files have fixed answers that depend on the kind alone. Only the two
// trades kinds go on below the switch, where the plan's columns and the scan's counts decide which
// rows are real and which are estimated.
std::vector<ImportDriveRow> import_drive_rows(const CsvImportPlan& plan, const import::CsvScanSummary& scan) {
  using S = ImportDriveStatus;
  constexpr const char* kDom = "DOM (book column in the chart)";
  constexpr const char* kNoTrades = "Candles, volume, delta, footprint, tape";
  switch (plan.kind) {
    case CsvFileKind::Quotes:
      return {{S::Yes, kDom, "Top of book only (one bid level, one ask level)."},
              {S::NotAvailable, kNoTrades,
               "A quotes file has no trade prints, so there is nothing to build candles, volume or delta from. "
               "Import a trades file for the same day to see them."}};
    case CsvFileKind::Depth:
      return {
          {S::Yes, kDom, "The full depth in the file, as many levels as the file lists."},
          {S::NotAvailable, kNoTrades, "A depth file has no trade prints: nothing to build candles or delta from."}};
    case CsvFileKind::Bars:
      return {{S::Yes, "Candles and volume", "The bars are the file's own; the volume per bar is real."},
              {S::Synthetic, "Delta, cumulative delta, volume by price, footprint, tape",
               "SYNTHETIC from bars: a bar has no ticks, so each bar becomes 4 made-up prints (open, low/high, "
               "high/low, close). These panels show that, not real flow."},
              {S::NotAvailable, kDom, "No book data in a bar file: the DOM panel will be empty."},
              {S::Synthetic, "Other bar types (tick, volume, range, Renko)",
               "Built from the made-up prints, so only the bar's own open, high, low, close and volume are "
               "meaningful."}};
    case CsvFileKind::Trades:
    case CsvFileKind::TradesWithTopOfBook:
      break;
  }
  // A side column counts only when at least as many scanned trades carry a side as lack one: 50
  // with and 50 without is enough, 40 against 60 makes delta and tape ESTIMATED. The same flag
  // drives both rows, so they cannot disagree.
  const bool side = plan.side.has_value() && scan.trades_with_side >= scan.trades_without_side;
  constexpr const char* kDelta = "Delta, cumulative delta, volume by price, footprint";
  std::vector<ImportDriveRow> rows;
  rows.push_back({S::Yes, "Candles on any bar type, volume",
                  "Built from the prints in the file (time, tick, volume, range, Renko and the other bar types all "
                  "work)."});
  if (side) {
    rows.push_back(
        {S::Yes, kDelta, "The file tags each print buy or sell, so delta and the footprint are the file's own."});
    rows.push_back({S::Yes, "Tape (trades)", "Every print, with the file's side."});
  } else {
    rows.push_back({S::Estimated, kDelta,
                    "ESTIMATED (tick rule), not exchange-tagged: the file has no usable side column, so each print "
                    "is called a buy when its price rose and a sell when it fell."});
    rows.push_back({S::Estimated, "Tape (trades)", "Prints are real; their buy/sell colour is ESTIMATED (tick rule)."});
  }
  // One of the two price columns is enough to promise a book; the size columns are not looked at.
  if (plan.kind == CsvFileKind::TradesWithTopOfBook && (plan.bid_price || plan.ask_price))
    rows.push_back({S::Yes, kDom, "Top of book only (one bid level, one ask level) from the file's quote columns."});
  else
    rows.push_back({S::NotAvailable, kDom, "No book data in this file: the DOM panel will be empty."});
  return rows;
}

std::string import_column_tags(const CsvImportPlan& plan, uint64_t column) {
  std::string tags;
  for (const RoleTag& r : kRoleTags) {
    const import::ColumnIndex& c = plan.*r.field;
    // One column may serve several roles, so the loop does not stop at the first match: with time
    // and event time both on column 0, the tags read "time, event time". The empty check comes
    // first because an unset role has no value to compare.
    if (!c || *c != column) continue;
    if (!tags.empty()) tags += ", ";
    tags += r.tag;
  }
  return tags.empty() ? std::string("(not used)") : tags;
}

}  // namespace qx::app
