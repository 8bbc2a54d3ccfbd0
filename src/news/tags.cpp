/*
 * Parses a line-based tag table and turns headlines and chart symbols into 64-bit masks, where bit
 * i stands for the row at index i. A mask has meaning only together with the list that produced
 * it, in the same order. Parsing settles the case of roots and aliases once, and the matchers rely
 * on that. The free-word search stands apart: it needs no tag list and lower-cases through ICU,
 * where the tag code folds ASCII alone.
 */
#include "news/tags.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "news/text.hpp"

namespace qx::news {
namespace {

// Rows such as FED have an empty roots field, so a chart symbol reaches them only by equalling the
// tag itself. The whole text has to parse, because news_tags_parse_or_default takes the result
// without checking it.
constexpr std::string_view kBuiltin =
    "# TAG ; chart symbol roots ; aliases (a leading = means an exact-case ticker)\n"
    "BTC ; BTC,XBT,MBT ; Bitcoin,=BTC,=XBT,Satoshi Nakamoto\n"
    "ETH ; ETH,MET ; Ethereum,Ether,=ETH,Vitalik\n"
    "SOL ; SOL ; Solana,=SOL\n"
    "XRP ; XRP ; Ripple,=XRP\n"
    "DOGE ; DOGE ; Dogecoin,=DOGE\n"
    "ADA ; ADA ; Cardano,=ADA\n"
    "AVAX ; AVAX ; Avalanche,=AVAX\n"
    "LINK ; LINK ; Chainlink,=LINK\n"
    "BNB ; BNB ; =BNB,Binance Coin\n"
    "LTC ; LTC ; Litecoin,=LTC\n"
    "ES ; ES,MES ; S&P 500,S&P500,SPX,=SPY,e-mini S&P,S&P futures,=ES,=MES\n"
    "NQ ; NQ,MNQ ; Nasdaq-100,Nasdaq 100,Nasdaq Composite,NDX,=QQQ,=NQ,=MNQ,Nasdaq futures\n"
    "YM ; YM,MYM ; Dow Jones,DJIA,=Dow,=YM,Dow futures\n"
    "RTY ; RTY,M2K ; Russell 2000,=IWM,=RTY,small caps,small-cap\n"
    "CL ; CL,MCL ; crude,WTI,West Texas,oil prices,=CL\n"
    "BZ ; BZ ; Brent\n"
    "NG ; NG ; natural gas,nat gas,Henry Hub,=NG\n"
    "GC ; GC,MGC ; gold,bullion,XAU,=GC\n"
    "SI ; SI,SIL ; silver,XAG,=SI\n"
    "HG ; HG ; copper,=HG\n"
    "ZC ; ZC ; corn\n"
    "ZS ; ZS ; soybean,soybeans\n"
    "ZW ; ZW ; wheat\n"
    "ZN ; ZN,ZB,ZF,UB ; Treasury yields,10-year yield,10-year Treasury,Treasuries,bond yields,=ZN,=ZB\n"
    "DX ; DX ; dollar index,DXY,greenback,US dollar\n"
    "6E ; 6E,M6E ; euro,EUR/USD,EURUSD,=6E\n"
    "6J ; 6J ; yen,USD/JPY,USDJPY,=6J\n"
    "6B ; 6B ; pound sterling,sterling,GBP/USD,=6B\n"
    "VIX ; VIX,VX ; =VIX,volatility index,fear gauge\n"
    "AAPL ; AAPL ; Apple,=AAPL\n"
    "MSFT ; MSFT ; Microsoft,=MSFT\n"
    "NVDA ; NVDA ; Nvidia,=NVDA\n"
    "TSLA ; TSLA ; Tesla,=TSLA\n"
    "AMZN ; AMZN ; Amazon,=AMZN\n"
    "GOOGL ; GOOGL,GOOG ; Alphabet,Google,=GOOGL,=GOOG\n"
    "META ; META ; Meta Platforms,=META\n"
    "FED ; ; Federal Reserve,=Fed,FOMC,Powell,rate cut,rate hike,interest rate decision\n"
    "CPI ; ; CPI,consumer price,inflation,=PCE,PPI,producer price\n"
    "JOBS ; ; nonfarm,non-farm,payrolls,jobs report,unemployment rate,jobless claims\n"
    "GDP ; ; GDP,gross domestic product\n"
    "ECB ; ; European Central Bank,=ECB,Lagarde\n"
    "BOJ ; ; Bank of Japan,=BOJ,Ueda\n";

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
char upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Gives one piece more than there are separators: an empty input yields one empty piece, and
// "BTC,,XBT" yields three. The pieces are views into the caller's buffer and live no longer than
// it does.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Bytes from 0x80 up count as word bytes, so an accented letter right beside an alias stops it
// from being a whole word.
bool word_byte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80;
}

// An alias edge that is ASCII punctuation ("S&P 500", "EUR/USD") needs no word boundary there.
bool free_edge(unsigned char b) {
  return b < 0x80 && !word_byte(b);
}

// The alias must not be empty, since its first and last bytes are read at once. A hit inside a
// longer word does not end the search: in "golden gold" the hit at 0 is followed by 'e' and fails,
// the next one at 7 ends the text and succeeds.
bool occurs_as_word(std::string_view text, std::string_view alias) {
  const auto first = static_cast<unsigned char>(alias.front());
  const auto last = static_cast<unsigned char>(alias.back());
  for (size_t at = text.find(alias); at != std::string_view::npos; at = text.find(alias, at + 1)) {
    const size_t end = at + alias.size();
    const bool left = at == 0 || !word_byte(static_cast<unsigned char>(text[at - 1])) || free_edge(first);
    const bool right = end == text.size() || !word_byte(static_cast<unsigned char>(text[end])) || free_edge(last);
    if (left && right) return true;
  }
  return false;
}

}  // namespace

