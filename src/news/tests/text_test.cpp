/*
 * Checks the headline clean-up, the cutting, the date readers and the RSS story reader, first
 * against a simple second implementation over random input and then against tables of hand-written
 * answers. In the ref namespace, strip, decode_refs and fold run in that order to give what
 * news_text_clean must return, while truncate and xml_text are compared on their own. random_text
 * and random_prose make the input from generators with fixed seeds, so a failing round fails again
 * on the next run. The story test also wraps its random story in a feed and expects the document
 * reader to agree with the single-story reader.
 */
#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "net/xml.hpp"
#include "news/document.hpp"
#include "news/text.hpp"

namespace qx::news {
namespace {

// std::tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so the
// expected values do not depend on the time zone of the machine.
int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return int64_t(timegm(&tm));
}

// A plain reference of the clean-up, one step at a time and one character at a time:
// markup removal, then character references, then white-space folding.
namespace ref {

// A code point and the number of bytes it took. Malformed input gives U+FFFD with a length of 1,
// so a caller that steps by len always moves on and tries again at the next byte.
struct Ch {
  uint32_t cp;
  size_t len;
};
// Needs i to be inside s. For E2 80 99 the lead byte leaves 2, the next byte makes 0x80, and the
// last makes 0x2019 with a length of 3.
Ch decode(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  size_t len;
  uint32_t cp, min;
  // C0 and C1 are left out because they could only start an overlong form, and bytes above F4
  // because they would pass U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF)
    len = 2, cp = b & 0x1F, min = 0x80;
  else if (b >= 0xE0 && b <= 0xEF)
    len = 3, cp = b & 0x0F, min = 0x800;
  else if (b >= 0xF0 && b <= 0xF4)
    len = 4, cp = b & 0x07, min = 0x10000;
  else
    return {0xFFFD, 1};
  // A sequence cut off by the end of the text is malformed; this check also keeps the loop below
  // from reading past the end.
  if (i + len > s.size()) return {0xFFFD, 1};
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  // min catches overlong forms: E0 80 80 decodes to 0, far below the 0x800 that a three-byte form
  // must reach. Surrogates are refused too, as they are not characters.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}
bool white(uint32_t cp) {
  return (cp >= 9 && cp <= 13) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}
// Does not check cp itself; the callers pass values already known to be at most U+10FFFF and not
// surrogates. For 0x20AC the three-byte branch writes E2 82 AC.
void utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}
bool alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// Removes the tags and everything between script or style tags. References are left alone, which
// is why this has to run before decode_refs: a decoded &lt; must end up as text and not be taken
// for a tag.
std::string strip(std::string_view s) {
  static const std::string_view kInline[] = {"a",    "b",    "i",    "u",    "em",    "sub",   "sup",
                                             "code", "font", "mark", "span", "small", "strong"};
  std::string out;
  bool script = false, tag = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A tag ends at the first > whatever came before it, quotes and comments included. If none
    // comes, the rest of the text is dropped.
    if (tag) {
      if (c == '>') tag = false;
      continue;
    }
    if (c != '<') {
      if (!script) out += c;
      continue;
    }
    std::string look;
    // Eight characters are enough for the longest word compared, /script with seven.
    for (size_t k = i + 1; k < s.size() && look.size() < 8; ++k) look += lower(s[k]);
    // These are prefix tests, so <scriptx> also starts a script. The flag is changed before the
    // tag itself is handled, and it stays set until a closing script or style tag.
    if (look.starts_with("script") || look.starts_with("style"))
      script = true;
    else if (look.starts_with("/script") || look.starts_with("/style"))
      script = false;
    // A < followed by something else is ordinary text, so 1 < 2 survives.
    if (i + 1 < s.size() && (alpha(s[i + 1]) || s[i + 1] == '/' || s[i + 1] == '!')) {
      size_t k = i + 1;
      while (k < s.size() && s[k] == '/') ++k;
      std::string name;
      while (k < s.size() && (alpha(s[k]) || digit(s[k]))) name += lower(s[k++]);
      bool in = false;
      for (const auto n : kInline) in = in || n == name;
      // An inline tag vanishes without a trace, so <a>link</a>s reads links. Other tags leave a
      // blank that keeps the words on either side apart; a comment has an empty name here and
      // leaves one too. Surplus blanks are folded later.
      if (!in) out += ' ';
      tag = true;
      continue;
    }
    if (!script) out += '<';
  }
  return out;
}

// Takes the part between & and ;. Names are case-sensitive, so LT is unknown, and nbsp gives a
// plain space directly. No value means that the reference stays in the text as written.
std::optional<uint32_t> reference(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name == "nbsp") return ' ';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  name.remove_prefix(1);
  const bool hex = name[0] == 'x' || name[0] == 'X';
  if (hex) name.remove_prefix(1);
  // One plus sign is accepted before the digits: #x+41 is the letter A.
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  // The limit is counted after the sign and includes leading zeros. It also keeps v small: seven
  // decimal digits or six hexadecimal ones fit easily in 32 bits.
  if (name.empty() || name.size() > (hex ? 6u : 7u)) return std::nullopt;
  uint32_t v = 0;
  for (const char c : name) {
    const int d = digit(c) ? c - '0' : hex && lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * (hex ? 16 : 10) + uint32_t(d);
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return v;
}

// Goes over the text once and never looks at its own output again, so &amp;lt; becomes &lt; and
// stops there.
std::string decode_refs(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      // Nine bytes after the & just hold the longest plain forms, such as #1114111; or #x10FFFF;
      // with the semicolon included.
      const size_t semi = s.substr(i + 1, 9).find(';');
      if (semi != std::string_view::npos)
        if (const auto cp = reference(s.substr(i + 1, semi))) {
          utf8(out, *cp);
          // semi is counted from the byte after the &, so the & and the semicolon add two: for
          // &lt; semi is 2 and four bytes are passed.
          i += semi + 2;
          continue;
        }
    }
    out += s[i++];
  }
  return out;
}

