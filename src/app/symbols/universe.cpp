// symbols.cfg, the macro symbol universe.
//
// Format: UTF-8 text, lines ended by LF or CR LF (the CR is dropped), the last line
// may lack its end. Each line is trimmed of Unicode white space; empty lines and
// lines starting with "#" are skipped (no trailing comments). "[meta]" opens the
// meta section, where every "key = value" line is stored (a repeated key keeps the
// last value). "[group ID]" (at least 8 characters, ID trimmed, may be empty) opens
// a group and ends the meta section. Inside a group the keys are:
//   title   = the group's title (the id until set)
//   parent  = the ETF whose holdings the group lists (the last one wins)
//   symbols = white-space separated pieces SYMBOL or SYMBOL:WEIGHT (a decimal float);
//             a second symbols line extends the list
// Keys are case-sensitive; the value is everything after the first "=", trimmed.
// The first error stops the parse; no partial universe is returned:
//   "symbols.cfg line N: expected key = value"   (no "=" and not a header)
//   "symbols.cfg line N: key outside a group"    (before any group, outside meta)
//   "symbols.cfg line N: bad weight in PIECE"    (weight text not a number, or empty)
//   "symbols.cfg line N: unknown key KEY"
//   "symbols.cfg has no groups"
// Line numbers count every line from 1, blank and comment lines included. The
// fingerprint is the 64-bit FNV-1a hash of every byte of the text, CR and LF included.
#include "app/symbols/universe.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/symbols/detail/text.hpp"

namespace qx::app {

namespace {

// Lines end in CR LF; the last line has no end.
constexpr std::string_view kBuiltinText =
    "# Macro symbol universe read by qx-macro-quotes. Versioned with the program.\r\n"
    "# Symbols are in the broker's market-data form: cash indices as $SPX, futures roots\r\n"
    "# as /ES (the broker resolves the front month and quotes it as the contract, /ESZ26),\r\n"
    "# share classes as BRK/B.\r\n"
    "# Holdings groups: top ten of each Select Sector SPDR ETF from State Street's daily\r\n"
    "# holdings file, as of 2026-10-29 (fetched 2026-11-02), weights in percent of the fund.\r\n"
    "# Holdings drift and are refreshed quarterly. Not advice; no orders are sent from here.\r\n"
    "# Format: [group id] then title = ..., parent = ..., symbols = SYM or SYM:weight ...\r\n"
    "\r\n"
    "[meta]\r\n"
    "holdings_source = State Street Global Advisors, Select Sector SPDR daily holdings file\r\n"
    "holdings_asof = 2026-10-29\r\n"
    "fetched = 2026-11-02\r\n"
    "\r\n"
    "[group sectors]\r\n"
    "title = SPDR sector ETFs\r\n"
    "symbols = XLE XLF XLK XLV XLY XLP XLI XLB XLU XLRE XLC\r\n"
    "\r\n"
    "[group broad]\r\n"
    "title = Broad market ETFs\r\n"
    "symbols = SPY QQQ IWM DIA\r\n"
    "\r\n"
    "[group proxies]\r\n"
    "title = Pool and proxy ETFs (config/macro/pools.cfg, ingest PROXY_SYMBOLS)\r\n"
    "symbols = USO UNG DBA CORN SOYB WEAT XOP BDRY SMH KBE ITA GLD SLV XME CPER UUP TLT IEF SHY VIXY\r\n"
    "\r\n"
    "[group indices]\r\n"
    "title = Cash indices\r\n"
    "symbols = $SPX $VIX $NDX $DJI $RUT\r\n"
    "\r\n"
    "[group futures]\r\n"
    "title = Futures (front month)\r\n"
    "symbols = /ES /NQ /YM /RTY /CL /NG /GC /SI /HG /ZN /ZB /ZF /ZC /ZS /ZW /6E\r\n"
    "\r\n"
    "[group holdings_xle]\r\n"
    "title = Energy top 10 (XLE)\r\n"
    "parent = XLE\r\n"
    "symbols = XOM:24.26 CVX:18.34 COP:7.23 MPC:4.60 PSX:4.46 WMB:4.24 VLO:4.20 EOG:4.07 SLB:3.82 TRGP:3.19\r\n"
    "\r\n"
    "[group holdings_xlf]\r\n"
    "title = Financials top 10 (XLF)\r\n"
    "parent = XLF\r\n"
    "symbols = BRK/B:12.58 JPM:11.38 V:8.72 MA:6.41 BAC:4.14 GS:3.37 WFC:3.20 MS:2.81 C:2.63 AXP:2.12\r\n"
    "\r\n"
    "[group holdings_xlk]\r\n"
    "title = Technology top 10 (XLK)\r\n"
    "parent = XLK\r\n"
    "symbols = NVDA:14.98 AAPL:14.75 MSFT:11.41 AMD:4.85 AVGO:4.76 MU:4.06 INTC:2.68 PLTR:2.65 CSCO:2.51 AMAT:1.96\r\n"
    "\r\n"
    "[group holdings_xlv]\r\n"
    "title = Health Care top 10 (XLV)\r\n"
    "parent = XLV\r\n"
    "symbols = LLY:16.45 JNJ:9.92 ABBV:7.69 UNH:5.52 MRK:5.40 TMO:3.92 AMGN:3.73 GILD:3.07 ABT:2.71 PFE:2.55\r\n"
    "\r\n"
    "[group holdings_xly]\r\n"
    "title = Consumer Discretionary top 10 (XLY)\r\n"
    "parent = XLY\r\n"
    "symbols = AMZN:21.47 TSLA:18.84 HD:5.44 MCD:4.42 TJX:4.08 SBUX:3.14 LOW:3.04 BKNG:2.95 MAR:2.23 HLT:2.10\r\n"
    "\r\n"
    "[group holdings_xlp]\r\n"
    "title = Consumer Staples top 10 (XLP)\r\n"
    "parent = XLP\r\n"
    "symbols = WMT:11.10 COST:9.06 PG:7.67 KO:7.39 PM:6.68 MO:4.69 CL:4.39 MDLZ:4.16 PEP:4.06 TGT:4.00\r\n"
    "\r\n"
    "[group holdings_xli]\r\n"
    "title = Industrials top 10 (XLI)\r\n"
    "parent = XLI\r\n"
    "symbols = GE:6.01 CAT:5.50 RTX:4.97 GEV:4.37 UNP:3.32 DE:3.06 ETN:2.83 BA:2.52 UBER:2.48 LMT:2.42\r\n"
    "\r\n"
    "[group holdings_xlb]\r\n"
    "title = Materials top 10 (XLB)\r\n"
    "parent = XLB\r\n"
    "symbols = LIN:12.64 NEM:6.42 FCX:5.18 VMC:5.15 ECL:5.07 NUE:4.90 APD:4.85 STLD:4.84 MLM:4.84 SHW:4.73\r\n"
    "\r\n"
    "[group holdings_xlu]\r\n"
    "title = Utilities top 10 (XLU)\r\n"
    "parent = XLU\r\n"
    "symbols = NEE:12.63 SO:7.88 DUK:7.24 CEG:6.43 AEP:5.19 D:4.22 SRE:4.14 ETR:3.78 XEL:3.64 EXC:3.49\r\n"
    "\r\n"
    "[group holdings_xlre]\r\n"
    "title = Real Estate top 10 (XLRE)\r\n"
    "parent = XLRE\r\n"
    "symbols = WELL:11.29 PLD:8.17 EQIX:6.87 AMT:5.82 PSA:4.87 SPG:4.77 DLR:4.38 VMRK:4.30 O:4.28 CCI:4.25\r\n"
    "\r\n"
    "[group holdings_xlc]\r\n"
    "title = Communication Services top 10 (XLC)\r\n"
    "parent = XLC\r\n"
    "symbols = META:22.10 GOOGL:11.11 GOOG:8.95 DIS:5.49 TTWO:4.72 CMCSA:4.67 VZ:4.53 APP:4.31 T:4.29 TMUS:4.28";

// The standard text of a 64-bit float: optional sign, digits with an optional point
// and exponent, or inf / infinity / nan in any case. No hexadecimal, no "nan(...)".
std::optional<double> parse_weight(std::string_view t) {
  std::string_view body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body.empty() || body[0] == '+' || body[0] == '-' || body.find('(') != std::string_view::npos) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return t[0] == '-' ? -v : v;
}

std::string line_error(size_t line_no, const std::string& what) {
  return "symbols.cfg line " + std::to_string(line_no) + ": " + what;
}

}  // namespace