std::string_view news_builtin_tags_text() {
  return kBuiltin;
}

std::expected<std::vector<NewsTag>, std::string> news_tags_parse(std::string_view text) {
  std::vector<NewsTag> tags;
  size_t line_no = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    ++line_no;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = news_trim_white(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string n = std::to_string(line_no);
    const auto fields = split(line, ';');
    const std::string_view tag = fields.empty() ? std::string_view{} : news_trim_white(fields[0]);
    // Both semicolons are required even when a field is empty: "GDP ; ; GDP" splits into three
    // pieces and passes, "GDP ; GDP" gives two and fails.
    if (fields.size() != 3 || tag.empty()) return std::unexpected("line " + n + ": expected TAG ; roots ; aliases");
    if (tag.size() > 12) return std::unexpected("line " + n + ": tag " + quoted(tag) + " is too long");
    for (const auto& t : tags)
      if (equal_ignoring_case(t.tag, tag))
        return std::unexpected("line " + n + ": tag " + std::string(tag) + " is listed twice");
    NewsTag row;
    row.tag = std::string(tag);
    for (const auto piece : split(fields[1], ',')) {
      const auto root = news_trim_white(piece);
      if (root.empty()) continue;
      std::string r(root);
      // news_chart_tags looks roots up by exact comparison with an upper-cased symbol, so a root
      // kept as "btc" would never be found.
      for (char& c : r) c = upper(c);
      row.roots.push_back(std::move(r));
    }
    for (const auto piece : split(fields[2], ',')) {
      const auto alias = news_trim_white(piece);
      if (alias.empty()) continue;
      if (alias.front() == '=')
        row.aliases.push_back({std::string(alias.substr(1)), true});
      else
        row.aliases.push_back({lower_ascii(alias), false});
    }
    tags.push_back(std::move(row));
    // Tested after the row is added, so 64 rows pass and the 65th fails; a mask has no bit for it.
    if (tags.size() > kMaxNewsTags) return std::unexpected(std::string("at most 64 tags"));
  }
  return tags;
}

std::vector<NewsTag> news_tags_parse_or_default(std::string_view text) {
  // A text holding nothing but comments is not blank and parses to an empty list, which is
  // returned as it is; the built-in rows replace blank or failing text alone.
  if (!news_trim_white(text).empty())
    if (auto tags = news_tags_parse(text)) return std::move(*tags);
  return std::move(*news_tags_parse(kBuiltin));
}

