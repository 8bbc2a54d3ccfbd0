/*
 * Turns what the pointer rests on into a card with a title and three lines of text. A HelpTarget
 * goes into hover_help_card, which maps its kind and column to one numeric id, and card_of looks
 * that id up in a constant table. The ranges in the switch and the ids in the table have to agree,
 * since only the lookup ties them together. A column out of range or an id without a row gives an
 * empty optional, so callers test the result first. No state is kept between calls.
 */
#include "app/chrome/chrome.hpp"

// The help cards of order-flow columns and chart panes: plain-language
// explanations a trader gets after resting the pointer on a header.
namespace qx::app {
namespace {

// Holds plain pointers to string literals, so the table can be a compile-time constant and its
// texts live as long as the program.
struct CardRow {
  // Has to be unique in the table: card_of stops at the first match, so a second row with the same
  // id would never be found.
  uint32_t id;
  // Not a key: "Price", "Volume" and "Net" each head cards of different kinds, so only the id
  // tells rows apart.
  const char* title;
  // A fourth string in a row does not compile, but a missing one becomes a null pointer that
  // card_of passes on, so give each row all three.
  const char* lines[3];
};

// Ids: DOM columns by number, tape 100 + number, watchlist 200 + number,
// profile columns 300 (net) or 301 + the value-kind bit, panes 400..402.
constexpr CardRow kCards[] = {
    {0,
     "Buy",
     {"Your own waiting buy orders at each price.", "A mark here is YOUR order, not the market's.",
      "A click only picks the price unless one-click trading is on."}},
    {1,
     "Orders",
     {"How many separate buy orders wait at this price.",
      "Few orders with a big size = one big player; many small ones = a crowd.", "Not every exchange reports it."}},
    {2,
     "Buyers",
     {"Total buy size waiting at this price now.",
      "A big number is a wall: buyers ready to soak up selling. Walls that vanish as price nears were bluff.",
      "Watch it next to Sold: a wall that holds stalls the price."}},
    {3,
     "Sold",
     {"Sold here today: sellers hitting the waiting buyers.",
      "Big numbers mean sellers are hitting the bid hard. Watch for them stalling the price: buyers are soaking it up.",
      "Growing at one price while it will not fall = absorption."}},
    {4,
     "Price",
     {"The price of each row.", "The highlighted row is the last trade; higher prices above, lower below.",
      "Scroll to look around; Center jumps back to the price."}},
    {5,
     "Bought",
     {"Bought here today: buyers taking the waiting sellers.",
      "Big numbers mean buyers are lifting the offer hard. If the price will not rise, sellers are soaking it up.",
      "Growing at one price while it will not rise = absorption."}},
    {6,
     "Sellers",
     {"Total sell size waiting at this price now.",
      "A big number is a wall: sellers ready to soak up buying. Walls that vanish as price nears were bluff.",
      "Watch it next to Bought: a wall that holds stalls the price."}},
    {7,
     "Orders",
     {"How many separate sell orders wait at this price.",
      "Few orders with a big size = one big player; many small ones = a crowd.", "Not every exchange reports it."}},
    {8,
     "Sell",
     {"Your own waiting sell orders at each price.", "A mark here is YOUR order, not the market's.",
      "A click only picks the price unless one-click trading is on."}},
    {9,
     "Net",
     {"Bought minus sold at this price today.", "Plus (green) = more buying here; minus (red) = more selling.",
      "Big net but no price move = the other side is soaking it up."}},
    {10,
     "Volume",
     {"Everything traded at this price today.",
      "The biggest numbers are prices the market accepted most; they often matter again later.",
      "Scroll away to find busy prices from earlier."}},
    {11,
     "Last trade",
     {"Size and time of the latest trade at this price.",
      "A recent time with a large size = real interest here right now.", "Old entries fade out."}},
    {12,
     "Trades",
     {"How many separate trades happened here today.",
      "Many trades with little volume = a crowd of small orders; few with big volume = big orders.",
      "Compare it with Largest."}},
    {13,
     "Largest",
     {"The biggest single trade at this price today.", "A large number marks where a big player traded.",
      "The big-order size is set in the DOM settings."}},
    {14,
     "Buyers +/-",
     {"Buy size added (+) or pulled (-) here in the last seconds.",
      "Plus = buyers stacking in; minus = buyers backing off. A wall pulled as price nears is a fake wall.",
      "The time window is in the DOM settings."}},
    {15,
     "Sellers +/-",
     {"Sell size added (+) or pulled (-) here in the last seconds.",
      "Plus = sellers stacking in; minus = sellers backing off. A wall pulled as price nears is a fake wall.",
      "The time window is in the DOM settings."}},
    {16,
     "Refills",
     {"Icebergs: size that keeps being refilled after it is hit.",
      "ICE = an iceberg (a hidden order refilled again and again); the number is how many times. More refills = more "
      "hidden size.",
      "Hover the amber row. Double-click for the iceberg settings."}},
    {17,
     "Recent",
     {"The latest trades, fading with age.", "Green = buyers took the price, red = sellers; bigger = a larger trade.",
      "Look for a run of one colour."}},
    {18,
     "R.Sold",
     {"Recent sold: size sold at this price lately, then it clears.",
      "Sellers hitting the bid here. It goes back to zero after the timer in the DOM settings.",
      "Click the header to clear it now."}},
    {19,
     "R.Bght",
     {"Recent bought: size bought at this price lately, then it clears.",
      "Buyers lifting the offer here. It goes back to zero after the timer in the DOM settings.",
      "No side from the exchange? It is worked out from the bid and ask."}},
    {100,
     "Time",
     {"When the trade printed.", "The newest trade is at the top; times follow your chosen time zone.",
      "Change the zone in Settings > Time zone."}},
    {101, "Price", {"The price it traded at.", "The same price again and again = a level being hit repeatedly.", ""}},
    {102,
     "Size",
     {"How much traded.", "Large sizes stand out: someone big is active.",
      "Use Smallest above the list to hide the small ones."}},
    {103,
     "Side",
     {"Which side took the price: Buy or Sell.",
      "Buy = a buyer lifted the offer (pushes up); Sell = a seller hit the bid (pushes down).",
      "A run of one colour shows who is pushing."}},
    {104, "Venue", {"Which exchange it traded on.", "With several exchanges on, compare where the action is.", ""}},
    {200,
     "Symbol",
     {"The instrument and its exchange.", "Click a row to put that symbol on the linked charts.",
      "Drag a header to reorder the columns."}},
    {201, "Last", {"Its most recent traded price.", "Compare it with Top buy and Top sell to see where it sits.", ""}},
    {202, "Change", {"Change since the session opened.", "Plus (green) = up on the day; minus (red) = down.", ""}},
    {203,
     "Top buy",
     {"The highest price a buyer is offering right now.", "You could sell at about this price right away.",
      "The gap to Top sell is the spread: the cost of trading."}},
    {204,
     "Top sell",
     {"The lowest price a seller is asking right now.", "You could buy at about this price right away.",
      "The gap to Top buy is the spread: the cost of trading."}},
    {205, "Volume", {"All traded today.", "More volume = easier to trade in size without moving the price.", ""}},
    {206,
     "Net",
     {"Bought minus sold today.", "Plus = buyers were the more aggressive side today; minus = sellers.", ""}},
    {207, "High", {"Highest traded price today.", "A price near the high after a rise shows strength.", ""}},
    {208, "Low", {"Lowest traded price today.", "A price near the low after a fall shows weakness.", ""}},
    {300,
     "Net",
     {"Bought minus sold at each price in this range.",
      "A bar to one side = more buying, to the other = more selling; the number is the amount.",
      "Drag the title to move the column; double-click for its settings."}},
    {303,
     "Total",
     {"Everything traded at each price in this range.",
      "The longest bars are prices the market accepted most; they often matter again later.",
      "Drag the title to move the column; double-click for its settings."}},
    {305,
     "Sold",
     {"Sold at each price in this range: sellers hitting buyers.",
      "Long bars = sellers hit the bid hard there. Watch for ones that stall the price.",
      "Drag the title to move the column; double-click for its settings."}},
    {309,
     "Bought",
     {"Bought at each price in this range: buyers taking sellers.",
      "Long bars = buyers lifted the offer hard there. If the price stalled, sellers soaked it up.",
      "Drag the title to move the column; double-click for its settings."}},
    {317,
     "Trades",
     {"How many trades happened at each price in this range.",
      "Many trades with little volume = small orders; few with big volume = big orders.",
      "Drag the title to move the column; double-click for its settings."}},
    {333,
     "Largest",
     {"The biggest single trade at each price in this range.", "A long bar marks where a big player traded.",
      "Drag the title to move the column; double-click for its settings."}},
    {400,
     "Chart pane",
     {"A pane under the price chart (delta candles, cumulative delta, acceptance, an indicator).",
      "Its name is in the strip; the line above it separates it from the pane above.",
      "Drag the strip to move the pane up or down; drag the line between panes to resize them (double-click the line "
      "to reset)."}},
    {401,
     "Pane divider",
     {"The line between two chart panes.", "Drag it to give one pane height and take it from its neighbour.",
      "Double-click it to put the sizes and order back."}},
    {402,
     "Volume / delta by price column",
     {"The time range of this column of volume or delta at each price.",
      "Its sub-columns are labelled in the row below.",
      "Drag the title to move the column; drag it past the DOM on the chart (or past another column) to swap places; "
      "double-click for its settings."}},
};

// Searches from the top and fills the card with the row's texts and the id asked for. With a few
// dozen rows a linear search is enough, so rows need no sorting and a new one can go anywhere.
std::optional<HelpCard> card_of(uint32_t id) {
  for (const CardRow& r : kCards)
    if (r.id == id) return HelpCard{id, HeaderHelp{r.title, r.lines[0], r.lines[1], r.lines[2]}};
  // A column admitted by a range in hover_help_card but without a row in the table ends here: it
  // gets no card, and nothing fails at compile time.
  return std::nullopt;
}

}  // namespace

// The kind picks a block of ids and the column the place in it. Kinds that use the column check
// its range first, because the blocks share one number space: unchecked, tape column 100 would
// become id 200 and bring up the watchlist's Symbol card.
std::optional<HelpCard> hover_help_card(HelpTarget t) {
  switch (t.kind) {
    case HelpTargetKind::DomColumn:
      // DOM ids are the column numbers themselves, 0 to 19. Raise this bound together with the
      // table when a column is added.
      if (t.column < 20) return card_of(t.column);
      return std::nullopt;
    case HelpTargetKind::TapeColumn:
      // Five tape columns, ids 100 to 104: column 3 gives 103, the Side card.
      if (t.column < 5) return card_of(100 + t.column);
      return std::nullopt;
    case HelpTargetKind::WatchlistColumn:
      // Nine watchlist columns, ids 200 to 208: column 8 gives the Low card, column 9 none.
      if (t.column < 9) return card_of(200 + t.column);
      return std::nullopt;
    case HelpTargetKind::ProfileColumn: {
      // Zero has to be handled before the bit test, which refuses values below 2 and would leave
      // the net column without its card.
      if (t.column == 0) return card_of(300);
      // Exactly one of the bits 2..32: a card per value kind; several bits, or bit 1, have none.
      const uint32_t b = t.column;
      // Clearing the lowest set bit leaves zero only when no other bit is set: 8 & 7 is 0 and
      // passes, 6 & 5 is 4 and is refused. The two comparisons then drop bit 1 and everything
      // above 32.
      if ((b & (b - 1)) != 0 || b < 2 || b > 32) return std::nullopt;
      // Bits 2, 4, 8, 16 and 32 give ids 303, 305, 309, 317 and 333, which is why the table's ids
      // have gaps. A further kind on bit 64 would need a row 365 and a higher limit in the test
      // above.
      return card_of(301 + b);
    }
    // This kind and the two after it have one card each, so the target's column is ignored.
    case HelpTargetKind::ChartPane:
      return card_of(400);
    case HelpTargetKind::PaneDivider:
      return card_of(401);
    case HelpTargetKind::ByPriceColumn:
      return card_of(402);
  }
  // The switch has no default, so a compiler can warn about an enumerator it does not handle; this
  // line covers a value outside the enumerators.
  return std::nullopt;
}

}  // namespace qx::app
