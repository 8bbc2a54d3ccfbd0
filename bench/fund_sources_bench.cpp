// The fundamentals sources' readers on generated answers of the services' sizes:
// - the SEC ticker file (10,000 rows) against simdjson's DOM walk reading the same members
//   into the same two maps (aim: ratio 0.5);
// - a 100-entry filing feed and a 1 MB RSS feed (the user's feeds) against expat collecting
//   the same fields per entry (aim: ratio 1); ours also reads dates, cleans headlines and
//   makes the events;
// - a 20,000-print options answer (aim: at most 20 ms) and 15,000 positioning rows (aim: at
//   most 15 ms), each against our own JSON parse of the same answer ("self": the share of the time the parse is).
#include <expat.h>
#include <simdjson.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_common.hpp"
#include "core/fund.hpp"
#include "core/json.hpp"
#include "fund/shared.hpp"
#include "fund/sources/cftc.hpp"
#include "fund/sources/options_feed.hpp"
#include "fund/sources/sec.hpp"
#include "fund/sources/user_feeds.hpp"

namespace {

using namespace qx;
// Collects a size from every successful run and is printed by main, so the parsed results count as
// used.
uint64_t g_sink = 0;

// Two rows in a row share a cik, since it is 100000 + i / 2: rows 0 and 1 both get 100000, with
// tickers T0000 and T0001. The 10,000 rows therefore make 5,000 companies, the number both ticker
// benchmarks check.
const std::string& ticker_file() {
  static const std::string doc = [] {
    std::string d = "{\"fields\":[\"cik\",\"name\",\"ticker\",\"exchange\"],\"data\":[";
    for (int i = 0; i < 10000; ++i) {
      char row[160];
      std::snprintf(row, sizeof row, "%s[%d,\"Company Number %d Inc.\",\"T%04d\",\"%s\"]", i ? "," : "", 100000 + i / 2,
                    i, i, i % 3 ? "Nasdaq" : "NYSE");
      d += row;
    }
    return d + "]}";
  }();
  return doc;
}

// Builds 100 entries with two items each. The summary holds escaped markup, so a reader must
// decode the entities before it can find the fields in it.
const std::string& filing_feed() {
  static const std::string doc = [] {
    std::string d = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
    for (int i = 0; i < 100; ++i) {
      // Both numbers keep a fixed width over the loop: cik runs from 1000 to 1099 and the
      // accession suffix from 100000 to 100099.
      const std::string cik = std::to_string(1000 + i), acc = "00000" + cik + "-24-" + std::to_string(100000 + i);
      d += "<entry><title>8-K - Company " + cik + " Inc (000000" + cik +
           ") (Filer)</title><link rel=\"alternate\" type=\"text/html\" "
           "href=\"https://www.sec.gov/Archives/edgar/data/" +
           cik +
           "/x-index.htm\"/><summary type=\"html\"> &lt;b&gt;Filed:&lt;/b&gt; 2024-05-02 &lt;b&gt;AccNo:&lt;/b&gt; " +
           acc +
           " &lt;b&gt;Size:&lt;/b&gt; 1 MB&lt;br&gt;Item 2.02: Results of Operations&lt;br&gt;Item 9.01: "
           "Exhibits</summary><updated>2024-05-02T16:05:12-04:00</updated><category scheme=\"https://www.sec.gov/\" "
           "label=\"form type\" term=\"8-K\"/><id>urn:tag:sec.gov,2008:accession-number=" +
           acc + "</id></entry>\n";
    }
    return d + "</feed>\n";
  }();
  return doc;
}

const std::string& rss_feed() {
  static const std::string doc = [] {
    // A fixed seed, so the text and its length are the same in every run.
    std::mt19937_64 rng(7);
    const char* words[] = {"Bitcoin", "rallies", "as",       "Fed",  "holds", "rates", "crude", "oil",
                           "slips",   "Nvidia",  "earnings", "beat", "euro",  "gains", "gold",  "steady"};
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Bench</title>\n";
    for (int i = 0; i < 1500; ++i) {
      std::string title, body;
      // The modulus must equal the number of words in the array, 16; a larger one would read past
      // its end.
      for (int k = 0; k < 10; ++k) title += std::string(k ? " " : "") + words[rng() % 16];
      for (int k = 0; k < 90; ++k) body += std::string(k ? " " : "") + words[rng() % 16];
      // The minute is 10 + i % 50, from 10 to 59, so it always has two digits and the date stays
      // valid. The escaped ampersand in the title and the CDATA body make the readers handle both
      // forms of text.
      d += "<item><title>" + title + " &amp; more</title><link>https://news.example.com/story/" + std::to_string(i) +
           "</link><guid isPermaLink=\"false\">id-" + std::to_string(i) +
           "</guid><pubDate>Tue, 05 Mar 2024 10:" + std::to_string(10 + i % 50) +
           ":30 GMT</pubDate><description><![CDATA[<p>" + body + "</p>]]></description></item>\n";
    }
    return d + "</channel></rss>\n";
  }();
  return doc;
}

// One JSON object per line, with no array around them. For i = 7 the line is a QQQ put expiring
// 2025-01-17, strike 107.5, size 8, price 7.25, side ask. Prints are 1 ms apart, so all 20,000
// span just under 20 seconds.
const std::string& options_answer() {
  static const std::string doc = [] {
    std::string d;
    const char* und[] = {"SPY", "QQQ", "AAPL", "TSLA", "NVDA", "IWM"};
    for (int i = 0; i < 20000; ++i) {
      char line[320];
      std::snprintf(line, sizeof line,
                    "{\"underlying\":\"%s\",\"expiry\":\"2025-01-%02d\",\"right\":\"%s\",\"strike\":%d.5,\"size\":%d,"
                    "\"price\":%d.25,\"t_ns\":%lld,\"exchange\":\"X%d\",\"side\":\"%s\",\"oi\":%d,\"id\":\"p%d\"}\n",
                    und[i % 6], 10 + i % 20, i % 2 ? "put" : "call", 100 + i % 300, 1 + i % 900, i % 9,
                    1737127800000000000LL + i * 1000000LL, i % 5, i % 3 ? "ask" : "bid", 400 + i % 800, i);
      d += line;
    }
    return d;
  }();
  return doc;
}

// A single JSON array whose figures are strings, so the reader has to convert each one. Days stop
// at 28, which keeps every month and day pair a real date. For i = 13 the row is dated 2024-02-14,
// with code 088691 and open interest 500013.
const std::string& cftc_rows() {
  static const std::string doc = [] {
    const char* codes[] = {"13874A", "209742", "124603", "239742", "067651", "088691", "084691", "085692"};
    std::string d = "[";
    // Date and code together repeat every 168 rows, the least common multiple of 12, 28 and 8, yet
    // BM_cftc_ours expects 15,000 events: one per row, repeats included.
    for (int i = 0; i < 15000; ++i) {
      char row[900];
      std::snprintf(row, sizeof row,
                    "%s{\"report_date_as_yyyy_mm_dd\":\"2024-%02d-%02dT00:00:00.000\",\"cftc_contract_market_code\":"
                    "\"%s\",\"contract_market_name\":\"MARKET %d\",\"open_interest_all\":\"%d\","
                    "\"change_in_open_interest_all\":\"%d\",\"noncomm_positions_long_all\":\"%d\","
                    "\"noncomm_positions_short_all\":\"%d\",\"noncomm_postions_spread_all\":\"%d\","
                    "\"change_in_noncomm_long_all\":\"%d\",\"change_in_noncomm_short_all\":\"%d\","
                    "\"comm_positions_long_all\":\"%d\",\"comm_positions_short_all\":\"%d\","
                    "\"change_in_comm_long_all\":\"1\",\"change_in_comm_short_all\":\"2\","
                    "\"nonrept_positions_long_all\":\"3\",\"nonrept_positions_short_all\":\"4\","
                    "\"change_in_nonrept_long_all\":\"5\",\"change_in_nonrept_short_all\":\"6\"}",
                    i ? "," : "", 1 + i % 12, 1 + i % 28, codes[i % 8], i, 500000 + i, i % 1000, 250000 + i, 49000 + i,
                    30000, 1200, -300, 100000, 280000);
      d += row;
    }
    return d + "]";
  }();
  return doc;
}

// Request and response are built once outside the clock; the source is new in each run, so its
// company map starts empty, like the two maps of the simdjson run.
void BM_tickers_ours(benchmark::State& state) {
  fund::FundRequest req;
  req.url = std::string(fund::kSecWwwBase) + "/files/company_tickers_exchange.json";
  const fund::FundResponse resp{{}, ticker_file(), 200, 0, 0};
  bench::run_clocked(state, "tickers_ours", 10000, bench::thread_seconds, [&] {
    fund::SecSource s;
    core::FundBatch b;
    // Checks the number of companies, not rows, because two rows share each cik. A wrong count
    // fails the benchmark rather than timing a partial parse.
    if (!s.parse(req, resp, 0, b) || s.companies().size() != 5000) return bench::fail_run(state, "ticker map");
    g_sink += s.companies().size();
  });
}

void BM_tickers_simdjson(benchmark::State& state) {
  // The parser is kept between runs, so simdjson can reuse its buffers. The padded copy of the
  // file, which simdjson needs for reading past the end, is also made outside the clock.
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(ticker_file());
  bench::run_clocked(state, "tickers_simdjson", 10000, bench::thread_seconds, [&] {
    std::map<uint64_t, fund::CompanyEntry> companies;
    std::unordered_map<uint64_t, uint64_t> by_ticker;
    simdjson::dom::element doc;
    // get returns an error code, and a non-zero one means that the parse failed.
    if (parser.parse(padded).get(doc)) return bench::fail_run(state, "simdjson");
    for (simdjson::dom::element row : doc["data"].get_array()) {
      simdjson::dom::array a = row.get_array();
      const uint64_t cik = static_cast<uint64_t>(int64_t(a.at(0)));
      fund::CompanyEntry& e = companies[cik];
      // The first row of a cik sets the name: 100000 keeps "Company Number 0 Inc." when row 1 adds
      // its ticker.
      if (e.name.empty()) e.name = std::string(std::string_view(a.at(1)));
      const uint64_t key = core::ticker_key_u64(std::string_view(a.at(2)));
      // A linear search is enough, as a company here has two tickers at most.
      if (std::find(e.ticker_keys.begin(), e.ticker_keys.end(), key) == e.ticker_keys.end())
        e.ticker_keys.push_back(key);
      // emplace keeps the first cik if a key comes twice.
      by_ticker.emplace(key, cik);
    }
    if (companies.size() != 5000) return bench::fail_run(state, "simdjson map");
    g_sink += companies.size();
  });
}

// State of one expat parse, handed to the three callbacks as user data. A text element is stored
// in fields at the position its name has in names, which must point to five entries that outlive
// the parse. A field of -1 means that no text is being collected.
struct Collector {
  std::vector<std::string> fields[5];
  const std::string_view* names = nullptr;
  std::string_view element;
  std::string text;
  int field = -1;
  bool in_item = false;
};

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** attrs) {
  auto* c = static_cast<Collector*>(ud);
  const std::string_view n = name;
  // Set before the field check, so elements outside an item, such as the channel's own title, are
  // skipped and do not disturb the count of fields[0].
  if (n == c->element) c->in_item = true;
  if (!c->in_item) return;
  // Opening a listed element makes it the current field and drops the text of the one before.
  for (int k = 0; k < 5; ++k)
    if (n == c->names[k]) c->field = k, c->text.clear();
  // Atom keeps these values in attributes, not in text. attrs holds names and values in turn and
  // ends with a null pointer, hence the step of 2. Matches go to slot 4, whatever name that slot
  // has.
  if (n == "link" || n == "category")
    for (int i = 0; attrs[i] != nullptr; i += 2)
      if (std::string_view(attrs[i]) == "href" || std::string_view(attrs[i]) == "term")
        c->fields[4].push_back(attrs[i + 1]);
}