// A run of blanks is remembered in pending and written as one space when the next visible
// character arrives. Blanks at the start find out empty and blanks at the end have no successor,
// so both ends are trimmed without a further pass.
std::string fold(std::string_view s) {
  std::string out;
  bool pending = false;
  for (size_t i = 0; i < s.size();) {
    const Ch c = decode(s, i);
    if (white(c.cp) || c.cp == 0) {  // a NUL reads as a blank
      pending = true;
    } else {
      if (pending && !out.empty()) out += ' ';
      pending = false;
      // Copies the original bytes and not the decoded value, so malformed bytes pass through
      // unchanged instead of turning into U+FFFD.
      out.append(s.substr(i, c.len));
    }
    i += c.len;
  }
  return out;
}

// max counts characters, not bytes. starts holds the byte offset of each character, so starts[max]
// is where the first character to be dropped begins and the cut never splits a character.
std::string truncate(std::string_view s, size_t max) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); i += decode(s, i).len) starts.push_back(i);
  // A text that fits is returned as it is, even if it ends in a blank or a comma.
  if (starts.size() <= max) return std::string(s);
  std::string_view kept = s.substr(0, starts[max]);
  const size_t space = kept.rfind(' ');
  // Backs up to the last space so that no word is cut in half, but only if that space lies beyond
  // max / 2; otherwise too much would be lost and the word is cut.
  if (space != std::string_view::npos && space > max / 2) kept = kept.substr(0, space);
  while (!kept.empty() && std::string_view(" ,-:;").find(kept.back()) != std::string_view::npos) kept.remove_suffix(1);
  // The ellipsis comes on top of max, so the result can be max + 1 characters long.
  return std::string(kept) + "\xE2\x80\xA6";
}

