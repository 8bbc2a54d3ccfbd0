// news_document_read on a 1 MB RSS document of 1,500 items against expat collecting the same
// fields (title, link, guid, description, pubDate) into strings per item, with its parser reused
// through XML_ParserReset as its documentation advises. Ours does more per item than expat here:
// it also strips markup from titles and summaries, folds white space and reads the dates.
// news_tags_match runs over the same 1,500 headlines with the built-in tags (target: at most
// 30 microseconds per headline, printed after the table).
#include <expat.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "news/document.hpp"
#include "news/tags.hpp"

namespace {

// Two readers take the same generated RSS text, and each must find 1,500 items or its run fails.
// On the expat side three callbacks share a Collector through the user data pointer: on_start
// picks the field, on_text gathers its characters and on_end stores them. Tag matching then runs
// on items read before its clock starts. Results are added to g_sink, which main prints, so the
// work cannot be optimised away.
uint64_t g_sink = 0;

// Built on the first call and kept; the fixed seed gives the same words each time. The summary
// sits in CDATA, so its p tags reach a reader as plain text, not as elements.
const std::string& corpus() {
  static const std::string doc = [] {
    std::mt19937_64 rng(7);
    const char* words[] = {"Bitcoin", "rallies", "as",       "Fed",  "holds", "rates", "crude", "oil",
                           "slips",   "Nvidia",  "earnings", "beat", "euro",  "gains", "gold",  "steady"};
    std::string d =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>Bench</title>\n";
    for (int i = 0; i < 1500; ++i) {
      std::string title, body;
      for (int k = 0; k < 10; ++k) title += std::string(k ? " " : "") + words[rng() % 16];
      for (int k = 0; k < 90; ++k) body += std::string(k ? " " : "") + words[rng() % 16];
      // The minute is 10 + i % 50, so it stays within 10 to 59 and has two digits; item 73 gets
      // 33.
      d += "<item><title>" + title + " &amp; more</title><link>https://news.example.com/story/" + std::to_string(i) +
           "</link><guid isPermaLink=\"false\">id-" + std::to_string(i) +
           "</guid><pubDate>Tue, 05 Mar 2024 10:" + std::to_string(10 + i % 50) +
           ":30 GMT</pubDate><description><![CDATA[<p>" + body + "</p>]]></description></item>\n";
    }
    return d + "</channel></rss>\n";
  }();
  return doc;
}

struct Collector {
  std::vector<std::string> fields[5];
  std::string text;
  // Index into fields of the element being read, or -1 when its text is not wanted.
  int field = -1;
  bool in_item = false;
};

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char**) {
  auto* c = static_cast<Collector*>(ud);
  const std::string_view n = name;
  if (n == "item") c->in_item = true;
  // The channel has a title of its own before the first item. Without this test fields[0] would
  // hold 1,501 entries and the count check would fail.
  if (!c->in_item) return;
  // The order here fixes the index in Collector::fields; titles must stay at 0, which the
  // benchmark counts.
  static const std::string_view kNames[] = {"title", "link", "guid", "description", "pubDate"};
  for (int k = 0; k < 5; ++k)
    if (n == kNames[k]) c->field = k, c->text.clear();
}

void XMLCALL on_end(void* ud, const XML_Char* name) {
  auto* c = static_cast<Collector*>(ud);
  if (std::string_view(name) == "item") c->in_item = false;
  // Going back to -1 keeps text between elements out of the next field.
  if (c->field >= 0) c->fields[c->field].push_back(c->text), c->field = -1;
}

void XMLCALL on_text(void* ud, const XML_Char* s, int len) {
  auto* c = static_cast<Collector*>(ud);
  // Expat may hand over one element's text in several calls, for example around an entity, so the
  // pieces are appended.
  if (c->field >= 0) c->text.append(s, size_t(len));
}

void BM_document_ours(benchmark::State& state) {
  const std::string& doc = corpus();
  qx::bench::run_clocked(state, "document_ours", double(doc.size()), qx::bench::thread_seconds, [&] {
    const auto items = qx::news::news_document_read(doc);
    if (!items || items->size() != 1500) return qx::bench::fail_run(state, "wrong story count");
    g_sink += items->back().title.size();
  });
}

void BM_document_expat(benchmark::State& state) {
  const std::string& doc = corpus();
  XML_Parser p = XML_ParserCreate(nullptr);
  qx::bench::run_clocked(state, "document_expat", double(doc.size()), qx::bench::thread_seconds, [&] {
    XML_ParserReset(p, nullptr);
    Collector c;
    // XML_ParserReset drops the handlers and user data, so they are set again on each pass.
    XML_SetUserData(p, &c);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    // The last argument marks the final piece, so an unfinished document is an error.
    if (XML_Parse(p, doc.data(), int(doc.size()), 1) != XML_STATUS_OK || c.fields[0].size() != 1500)
      return qx::bench::fail_run(state, "expat failed");
    g_sink += c.fields[0].back().size();
  });
  XML_ParserFree(p);
}

void BM_tags_match(benchmark::State& state) {
  const auto items = qx::news::news_document_read(corpus()).value();
  const auto tags = qx::news::news_tags_parse_or_default("");
  qx::bench::run_clocked(state, "tags_match", double(items.size()), qx::bench::thread_seconds, [&] {
    for (const auto& i : items) g_sink += qx::news::news_tags_match(tags, i.title, i.summary);
  });
}

BENCHMARK(BM_document_ours);
BENCHMARK(BM_document_expat);
BENCHMARK(BM_tags_match);

}  // namespace

int main(int argc, char** argv) {
  const int rc = qx::bench::bench_main(argc, argv, {{"document_ours", "document_expat"}}, {"news_document_read"});
  // With no headlines timed, as when a filter leaves this benchmark out, the line is skipped and
  // nothing is divided by zero.
  if (const auto& t = qx::bench::tallies()["tags_match"]; t.items > 0)
    std::printf("news_tags_match: %.1f us per headline (aim at most 30)\n", 1e6 * t.seconds / t.items);
  std::printf("(sink %llu)\n", static_cast<unsigned long long>(g_sink % 10));
  return rc;
}