void XMLCALL on_end(void* ud, const XML_Char* name) {
  auto* c = static_cast<Collector*>(ud);
  if (std::string_view(name) == c->element) c->in_item = false;
  // Any end tag closes the current field, so a listed element must hold plain text without child
  // elements, as the generated feeds do.
  if (c->field >= 0) c->fields[c->field].push_back(c->text), c->field = -1;
}

void XMLCALL on_text(void* ud, const XML_Char* s, int len) {
  auto* c = static_cast<Collector*>(ud);
  // Expat may deliver one text in several pieces, for example around an entity like &amp;, so
  // pieces are appended until the end tag. The piece has no terminating zero; len is its only
  // bound.
  if (c->field >= 0) c->text.append(s, size_t(len));
}

// Runs one document through a reused parser, timed per entry. want is both the number of items for
// the tally and the expected count of the first field, and must be above 0 because the last entry
// is read after the check.
void expat_run(benchmark::State& state, const char* name, const std::string& doc, std::string_view element,
               const std::string_view* names, size_t want) {
  XML_Parser p = XML_ParserCreate(nullptr);
  bench::run_clocked(state, name, double(want), bench::thread_seconds, [&] {
    // A reset also clears the user data and handlers, so they are set again in each run, with a
    // new Collector.
    XML_ParserReset(p, nullptr);
    Collector c;
    c.names = names;
    c.element = element;
    XML_SetUserData(p, &c);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    // The final 1 marks the document as complete, so an unfinished one is an error and not a wait
    // for more input.
    if (XML_Parse(p, doc.data(), int(doc.size()), 1) != XML_STATUS_OK || c.fields[0].size() != want)
      return bench::fail_run(state, "expat failed");
    g_sink += c.fields[0].back().size();
  });
  XML_ParserFree(p);
}