// XML text: CDATA kept, the five entities and numeric references decoded, ASCII blanks trimmed.
std::string xml_text(std::string_view c) {
  std::string out;
  for (size_t i = 0; i < c.size();) {
    if (c.substr(i).starts_with("<![CDATA[")) {
      // The 9 is the length of the opening mark. The content is copied without decoding, and a
      // section that is never closed runs to the end of the text.
      const size_t e = c.find("]]>", i + 9);
      out.append(c.substr(i + 9, e == std::string_view::npos ? std::string_view::npos : e - i - 9));
      if (e == std::string_view::npos) break;
      i = e + 3;
      continue;
    }
    if (c[i] == '&') {
      // A wider window than in decode_refs, and the numeric form differs as well: no plus sign is
      // accepted and there is no separate limit on the digits.
      const std::string_view r = c.substr(i + 1, 11);
      const size_t semi = r.find(';');
      if (semi != std::string_view::npos) {
        const std::string_view n = r.substr(0, semi);
        std::optional<uint32_t> cp;
        if (n == "lt" || n == "gt" || n == "amp" || n == "quot" || n == "apos") {
          cp = reference(n);
        } else if (n.size() >= 2 && n[0] == '#') {
          std::string_view d = n.substr(1);
          const bool hex = d[0] == 'x' || d[0] == 'X';
          if (hex) d.remove_prefix(1);
          uint64_t v = 0;
          // Covers &#x; where nothing is left after the x.
          bool ok = !d.empty();
          for (const char ch : d) {
            const int k = digit(ch)                                     ? ch - '0'
                          : hex && lower(ch) >= 'a' && lower(ch) <= 'f' ? lower(ch) - 'a' + 10
                                                                        : -1;
            // The loop runs on after a bad digit, but ok stays false from then on. At most ten
            // characters can stand before the semicolon, so v cannot overflow.
            ok = ok && k >= 0;
            v = v * (hex ? 16 : 10) + uint64_t(k < 0 ? 0 : k);
          }
          if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = uint32_t(v);
        }
        if (cp) {
          utf8(out, *cp);
          i += semi + 2;
          continue;
        }
      }
    }
    out += c[i++];
  }
  // The vertical tab is not in this set, unlike in white(). Trimming comes after decoding, so
  // blanks that came from &#x20; or from CDATA are removed at the ends as well.
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; };
  size_t b = 0, e = out.size();
  while (b < e && blank(out[b])) ++b;
  while (e > b && blank(out[e - 1])) --e;
  return out.substr(b, e - b);
}

}  // namespace ref

// Seeded random texts built from the pieces that matter: tags (inline, block, script and
// style, comments, broken ones), references whole and split by tags, CDATA, white space of
// every kind, bad and cut UTF-8, and long plain runs.
std::string random_text(std::mt19937_64& rng, bool xml) {
  // Several pieces are halves that only mean something together. "&am", "<b>" and "p;" in a row
  // become &amp; once the tag is gone, and "\xC3" followed by "\x80" makes a valid character out
  // of two bad bytes.
  static const std::array<std::string_view, 56> kPieces = {"a",
                                                           "Z",
                                                           "7",
                                                           " ",
                                                           "  ",
                                                           "\t",
                                                           "\n",
                                                           "\r\n",
                                                           "\x0B",
                                                           "\xC2\xA0",
                                                           "\xE3\x80\x80",
                                                           "\xE2\x80\x99",
                                                           "\xE2\x80\xAF",
                                                           "\xFF",
                                                           "\xC3",
                                                           "\xE2\x80",
                                                           "\x80",
                                                           "<",
                                                           ">",
                                                           "<b>",
                                                           "</b>",
                                                           "<p>",
                                                           "</p>",
                                                           "<br/>",
                                                           "<script>",
                                                           "</script>",
                                                           "<style>",
                                                           "</STYLE>",
                                                           "<!-- c -->",
                                                           "&",
                                                           "&amp;",
                                                           "&amp;amp;",
                                                           "&lt;",
                                                           "&#8217;",
                                                           "&#x20;",
                                                           "&#0;",
                                                           "&nbsp;",
                                                           "&hellip;",
                                                           ";",
                                                           "am",
                                                           "p;",
                                                           "&am",
                                                           "<i>",
                                                           "<span class='x'>",
                                                           "<scriptx>",
                                                           "<!",
                                                           "</",
                                                           "<1",
                                                           "abcdefgh",
                                                           "word word",
                                                           "longer words in a row here",
                                                           "x y z",
                                                           "<![CDATA[",
                                                           "]]>",
                                                           "&#x2003;",
                                                           " . "};
  std::string s;
  // Between 0 and 39 pieces, so the empty text is tried too.
  const size_t n = rng() % 40;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view piece = kPieces[rng() % kPieces.size()];
    // Skips the piece without drawing another, so a text made without xml can have fewer than n
    // pieces.
    if (!xml && (piece == "<![CDATA[" || piece == "]]>")) continue;
    s += piece;
  }
  return s;
}