std::string_view universe_builtin_text() {
  return kBuiltinText;
}

std::expected<SymbolUniverse, std::string> parse_symbol_universe(std::string_view text) {
  SymbolUniverse u;
  bool in_meta = false;
  size_t line_no = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
    ++line_no;
    const std::string_view line = detail::trim_unicode_space(raw);
    if (line.empty() || line.starts_with('#')) continue;
    if (line == "[meta]") {
      in_meta = true;
      continue;
    }
    if (line.size() >= 8 && line.starts_with("[group ") && line.ends_with(']')) {
      UniverseGroup g;
      g.id = std::string(detail::trim_unicode_space(line.substr(7, line.size() - 8)));
      g.title = g.id;
      u.groups.push_back(std::move(g));
      in_meta = false;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::unexpected(line_error(line_no, "expected key = value"));
    const std::string key(detail::trim_unicode_space(line.substr(0, eq)));
    const std::string_view value = detail::trim_unicode_space(line.substr(eq + 1));
    if (in_meta) {
      u.meta[key] = std::string(value);
      continue;
    }
    if (u.groups.empty()) return std::unexpected(line_error(line_no, "key outside a group"));
    UniverseGroup& g = u.groups.back();
    if (key == "title") {
      g.title = std::string(value);
    } else if (key == "parent") {
      g.parent = std::string(value);
    } else if (key == "symbols") {
      for (std::string_view piece : detail::split_unicode_space(value)) {
        const size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
          g.symbols.push_back({std::string(piece), std::nullopt});
          continue;
        }
        const auto w = parse_weight(piece.substr(colon + 1));
        if (!w) return std::unexpected(line_error(line_no, "bad weight in " + std::string(piece)));
        g.symbols.push_back({std::string(piece.substr(0, colon)), *w});
      }
    } else {
      return std::unexpected(line_error(line_no, "unknown key " + key));
    }
  }
  if (u.groups.empty()) return std::unexpected(std::string("symbols.cfg has no groups"));
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  u.fingerprint = hex;
  return u;
}

SymbolUniverse universe_builtin() {
  auto u = parse_symbol_universe(kBuiltinText);
  if (!u) {
    std::fprintf(stderr, "compiled symbols.cfg parses (checked by a test): %s\n", u.error().c_str());
    std::abort();
  }
  return std::move(*u);
}

}  // namespace qx::app