void BM_filings_ours(benchmark::State& state) {
  fund::FundRequest req;
  req.url = std::string(fund::kSecWwwBase) + "/cgi-bin/browse-edgar?action=getcurrent";
  const fund::FundResponse resp{{}, filing_feed(), 200, 0, 0};
  // One source serves all runs here, unlike in the ticker benchmark, so it has to return the full
  // 200 events for the same feed each time.
  fund::SecSource s;
  bench::run_clocked(state, "filings_ours", 100, bench::thread_seconds, [&] {
    core::FundBatch b;
    // 200 events from 100 entries: two per entry, matching the two items in each summary. The time
    // passed in is a few hours after the entries' updated time.
    if (!s.parse(req, resp, 1'714'700'000'000'000'000, b) || b.events.size() != 200)
      return bench::fail_run(state, "filing events");
    g_sink += b.events.size();
  });
}

void BM_filings_expat(benchmark::State& state) {
  // No element can be named "-", so slot 4 receives nothing but the href and term values that
  // on_start adds.
  static constexpr std::string_view kNames[] = {"title", "summary", "updated", "id", "-"};
  expat_run(state, "filings_expat", filing_feed(), "entry", kNames, 100);
}

void BM_rss_ours(benchmark::State& state) {
  fund::FeedItemContext ctx;
  // Noon GMT on the day of the items, about an hour after the newest of them at 10:59.
  ctx.now_ns = 1'709'640'000'000'000'000;
  ctx.url = "https://news.example.com/rss";
  ctx.feed_name = "Bench";
  bench::run_clocked(state, "rss_ours", 1500, bench::thread_seconds, [&] {
    core::FundBatch b;
    if (!fund::user_feed_items(rss_feed(), ctx, b) || b.events.size() != 1500) return bench::fail_run(state, "rss");
    g_sink += b.events.size();
  });
}