// Long runs of words with single blanks and now and then something else, as headlines and
// summaries mostly are (the folding takes such runs many bytes at a time).
std::string random_prose(std::mt19937_64& rng) {
  static const std::array<std::string_view, 8> kWords = {"a", "Fed", "rates", "Bitcoin", "rallies", "x", "oil", "tea"};
  static const std::array<std::string_view, 9> kOdd = {"  ",  "\n",           "\xC2\xA0", "&amp;", "<b>",
                                                       "<p>", "\xE2\x80\x99", "\x01",     " &lt;"};
  std::string s;
  const size_t words = rng() % 120;
  for (size_t i = 0; i < words; ++i) {
    s += kWords[rng() % kWords.size()];
    // About one gap in sixteen is odd, which leaves long plain runs between the interruptions.
    s += rng() % 16 == 0 ? kOdd[rng() % kOdd.size()] : " ";
  }
  return s;
}

TEST(NewsText, CleanFoldAndCutMatchAPlainReference) {
  // The seed is fixed, so a round that fails does so again with the same text.
  std::mt19937_64 rng(51);
  for (int round = 0; round < 20000; ++round) {
    const std::string in = round % 3 == 0 ? random_prose(rng) : random_text(rng, false);
    // The order matters: &lt;b&gt; has to survive as the text <b>, and folding has to come last to
    // tidy the blanks left by tags and references.
    ASSERT_EQ(news_text_clean(in), ref::fold(ref::decode_refs(ref::strip(in)))) << in;
    ASSERT_EQ(news_collapse_whitespace(in), ref::fold(in)) << in;
    // From 0 to 23, short enough to cut many of the texts and to include the limit of zero.
    const size_t max = rng() % 24;
    ASSERT_EQ(news_text_truncate(in, max), ref::truncate(in, max)) << in << " " << max;
    // The clean-up input has no CDATA marks, so a second text that may contain them is added for
    // the XML comparison.
    const std::string with_cdata = in + random_text(rng, true);
    std::string raw;
    net::xml_unescape_text(with_cdata, raw);
    ASSERT_EQ(raw, ref::xml_text(with_cdata)) << with_cdata;
  }
}

// Dates of every era, against the C library's calendar, in both forms.
TEST(NewsDates, RandomDatesMatchTheCalendar) {
  std::mt19937_64 rng(822);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int round = 0; round < 20000; ++round) {
    // Four-digit years fit both formats, and days stop at 28 so that the date exists in every
    // month, February included.
    const int y = 1000 + int(rng() % 9000), mo = 1 + int(rng() % 12), d = 1 + int(rng() % 28);
    const int h = int(rng() % 24), mi = int(rng() % 60), se = int(rng() % 60);
    const int64_t want = utc(y, mo, d, h, mi, se);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, se);
    ASSERT_EQ(news_date_rfc3339(text), want) << text;
    // The weekday is always Tue, whatever the date, so the reader must not hold it against the
    // date.
    std::snprintf(text, sizeof text, "Tue, %02d %s %04d %02d:%02d:%02d GMT", d, kMonths[mo - 1], y, h, mi, se);
    ASSERT_EQ(news_date_rfc822(text), want) << text;
    std::snprintf(text, sizeof text, "%d %s %d %02d:%02d:%02d +0130", d, kMonths[mo - 1], y, h, mi, se);
    // A local time at +0130 is 5400 seconds ahead of UTC, so that much is taken off: 10:20:30
    // there is 08:50:30 UTC.
    ASSERT_EQ(news_date_rfc822(text), want - 5400) << text;
  }
}

