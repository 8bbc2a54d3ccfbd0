/*
 * Turns CSV header names into the column roles of an import plan. The names must already have gone
 * through normalize_column_name, because match compares them with lower-case aliases byte for
 * byte. assign_column_roles fills the plan's columns first and then derives further settings from
 * those matches, so its later steps depend on their order.
 */
#include "import/plan.hpp"

#include <array>
#include <initializer_list>

namespace qx::import {

// Everything but ASCII letters and digits is dropped, so "Bid_Px-00" becomes "bidpx00". A name
// with none of them becomes empty and matches no alias.
std::string normalize_column_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

using Aliases = std::initializer_list<std::string_view>;

// The first alias that names any column decides; within one alias the first column wins.
ColumnIndex match(const std::vector<std::string>& names, Aliases aliases) {
  // For the time role, "time" is tried before "date", so names {"date", "time"} give index 1
  // although "date" stands first.
  for (std::string_view alias : aliases) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == alias) return i;
    }
  }
  return std::nullopt;
}

}  // namespace

ColumnRoles assign_column_roles(const std::vector<std::string>& names, CsvImportPlan& plan) {
  ColumnRoles roles;
  plan.time = match(names, {"tsrecv", "timestamp", "time", "datetime", "date", "ts", "tsevent", "eventtime",
                            "tradetime", "utc", "t", "localtime", "datetimeutc", "timeutc", "timems"});
  // The exchange's own time is kept apart only when the receive time is there too.
  plan.event_time = std::nullopt;
  // When "tsrecv" exists it has already won the time role as the first alias, which leaves
  // "tsevent" free for this one. Without it, "tsevent" may itself become the time column.
  if (match(names, {"tsrecv"}) && match(names, {"tsevent"})) plan.event_time = match(names, {"tsevent"});
  plan.price = match(names, {"price", "px", "tradeprice", "lastprice", "last", "p", "pricepx", "tradepx"});
  plan.size =
      match(names, {"size", "qty", "quantity", "amount", "tradesize", "lastsize", "sz", "shares", "q", "tradeqty"});
  plan.side = match(names, {"side", "aggressor", "takerside", "direction", "buysell", "initiator", "aggr",
                            "isbuyermaker", "buyermaker", "m"});
  plan.action = match(names, {"action", "op", "operation", "eventtype", "updatetype"});
  plan.trade_id = match(names, {"tradeid", "trdid", "matchid", "aggtradeid"});
  plan.bid_price =
      match(names, {"bidpx00", "bidprice", "bidpx", "bid", "bestbid", "bb", "bidprice1", "bid1", "bidpx0"});
  plan.ask_price =
      match(names, {"askpx00", "askprice", "askpx", "ask", "bestask", "ba", "askprice1", "ask1", "askpx0"});
  plan.bid_size = match(names, {"bidsz00", "bidsize", "bidsz", "bidqty", "bidquantity", "bidvolume", "bidvol",
                                "bidsize1", "bid1size", "bsz", "bidsz0"});
  plan.ask_size = match(names, {"asksz00", "asksize", "asksz", "askqty", "askquantity", "askvolume", "askvol",
                                "asksize1", "ask1size", "asz", "asksz0"});
  plan.open = match(names, {"open", "o", "openprice"});
  plan.high = match(names, {"high", "h", "highprice"});
  plan.low = match(names, {"low", "l", "lowprice"});
  plan.close = match(names, {"close", "c", "closeprice", "adjclose"});
  plan.volume = match(names, {"volume", "vol", "v", "basevolume", "tickvolume"});
  plan.sequence = match(names, {"sequence", "seq", "seqno", "updateid"});

  plan.side_is_buyer_maker = false;
  if (plan.side) {
    const std::string& n = names[*plan.side];
    // These names hold a flag about the buyer instead of a side word, and parse_trade_side reads
    // "1" the opposite way for them.
    plan.side_is_buyer_maker = n == "m" || n == "buyermaker" || n == "isbuyermaker";
  }
  // Must be read before an incomplete set of bar columns is cleared below: a file with "open" but
  // no "high" is no bar file, yet its volume must not become a trade size.
  const bool open_matched = plan.open.has_value();
  roles.bars_marker = plan.open && plan.high && plan.low && plan.close;
  if (!roles.bars_marker) plan.open = plan.high = plan.low = plan.close = std::nullopt;
  // A file of last prices and volumes: "volume" is the trade size unless it is a bar file.
  if (!plan.size && !open_matched) {
    // The volume role keeps its column too, so one column can serve both roles.
    plan.size = match(names, {"volume"});
    if (!plan.size) plan.size = match(names, {"vol"});
  }
  roles.databento_marker = match(names, {"rtype", "instrumentid", "publisherid"}).has_value();
  return roles;
}

std::string_view csv_file_kind_name(CsvFileKind kind) {
  switch (kind) {
    case CsvFileKind::Trades:
      return "trades";
    case CsvFileKind::Quotes:
      return "quotes";
    case CsvFileKind::Depth:
      return "depth";
    case CsvFileKind::Bars:
      return "bars";
    case CsvFileKind::TradesWithTopOfBook:
      return "l1";
  }
  // Reached only for a value outside the enumerators.
  return "trades";
}

}  // namespace qx::import