void BM_rss_expat(benchmark::State& state) {
  // The generated feed has no dc:date and its links have no attributes, so slot 4 stays empty
  // here.
  static constexpr std::string_view kNames[] = {"title", "link", "guid", "pubDate", "dc:date"};
  expat_run(state, "rss_expat", rss_feed(), "item", kNames, 1500);
}

void BM_options_ours(benchmark::State& state) {
  // Must come before build_requests: the source gets its feed from this published setting, and an
  // empty plan fails the run.
  fund::fund_options_feed_try_publish(fund::OptionsFeed{"https://options.example.org/prints", "bench"});
  const fund::FundResponse resp{{}, options_answer(), 200, 0, 0};
  bench::run_clocked(state, "options_ours", 20000, bench::thread_seconds, [&] {
    fund::OptionsFeedSource s;
    const fund::FundPlan plan = s.build_requests(0);
    core::FundBatch b;
    // The time passed in is 100 seconds after the first print and about 80 after the last, so no
    // print lies in the future.
    if (plan.requests.empty() || !s.parse(plan.requests[0], resp, 1'737'127'900'000'000'000, b))
      return bench::fail_run(state, "options");
    g_sink += b.events.size();
  });
}

void BM_options_json(benchmark::State& state) {
  bench::run_clocked(state, "options_json", 20000, bench::thread_seconds, [&] {
    uint32_t skipped = 0;
    // The parse step alone on the same answer, so that options_ours divided by it shows what
    // making the events adds.
    const auto v = fund::options_feed_values(options_answer(), &skipped);
    if (!v || v->size() != 20000) return bench::fail_run(state, "options json");
    g_sink += v->size();
  });
}