// One walk over a story finds, for every field, the child a search by its name finds.
TEST(NewsText, StoryFieldsAreTheChildrenASearchByNameFinds) {
  std::mt19937_64 rng(49);
  static const std::array<std::string_view, 9> kNames = {"title",   "link",  "description", "pubDate",        "guid",
                                                         "dc:date", "other", "summary",     "content:encoded"};
  for (int round = 0; round < 5000; ++round) {
    std::string content;
    const size_t children = rng() % 8;
    for (size_t c = 0; c < children; ++c) {
      const std::string_view name = kNames[rng() % kNames.size()];
      const uint64_t shape = rng() % 10;
      // Random text hardly ever forms a date, so one child in ten gets a real one to give the time
      // comparison something to find.
      const std::string text = shape == 0 ? "Tue, 05 Mar 2024 10:20:30 GMT" : random_text(rng, true);
      if (shape == 1)
        content += "<" + std::string(name) + "/>";
      else if (shape == 2)
        content += "<" + std::string(name) + ">" + text + "</nope>";  // a broken child ends every search
      else
        content += "<" + std::string(name) + ">" + text + "</" + std::string(name) + ">";
      // Now and then loose text follows a child, so the walk also has to cope with stray tags,
      // references and CDATA between the fields.
      if (rng() % 6 == 0) content += random_text(rng, true);
    }
    const RawNewsItem item = rss_item_read(content);
    // Gives the text of the first name whose text is not blank. An empty description therefore
    // falls through to content:encoded and then to summary, in the order listed by the caller.
    const auto first = [&](std::initializer_list<std::string_view> names) {
      for (const auto n : names) {
        std::string t = news_element_text(content, n);
        bool all_blank = true;
        for (const char ch : t) all_blank = all_blank && (ch == ' ' || (ch >= '\t' && ch <= '\r'));
        if (!all_blank) return t;
      }
      return std::string();
    };
    ASSERT_EQ(item.title, news_text_clean(news_element_text(content, "title"))) << content;
    ASSERT_EQ(item.summary, news_text_clean(first({"description", "content:encoded", "summary"}))) << content;
    ASSERT_EQ(item.id, news_element_text(content, "guid")) << content;
    const std::string date = first({"pubDate", "dc:date", "published", "updated"});
    // Tries the RFC 3339 form first and the RFC 822 form next. A missing or unreadable date counts
    // as 0.
    const int64_t time = date.empty() ? 0 : news_date_rfc3339(date).value_or(news_date_rfc822(date).value_or(0));
    ASSERT_EQ(item.time, time) << content;

    // The same story inside a feed: the reader finds its end and its fields in one walk;
    // the document reads exactly when the story's element reads (children nested up to
    // the limit and one level past it included), with the same tidied fields.
    if (round % 4 == 0) {
      // Wraps the story in 60 to 65 levels, chosen to fall on both sides of the nesting limit.
      // This has to come after the field checks above, because the fields are no longer direct
      // children once wrapped.
      const int levels = 60 + int(rng() % 6);
      for (int k = 0; k < levels; ++k) content = "<d>" + content + "</d>";
    }
    const std::string head = "<rss><channel><title>x</title><item>";
    const std::string doc = head + content + "</item></channel></rss>";
    const auto read = news_document_read(doc);
    // Starts right after the opening item tag. Whether this call succeeds decides whether the
    // whole document is expected to read.
    const auto end = net::xml_skip_element(doc, head.size(), "item");
    ASSERT_EQ(read.has_value(), end.has_value()) << doc;
    if (!read) {
      // The reader passes on the message of the XML walk with xml: in front.
      EXPECT_EQ(read.error(), std::string("xml: ") + end.error());
      continue;
    }
    // Reads the story from the very range that the skip found, then applies by hand the tidying
    // that the document reader is expected to do.
    RawNewsItem want = rss_item_read(doc.substr(head.size(), end->content_end - head.size()));
    want.title = news_text_truncate(want.title, 300);
    // Drops a summary that merely repeats the title with up to three more bytes. With the title
    // Fed holds, nine bytes, the summary Fed holds... has twelve and is cleared. The title is
    // already cut at this point, so the order of the two steps matters.
    if (want.summary.size() >= want.title.size() && want.summary.starts_with(want.title) &&
        want.summary.size() <= want.title.size() + 3)
      want.summary.clear();
    want.summary = news_text_truncate(want.summary, 600);
    // A blank id is replaced by the link first and the result is trimmed afterwards, so a link
    // used as id loses its outer blanks as well.
    bool id_blank = true;
    for (const char ch : want.id) id_blank = id_blank && (ch == ' ' || (ch >= '\t' && ch <= '\r'));
    if (id_blank) want.id = want.link;
    while (!want.id.empty() && (want.id.front() == ' ' || (want.id.front() >= '\t' && want.id.front() <= '\r')))
      want.id.erase(0, 1);
    while (!want.id.empty() && (want.id.back() == ' ' || (want.id.back() >= '\t' && want.id.back() <= '\r')))
      want.id.pop_back();
    // A story without a title is left out, but the document still reads and gives an empty list.
    if (want.title.empty()) {
      EXPECT_TRUE(read->empty());
      continue;
    }
    ASSERT_EQ(read->size(), 1u) << doc;
    const RawNewsItem& got = read->front();
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.summary, want.summary);
    EXPECT_EQ(got.link, want.link);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.time, want.time);
  }
}

