/*
 * Turns a published headline list into rows tagged by country, sector and commodity, using keyword
 * tables written here as text. macro_news_follow compares the list's revision with the one the
 * rows came from and, on a change, drives a cursor through the list by calling news_tag_rows_next
 * until it gives none. Position and remaining allowance live in the cursor, so each call resumes
 * where the last one stopped. The finished rows then replace the old ones, together with a shared
 * hold on their source list.
 */
#include "macro/ui/shell/news.hpp"

#include <utility>

namespace qx::macro_ui {
namespace {

// Rows follow the heading line's layout: tag, an empty middle field, comma-separated aliases.
// Neighbouring literals join into one text, so the newline closing each row is what keeps it apart
// from the next.
constexpr std::string_view kCountries =
    "# TAG ; ; aliases\n"
    "China ; ; China,Chinese,Beijing,PBOC,=PBoC,yuan,renminbi\n"
    "Japan ; ; Japan,Japanese,Tokyo,Bank of Japan,=BOJ,yen\n"
    "India ; ; India,Indian rupee,New Delhi,Reserve Bank of India,=RBI\n"
    "Russia ; ; Russia,Russian,Moscow,Kremlin\n"
    "Ukraine ; ; Ukraine,Ukrainian,Kyiv,Kiev\n"
    "Saudi ; ; Saudi,Riyadh,Aramco\n"
    "Iran ; ; Iran,Iranian,Tehran\n"
    "Iraq ; ; Iraq,Iraqi,Baghdad\n"
    "UAE ; ; =UAE,Abu Dhabi,Dubai\n"
    "Qatar ; ; Qatar,Qatari,Doha\n"
    "Israel ; ; Israel,Israeli,Tel Aviv\n"
    "Germany ; ; Germany,German,Berlin,Bundesbank\n"
    "France ; ; France,French,Paris\n"
    "UK ; ; =UK,Britain,British,Bank of England,London\n"
    "Eurozone ; ; eurozone,euro zone,euro area,European Central Bank,=ECB,Brussels\n"
    "US ; ; =U.S.,=US,=USA,United States,Washington,Federal Reserve,=Fed,Treasury\n"
    "Canada ; ; Canada,Canadian,Ottawa,Bank of Canada\n"
    "Mexico ; ; Mexico,Mexican,peso\n"
    "Brazil ; ; Brazil,Brazilian,Brasilia\n"
    "Argentina ; ; Argentina,Argentine,Buenos Aires\n"
    "Australia ; ; Australia,Australian,Canberra,Reserve Bank of Australia,=RBA\n"
    "S Korea ; ; South Korea,Korean,Seoul\n"
    "Taiwan ; ; Taiwan,Taiwanese,Taipei,TSMC\n"
    "Indonesia ; ; Indonesia,Indonesian,Jakarta\n"
    "Venezuela ; ; Venezuela,Venezuelan,Caracas\n"
    "Egypt ; ; Egypt,Egyptian,Cairo\n"
    "Nigeria ; ; Nigeria,Nigerian,Lagos\n"
    "S Africa ; ; South Africa,South African,Johannesburg\n";

// A long row is split over two literals and only the second ends in a newline. Energy's first
// piece ends in a comma, which keeps "upstream" and "OPEC" separate aliases of one row.
constexpr std::string_view kSectors =
    "# TAG ; ; aliases\n"
    "Energy ; ; oil producer,oil producers,refiner,refiners,refinery,refineries,drilling,shale,oilfield,upstream,"
    "OPEC,energy stocks,energy sector\n"
    "Utilities ; ; utility,utilities,power grid,electricity prices,power generation\n"
    "Financials ; ; bank,banks,banking,lender,lenders,insurer,insurers,Wall Street,financial stocks,credit spreads\n"
    "Technology ; ; semiconductor,semiconductors,chipmaker,chipmakers,software,cloud computing,tech stocks,"
    "artificial intelligence,=AI\n"
    "Health ; ; drugmaker,drugmakers,pharma,pharmaceutical,biotech,hospital,hospitals,health care,healthcare,FDA\n"
    "Materials ; ; miner,miners,mining,steelmaker,chemicals,fertilizer,materials sector\n"
    "Industrials ; ; airline,airlines,aerospace,defense,defence,machinery,railroad,industrial stocks,manufacturing\n"
    "Real Estate ; ; REIT,REITs,real estate,housing market,mortgage rates,home sales\n"
    "Staples ; ; grocery,food prices,packaged food,beverage,staples\n"
    "Cons Disc ; ; retailer,retailers,retail sales,automaker,automakers,carmaker,consumer spending,e-commerce,"
    "travel demand\n"
    "Comms ; ; telecom,streaming,social media,advertising,media stocks\n"
    "Shipping ; ; shipping,tanker,tankers,container rates,freight rates,port congestion,vessel,vessels\n";

// Each table is matched on its own, so a keyword may sit in two of them: "fertilizer" is listed
// under Materials above and under Fertilizer here, and one headline can earn both tags.
constexpr std::string_view kCommodities =
    "# TAG ; ; aliases\n"
    "Crude Oil ; ; crude,WTI,Brent,oil prices,oil price,barrel\n"
    "Natural Gas ; ; natural gas,nat gas,Henry Hub,LNG,liquefied natural gas\n"
    "Gold ; ; gold,bullion\n"
    "Silver ; ; silver\n"
    "Copper ; ; copper\n"
    "Iron Ore ; ; iron ore\n"
    "Aluminum ; ; aluminum,aluminium\n"
    "Wheat ; ; wheat\n"
    "Corn ; ; corn,maize\n"
    "Soybeans ; ; soybean,soybeans\n"
    "Coffee ; ; coffee\n"
    "Sugar ; ; sugar\n"
    "Cocoa ; ; cocoa\n"
    "Cotton ; ; cotton\n"
    "Lithium ; ; lithium\n"
    "Uranium ; ; uranium\n"
    "Fertilizer ; ; fertilizer,fertiliser,potash,urea\n";

// The summary is searched along with the title, so a row can carry a tag whose keyword is absent
// from the title it shows.
std::vector<std::string> matched(const std::vector<news::NewsTag>& table, const news::NewsItem& item) {
  return news::news_headline_tag_names(item.title, item.summary, table);
}

}  // namespace

std::string_view news_countries_text() {
  return kCountries;
}
std::string_view news_sectors_text() {
  return kSectors;
}
std::string_view news_commodities_text() {
  return kCommodities;
}

NewsKeywordTables news_keyword_tables_builtin() {
  // The order must follow the fields of NewsKeywordTables: all three have the same type, so a swap
  // would still compile and file sectors as countries.
  return {news::news_tags_parse_or_default(kCountries), news::news_tags_parse_or_default(kSectors),
          news::news_tags_parse_or_default(kCommodities)};
}

std::optional<MacroNewsRow> news_tag_rows_next(NewsTagCursor& c) {
  if (!c.items || !c.tables) return std::nullopt;
  // The allowance bounds headlines looked at, not rows returned: with 1000 items and 400 allowed,
  // entries 0 to 399 are tried however few match.
  while (c.allowance > 0 && c.at < c.items->size()) {
    --c.allowance;
    // The position moves on before any skip or return, so a null or unmatched entry is passed once
    // and the next call starts behind the returned one.
    const std::shared_ptr<const news::NewsItem>& item = (*c.items)[c.at++];
    if (!item) continue;
    MacroNewsRow row;
    row.countries = matched(c.tables->countries, *item);
    row.sectors = matched(c.tables->sectors, *item);
    row.commodities = matched(c.tables->commodities, *item);
    if (row.countries.empty() && row.sectors.empty() && row.commodities.empty()) continue;
    row.source = item->source ? *item->source : std::string();
    row.title = item->title;
    row.link = item->link;
    row.time = item->time;
    return row;
  }
  return std::nullopt;
}

bool macro_news_follow(MacroNewsRows& rows, std::shared_ptr<const news::NewsSnapshot> current,
                       const NewsKeywordTables& tables) {
  // A null list keeps the rows already built instead of clearing them.
  if (!current || current->revision == rows.generation) return false;
  rows.generation = current->revision;
  // Counts the whole list, including headlines past the allowance or without a tag, so it can
  // exceed the number of rows.
  rows.items = current->items.size();
  std::vector<MacroNewsRow> built;
  // The cursor only borrows the list and the tables, so current is handed over after the loop has
  // finished with it.
  NewsTagCursor cursor{&current->items, 0, kNewsTagAllowance, &tables};
  while (std::optional<MacroNewsRow> row = news_tag_rows_next(cursor)) built.push_back(std::move(*row));
  rows.rows = std::move(built);
  rows.list = std::move(current);
  return true;
}

}  // namespace qx::macro_ui