void BM_cftc_ours(benchmark::State& state) {
  fund::FundRequest req;
  req.url = std::string(fund::kCftcBase) + "/resource/6dca-aqww.json?$select=x";
  const fund::FundResponse resp{{}, cftc_rows(), 200, 0, 0};
  bench::run_clocked(state, "cftc_ours", 15000, bench::thread_seconds, [&] {
    // A new source each run, so nothing it remembers from one answer can shorten the next.
    fund::CftcSource s;
    core::FundBatch b;
    if (!s.parse(req, resp, 1'735'000'000'000'000'000, b) || b.events.size() != 15000)
      return bench::fail_run(state, "cftc rows");
    g_sink += b.events.size();
  });
}

void BM_cftc_json(benchmark::State& state) {
  bench::run_clocked(state, "cftc_json", 15000, bench::thread_seconds, [&] {
    // Parses the same rows without making events, the part of cftc_ours that is plain JSON work.
    const auto v = core::json_parse(cftc_rows());
    if (!v || v->arr.size() != 15000) return bench::fail_run(state, "cftc json");
    g_sink += v->arr.size();
  });
}

BENCHMARK(BM_tickers_ours);
BENCHMARK(BM_tickers_simdjson);
BENCHMARK(BM_filings_ours);
BENCHMARK(BM_filings_expat);
BENCHMARK(BM_rss_ours);
BENCHMARK(BM_rss_expat);
BENCHMARK(BM_options_ours);
BENCHMARK(BM_options_json);
BENCHMARK(BM_cftc_ours);
BENCHMARK(BM_cftc_json);

// Scales the mean time per item to a whole answer: 0.03 s over 40,000 prints, two runs, gives 1e3
// * 0.03 / 40000 * 20000 = 15 ms. Prints nothing if a filter skipped the benchmark.
void print_ms(const char* name, const char* label, double items, double aim_ms) {
  const auto& t = bench::tallies()[name];
  if (t.items > 0)
    std::printf("%s: %.2f ms per answer (aim at most %.0f)\n", label, 1e3 * t.seconds / t.items * items, aim_ms);
}

}  // namespace

int main(int argc, char** argv) {
  // Each pair names two tallies, ours first, and takes the label at the same position in the
  // second list. The names must match those given to run_clocked.
  const int rc = bench::bench_main(
      argc, argv,
      {{"tickers_ours", "tickers_simdjson"},
       {"filings_ours", "filings_expat"},
       {"rss_ours", "rss_expat"},
       {"options_ours", "options_json"},
       {"cftc_ours", "cftc_json"}},
      {"sec_ticker_file", "sec_filing_feed", "user_feed_rss", "self options_feed_parse", "self cftc_rows"});
  print_ms("options_ours", "options feed answer (20,000 prints)", 20000, 20);
  print_ms("cftc_ours", "positioning rows (15,000)", 15000, 15);
  // Printing part of the sum makes it visible output, so the compiler has to keep the additions.
  std::printf("(sink %llu)\n", static_cast<unsigned long long>(g_sink % 10));
  return rc;
}