TEST(NewsText, CleanRemovesMarkupAndDecodesOnce) {
  // Unknown or wrongly cased references stay as written, as do surrogates, values above U+10FFFF
  // and numbers with too many digits. In the last row the inline tags leave no gap, so links and
  // italic each come out as one word.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<p>Hello<br/>world</p>", "Hello world"},
      {"a <b>bold</b> word", "a bold word"},
      {"1 < 2", "1 < 2"},
      {"x<script>var a = 1;</script>y", "x y"},
      {"a<STYLE>p{}</STYLE>b", "a b"},
      {"<!-- note -->text", "text"},
      {"&lt;b&gt;", "<b>"},
      {"&hellip; &LT;", "&hellip; &LT;"},
      {"&#8364;&#x20AC;&#x+41;",
       "\xE2\x82\xAC\xE2\x82\xAC"
       "A"},
      {"&#xD800; &#x110000;", "&#xD800; &#x110000;"},
      {"Q&A &amp;lt;", "Q&A &lt;"},
      {"it&#8217;s", "it\xE2\x80\x99s"},
      {"a&nbsp;b", "a b"},
      // A reference to NUL decodes, and the NUL reads as a blank so the words after it stay.
      {"a&#0;b&#x0;c&#0000000;", "a b c"},
      {"&#0;&#x+0;", ""},
      {"&#12345678;", "&#12345678;"},
      {"  line\n\tbreaks\xC2\xA0"
       "and\xE3\x80\x80wide  ",
       "line breaks and wide"},
      {"<a href='x'>link</a>s <i>it</i>alic", "links italic"},
  };
  for (const auto& c : cases) EXPECT_EQ(news_text_clean(c.in), c.out) << c.in;
}