uint64_t news_tags_match(const std::vector<NewsTag>& tags, std::string_view title, std::string_view summary) {
  std::string text;
  text.reserve(title.size() + 1 + summary.size());
  text.append(title);
  // The newline is a word boundary and keeps an alias from spanning both parts: "Dow" ending the
  // title and "Jones" opening the summary do not make "Dow Jones".
  text += '\n';
  text.append(summary);
  const std::string low = lower_ascii(text);
  uint64_t mask = 0;
  for (size_t i = 0; i < tags.size() && i < kMaxNewsTags; ++i) {
    for (const auto& alias : tags[i].aliases) {
      if (alias.text.empty() || alias.text.size() > text.size()) continue;
      if (occurs_as_word(alias.exact ? std::string_view(text) : std::string_view(low), alias.text)) {
        mask |= uint64_t{1} << i;
        break;
      }
    }
  }
  return mask;
}

// The names are views into the list, which must outlive them; bits beyond the list's end are
// ignored.
std::vector<std::string_view> news_tag_names(const std::vector<NewsTag>& tags, uint64_t mask) {
  std::vector<std::string_view> names;
  for (size_t i = 0; i < tags.size() && i < kMaxNewsTags; ++i)
    if (mask & (uint64_t{1} << i)) names.push_back(tags[i].tag);
  return names;
}

std::vector<std::string> news_headline_tag_names(std::string_view title, std::string_view summary,
                                                 const std::vector<NewsTag>& tags) {
  std::vector<std::string> out;
  for (const auto name : news_tag_names(tags, news_tags_match(tags, title, summary))) out.emplace_back(name);
  return out;
}

uint64_t news_chart_tags(const std::vector<NewsTag>& tags, std::string_view symbol) {
  std::string up(symbol);
  for (char& c : up) c = upper(c);
  const std::string base = up.substr(0, up.find_first_of(" -./:=_"));
  const auto month = [](char c) { return std::string_view("FGHJKMNQUVXZ").find(c) != std::string_view::npos; };
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  std::vector<std::string> candidates{base};
  // The length test keeps the stripped root from being empty: "USDT" alone stays as it is,
  // "BTCUSDT" adds "BTC".
  if (base.size() > 4)
    for (const std::string_view quote : {"USDT", "USDC", "BUSD", "PERP"})
      if (std::string_view(base).ends_with(quote)) candidates.push_back(base.substr(0, base.size() - 4));
  if (base.size() > 3 && std::string_view(base).ends_with("USD")) candidates.push_back(base.substr(0, base.size() - 3));
  // Futures contracts: root, month letter, year digits ("ESH4", "ESH24", "MESZ5").
  if ((base.size() == 4 || base.size() == 5) && month(base[2]) && digits(std::string_view(base).substr(3)))
    candidates.push_back(base.substr(0, 2));
  // Same shape with a three-character root: "M2KZ5" has Z at index 3 and the digit 5 after it,
  // giving "M2K". The test above wants a digit at index 3 and this one a letter, so at most one of
  // them applies.
  if ((base.size() == 5 || base.size() == 6) && month(base[3]) && digits(std::string_view(base).substr(4)))
    candidates.push_back(base.substr(0, 3));
  uint64_t mask = 0;
  for (size_t i = 0; i < tags.size() && i < kMaxNewsTags; ++i)
    for (const auto& c : candidates)
      if (equal_ignoring_case(c, tags[i].tag) ||
          std::find(tags[i].roots.begin(), tags[i].roots.end(), c) != tags[i].roots.end())
        mask |= uint64_t{1} << i;
  return mask;
}

// The root locale keeps the result independent of the machine's language settings. Lower-casing
// can change the byte length, so positions in the result do not map back to the input.
std::string news_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Plain substring search: "old" finds "gold", and the words may come in any order and from
// different fields. An empty word list matches every story.
bool news_search_match(std::string_view title, std::string_view summary, std::string_view feed_name,
                       const std::vector<std::string>& words) {
  if (words.empty()) return true;
  std::string all(title);
  // The blanks keep a search word without spaces from matching across the end of one field and the
  // start of the next.
  all += ' ';
  all.append(summary);
  all += ' ';
  all.append(feed_name);
  const std::string low = news_lower(all);
  for (const auto& w : words)
    if (low.find(w) == std::string::npos) return false;
  return true;
}

}  // namespace qx::news
