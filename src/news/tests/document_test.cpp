/*
 * Checks how feed documents are read, by comparing results with values fixed here or with a second
 * reader. The fixture test runs a Python script as a child process, brings both readings into the
 * same tab-separated lines and compares them story by story. The table tests feed in small inline
 * documents and pin trimming, fallbacks, error texts and the depth limit. The item hash is rebuilt
 * by hand, so its test does not lean on the code it checks.
 */
#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "news/document.hpp"

namespace qx::news {
namespace {

const std::string kData = QX_NEWS_TEST_DATA;

// Binary mode keeps each byte as stored, carriage returns included. A missing file yields an empty
// string, which the reader then refuses as not being a feed.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// The independent reader's view of a fixture: one "title\tlink\tid\ttime" line per story.
std::vector<std::string> oracle(const std::string& file) {
  const std::string cmd = "/usr/bin/python3 " + kData + "/../feed_oracle.py " + kData + "/" + file;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf{};
  // Reads to the end before pclose, since a child blocked on a full pipe would never exit. The
  // order inside the condition matters too: with a null p, fread is not called.
  for (size_t n; p && (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  // A non-zero exit of the script fails the test here, so a half-written list is not mistaken for
  // its answer.
  EXPECT_EQ(p ? pclose(p) : -1, 0) << cmd;
  return lines_of(out);
}

std::vector<std::string> ours(const std::string& file) {
  const auto items = news_document_read(read_file(kData + "/" + file));
  EXPECT_TRUE(items.has_value()) << file << ": " << items.error();
  std::vector<std::string> out;
  if (items)
    for (const auto& i : *items) out.push_back(i.title + "\t" + i.link + "\t" + i.id + "\t" + std::to_string(i.time));
  return out;
}

TEST(NewsDocument, FixturesAgreeWithStandardLibraryReader) {
  // Where we mean to differ from the standard library's reading: a reference to U+0000 reads
  // as a blank instead of becoming a replacement character.
  struct Divergence {
    const char* file;
    const char* theirs;
    const char* ours;
  };
  const Divergence divergences[] = {
      {"rss2_content.xml",
       "Odd bytes \xEF\xBF\xBD stay visible\thttps://news.example.com/2024/03/odd\thttps://news.example.com/2024/03/"
       "odd\t1709629200",
       "Odd bytes stay visible\thttps://news.example.com/2024/03/odd\thttps://news.example.com/2024/03/"
       "odd\t1709629200"}};
  std::set<const Divergence*> seen;
  for (const char* file : {"rss2_content.xml", "feedburner.xml", "rdf.xml", "atom.xml"}) {
    const auto theirs = oracle(file);
    const auto mine = ours(file);
    ASSERT_EQ(theirs.size(), mine.size()) << file;
    ASSERT_FALSE(mine.empty()) << file;
    for (size_t i = 0; i < mine.size(); ++i) {
      if (theirs[i] == mine[i]) continue;
      const Divergence* listed = nullptr;
      for (const auto& d : divergences)
        if (file == std::string_view(d.file) && theirs[i] == d.theirs && mine[i] == d.ours) listed = &d;
      // A difference passes only when both full lines equal one listed entry; a new difference in
      // the same story still fails.
      EXPECT_NE(listed, nullptr) << file << " story " << i << "\n theirs: " << theirs[i] << "\n ours:   " << mine[i];
      seen.insert(listed);
    }
  }
  // Each listed difference must also turn up: if the readers came to agree, seen would be empty
  // against one entry and the test would fail.
  EXPECT_EQ(seen.size(), std::size(divergences));
}

TEST(NewsDocument, SummariesAndIds) {
  const auto rss = news_document_read(read_file(kData + "/rss2_content.xml")).value();
  ASSERT_EQ(rss.size(), 4u);
  EXPECT_EQ(rss[0].summary, "Producers meet &hellip; again.");
  EXPECT_EQ(rss[0].time, 1709626800);  // 08:20 UTC: the zone follows minutes without seconds
  EXPECT_EQ(rss[1].summary, "Bullion rose 2% on the day.");
  EXPECT_EQ(rss[3].time, 0);
  const auto fb = news_document_read(read_file(kData + "/feedburner.xml")).value();
  ASSERT_EQ(fb.size(), 2u);
  EXPECT_EQ(fb[0].summary, "The Federal Reserve kept its benchmark rate unchanged.");
  EXPECT_EQ(fb[1].summary, "");
  const auto atom = news_document_read(read_file(kData + "/atom.xml")).value();
  ASSERT_EQ(atom.size(), 3u);
  EXPECT_EQ(atom[0].summary, "Trading starts Friday.");
  EXPECT_EQ(atom[1].summary, "");
  EXPECT_EQ(atom[2].summary, "Maker fees drop.");
}

std::string rss_item(const std::string& inner) {
  return "<rss><channel><item>" + inner + "</item></channel></rss>";
}

// Each row is a one-story document and what should remain of it. A blank guid falls back to the
// trimmed link, and without either the id is empty. A description that is just the title with an
// ellipsis straight after it is dropped, while a space before the ellipsis or further words keep
// it. A blank pubDate gives way to updated; a date that cannot be read gives 0. 1714557600 is
// 19844 days of 86400 s plus 36000 s, which is 10:00 UTC on 1 May 2024.
TEST(NewsDocument, TidyingTable) {
  struct Case {
    std::string body;
    const char* title;
    const char* summary;
    const char* id;
    int64_t time;
  } cases[] = {
      {rss_item("<title>T</title><link> L </link><guid> </guid>"), "T", "", "L", 0},
      {rss_item("<title>T</title>"), "T", "", "", 0},
      {rss_item("<title>Head</title><description>Head \xE2\x80\xA6</description>"), "Head", "Head \xE2\x80\xA6", "", 0},
      {rss_item("<title>Head</title><description>Head\xE2\x80\xA6</description>"), "Head", "", "", 0},
      {rss_item("<title>Head</title><description>Head and more</description>"), "Head", "Head and more", "", 0},
      {rss_item("<title>T</title><dc:date>2024-05-01T10:00:00Z</dc:date>"), "T", "", "", 1714557600},
      {rss_item("<title>T</title><pubDate> </pubDate><updated>01 May 2024 10:00 GMT</updated>"), "T", "", "",
       1714557600},
      {rss_item("<title>T</title><pubDate>yesterday</pubDate>"), "T", "", "", 0},
      {rss_item("<title>T</title><guid> g1 </guid>"), "T", "", "g1", 0},
      // Unicode white space: a no-break or ideographic space is blank too.
      {rss_item("<title>T</title><link>\xC2\xA0L\xE3\x80\x80</link><guid>\xC2\xA0</guid>"), "T", "", "L", 0},
      {rss_item("<title>T</title><guid>\xE2\x80\x83g2\xC2\xA0</guid>"), "T", "", "g2", 0},
      // A decoded U+0000 reads as a blank in the shown title.
      {rss_item("<title>a&#0;b</title>"), "a b", "", "", 0},
      {"<feed><entry><title>A</title><link rel=\"self\" href=\"s\"/></entry></feed>", "A", "", "s", 0},
      {"<feed><entry><title>A</title><link rel=\"self\" href=\"s\"/><link href=\" a&amp;b \"/></entry></feed>", "A", "",
       "a&b", 0},
  };
  for (const auto& c : cases) {
    const auto items = news_document_read(c.body);
    ASSERT_TRUE(items.has_value()) << c.body << items.error();
    ASSERT_EQ(items->size(), 1u) << c.body;
    const auto& i = items->front();
    EXPECT_EQ(i.title, c.title) << c.body;
    EXPECT_EQ(i.summary, c.summary) << c.body;
    EXPECT_EQ(i.id, c.id) << c.body;
    EXPECT_EQ(i.time, c.time) << c.body;
  }
}

// A NUL byte in a story's text (literal or inside CDATA) reads as a blank: the title and
// summary keep every word after it.
TEST(NewsDocument, ANulByteInAStoryReadsAsABlank) {
  using namespace std::string_literals;
  // The s suffix carries the length along; without it the literal would end at its first NUL when
  // made into a string. No digit from 0 to 7 may follow \0 in these literals, as it would join the
  // escape.
  const struct {
    std::string body;
    const char* title;
    const char* summary;
  } cases[] = {
      {rss_item("<title>Fed\0holds rates</title><description>Markets\0 rise</description>"s), "Fed holds rates",
       "Markets rise"},
      {rss_item("<title><![CDATA[Fed\0holds rates]]></title>"s), "Fed holds rates", ""},
      {rss_item("<title><![CDATA[\0Fed <b>holds</b>\0]]></title>"s), "Fed holds", ""},
      {"<feed><entry><title>Fed &amp;\0ECB</title><summary>a\0\0b</summary></entry></feed>"s, "Fed & ECB", "a b"},
  };
  for (const auto& c : cases) {
    const auto items = news_document_read(c.body);
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().title, c.title);
    EXPECT_EQ(items->front().summary, c.summary);
  }
}

TEST(NewsDocument, RecognitionAndErrorsTable) {
  const std::string atom_entry = "<entry><title>A</title></entry>";
  const std::string rss_story = "<item><title>R</title></item>";
  // n counts the elements opened around the story: one rss and n - 1 times x. They are left open,
  // and the row with 64 still expects "Deep", whereas a document whose item itself stays open is
  // an error.
  auto nested = [](int n) {
    std::string s = "<rss>";
    for (int i = 1; i < n; ++i) s += "<x>";
    return s + "<item><title>Deep</title></item>";
  };
  // "<feed" starting at `at` of a body whose stories are both kinds.
  auto feed_at = [&](size_t at) {
    // The fixed parts take 28 bytes: 21 for the declaration, 4 to open the comment and 3 to close
    // it. For 4091 that means 4063 dashes, and the five bytes that start the feed tag end at byte
    // 4096, so the entry is read; one byte later the item is read instead. at must be at least 28,
    // or the unsigned difference wraps.
    std::string s = "<?xml version=\"1.0\"?><!--" + std::string(at - 28, '-') + "-->";
    return s + "<feed>" + atom_entry + rss_story + "</feed>";
  };
  struct Case {
    std::string body;
    const char* result;  // the first title, "" for an empty list, or the error text
  } cases[] = {
      {"<?xml version=\"1.0\"?><!-- c --><feed xmlns=\"x\">" + atom_entry + rss_story + "</feed>", "A"},
      {feed_at(4091), "A"},
      {feed_at(4092), "R"},
      {"<rss><channel><feedburner:info uri=\"x\"/>" + rss_story + "</channel></rss>", "R"},
      {"<rss><channel><feedburner:info uri=\"x\"/></channel></rss>", ""},
      {"<feed/>", ""},
      {"<rss><channel></channel></rss>", ""},
      {"<RDF></RDF>", ""},
      {"<rss><item/><item><title> </title></item></rss>", ""},
      {"<html><body><p>No news</p></body></html>", "not an RSS or Atom document"},
      {"", "not an RSS or Atom document"},
      {"<rss><!-- open", "xml: unterminated markup"},
      {"<rss><channel><description>a < b</description></channel></rss>", "xml: bad tag name"},
      {"<rss><channel></channel", "xml: unterminated end tag"},
      {"<rss><item><title>x</title>", "xml: unclosed element"},
      {"<rss><item><title>x</title></b></rss>", "xml: mismatched end tag"},
      {"<rss>" + rss_story + "<x a=\"", "xml: unterminated tag"},
      {nested(64), "Deep"},
      {nested(65), "xml: nesting too deep"},
  };
  for (const auto& c : cases) {
    const auto items = news_document_read(c.body);
    const std::string got = !items ? items.error() : items->empty() ? "" : items->front().title;
    // Cut to 120 bytes because some bodies run past 4 kB.
    EXPECT_EQ(got, c.result) << c.body.substr(0, 120);
  }
}

TEST(NewsDocument, ItemIdsAreFnv1a) {
  // FNV-1a 64 written out: offset basis, then xor and multiply for every byte.
  auto fnv = [](const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    // The byte must be unsigned: a signed 0xFF would widen to all ones and flip the upper bits of
    // h as well.
    for (const unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  };
  EXPECT_EQ(news_item_id("", ""), fnv("\xFF"));
  EXPECT_EQ(news_item_id("wire", "g-1"), fnv("wire\xFFg-1"));
  // The 0xFF between the two parts keeps them apart; joined directly, both pairs would hash "abc".
  EXPECT_NE(news_item_id("ab", "c"), news_item_id("a", "bc"));
  // Checks the helper itself, as the comparisons above would prove little if it were wrong too.
  EXPECT_EQ(fnv(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv("a"), 0xaf63dc4c8601ec8cull);  // the published test vector
}

}  // namespace
}  // namespace qx::news