TEST(NewsText, TruncateCutsAtLateSpace) {
  const std::string head(200, 'a');
  const std::string with_space = head + " " + std::string(100, 'b');  // 301 characters
  // The first 300 characters end among the b's. The last space is at 200, beyond 150, so the cut
  // moves back to it and the 200 a's remain.
  EXPECT_EQ(news_text_truncate(with_space, 300), head + "\xE2\x80\xA6");
  const std::string solid(301, 'c');
  // There is no space to go back to, so the text is cut at exactly 300 characters.
  EXPECT_EQ(news_text_truncate(solid, 300), std::string(300, 'c') + "\xE2\x80\xA6");
  EXPECT_EQ(news_text_truncate(std::string(300, 'd'), 300), std::string(300, 'd'));
  // The first six characters are "Deal: ". The space at 5 lies beyond 3, which leaves "Deal:", and
  // then the colon goes too.
  EXPECT_EQ(news_text_truncate("Deal: something", 6), "Deal\xE2\x80\xA6");
  // Six bytes but three characters: the limit of 2 keeps two whole letters.
  EXPECT_EQ(news_text_truncate("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  // Trimming punctuation can use up everything that was kept, leaving the ellipsis alone.
  EXPECT_EQ(news_text_truncate(",,,,x", 3), "\xE2\x80\xA6");
}

TEST(NewsDates, Rfc3339) {
  const int64_t t = utc(2024, 3, 5, 10, 20, 30);
  // A bare hour is enough after the T, but nothing or a single digit makes the whole text
  // unreadable. Fractions of a second are dropped and a missing zone means UTC. Days past the end
  // of a month roll over: February 2024 has 29 days, so the 31st is 2 March.
  struct Case {
    const char* in;
    std::optional<int64_t> out;
  } cases[] = {
      {"2024-03-05", utc(2024, 3, 5)},
      {" 2024-03-05T10:20:30Z ", t},
      {"2024-03-05T10:20:30.123Z", t},
      {"2024-03-05 10:20:30+00:00", t},
      {"2024-03-05T12:20:30+02:00", t},
      {"2024-03-05T05:20:30-05:00", t},
      {"2024-03-05T10:20:30", t},
      // Without seconds the zone follows the minutes directly.
      {"2024-03-05T10:20+02:00", utc(2024, 3, 5, 8, 20)},
      {"2024-03-05T10:20Z", utc(2024, 3, 5, 10, 20)},
      {"2024-03-05T10:20", utc(2024, 3, 5, 10, 20)},
      {"2024-03-05T10", utc(2024, 3, 5, 10)},
      {"2024-03-05T", std::nullopt},
      {"2024-03-05T1", std::nullopt},
      {"2024-13-05", std::nullopt},
      {"2024/03/05", std::nullopt},
      {"2024-03-05Txx:20:30Z", std::nullopt},
      {"2024-02-31", utc(2024, 3, 2)},
      {"Tue, 05 Mar 2024 10:20:30 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(news_date_rfc3339(c.in), c.out) << c.in;
}

TEST(NewsDates, Rfc822) {
  const int64_t t = utc(2024, 3, 5, 10, 20, 30);
  // The day must come before the month, and a full month name works as well as the short one.
  // Two-digit years split at 70: 70 is 1970 and 69 is 2069. An unknown zone such as XYZ counts as
  // UTC. A year too long for the number gives no value instead of a wrapped one.
  struct Case {
    const char* in;
    std::optional<int64_t> out;
  } cases[] = {
      {"Tue, 05 Mar 2024 10:20:30 GMT", t},
      {"05 Mar 2024 10:20:30 +0000", t},
      {"Tue, 5 March 24 10:20:30 Z", t},
      {"Tue, 05 Mar 2024", utc(2024, 3, 5)},
      {"Tue, 05 Mar 2024 10:20:30 +0530", t - 5 * 3600 - 30 * 60},
      {"Tue, 05 Mar 2024 05:20:30 EST", t},
      {"Tue, 05 Mar 2024 10:20 XYZ", utc(2024, 3, 5, 10, 20)},
      {"Mar 05 2024", std::nullopt},
      {"31 Feb 2024 00:00:00 GMT", utc(2024, 3, 2)},
      {"01 Jan 70 00:00:00 GMT", 0},
      {"01 Jan 69 00:00:00 GMT", utc(2069, 1, 1)},
      {"05 Mar 2024 xx:20:30", std::nullopt},
      {"05 Mxr 2024", std::nullopt},
      {"05 Mar 99999999999999999999", std::nullopt},
      {"5 Mar 999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(news_date_rfc822(c.in), c.out) << c.in;
}

TEST(NewsDates, ZonesAndAges) {
  // Offsets are seconds east of UTC: +05:30 is 5 * 3600 + 30 * 60 = 19800. Names are read without
  // regard to case. Forms that are not recognised give 0, among them one digit after the sign or
  // four digits without a sign.
  struct Zone {
    const char* in;
    int64_t out;
  } zones[] = {{"", 0},           {"gmt", 0}, {"EDT", -14400}, {"CEST", 7200}, {"JST", 32400}, {"+05:30", 19800},
               {"-0700", -25200}, {"+5", 0},  {"+02", 7200},   {"A", 0},       {"HKT", 0},     {"0200", 0}};
  for (const auto& z : zones) EXPECT_EQ(news_zone_offset(z.in), z.out) << z.in;
  // Ages are rounded down to the largest whole unit, so 3599 seconds is still 59m. A negative age,
  // a story dated in the future, reads as now.
  struct Age {
    int64_t d;
    const char* out;
  } ages[] = {{59, "now"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {86399, "23h"}, {86400, "1d"}, {-600, "now"}};
  for (const auto& a : ages) EXPECT_EQ(news_age_text(1'700'000'000, 1'700'000'000 - a.d), a.out) << a.d;
}

TEST(NewsText, ElementTextDecodesCdataAndBadBytes) {
  // Text of an element is decoded once, and inside CDATA not at all, so the tags and &hellip; come
  // through for the later clean-up to deal with.
  const std::string item =
      "<title>A &amp;amp; B</title><content:encoded><![CDATA[<p>x &hellip;</p>]]></content:encoded>"
      "<dc:date>\xFF"
      "2024</dc:date><empty/>";
  EXPECT_EQ(news_element_text(item, "title"), "A &amp; B");
  EXPECT_EQ(news_element_text(item, "content:encoded"), "<p>x &hellip;</p>");
  // The lone bad byte comes back as U+FFFD, which takes three bytes, so the result is valid UTF-8.
  EXPECT_EQ(news_element_text(item, "dc:date"),
            "\xEF\xBF\xBD"
            "2024");
  EXPECT_EQ(news_element_text(item, "empty"), "");
  // The prefix is part of the name, so encoded does not find content:encoded. A missing element
  // gives the same empty text as the empty one above, and a caller cannot tell the two apart.
  EXPECT_EQ(news_element_text(item, "encoded"), "");
}

}  // namespace
}  // namespace qx::news
