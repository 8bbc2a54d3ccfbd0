/*
 * Pins the exact results of the XML scanning helpers: offsets, views into the input, decoded text
 * and error strings. The tests climb from single constructs (markup to skip, tags, element ends)
 * to lookups of children and attributes, then to walks over whole feeds. Offsets are absolute
 * positions in the input, so a changed literal means its expected number must be counted again.
 * Each case builds its own input, and no state passes between tests.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/xml.hpp"

namespace qx::net {
namespace {

// Starts the output with "[" so that every expectation also shows that decoding appends, and that
// trimming leaves what was already in the string alone.
std::string unescape(std::string_view s) {
  std::string out = "[";
  xml_unescape_text(s, out);
  return out;
}

TEST(XmlMarkup, CommentsCdataInstructionsDeclarations) {
  // The opener's own dashes may serve as the closer: "<!-->" is a whole comment of 5 bytes.
  EXPECT_EQ(xml_skip_markup("<!-->rest", 0).value(), std::optional<size_t>(5));
  EXPECT_EQ(xml_skip_markup("<?>", 0).value(), std::optional<size_t>(3));
  // The scan starts at 1 and the markup is 15 bytes long, so the result is 16, an offset into the
  // whole input. The "--" in the middle does not end the comment.
  EXPECT_EQ(xml_skip_markup("x<!-- a -- b -->y", 1).value(), std::optional<size_t>(16));
  EXPECT_EQ(xml_skip_markup("<![CDATA[a<b]]>c", 0).value(), std::optional<size_t>(15));
  EXPECT_EQ(xml_skip_markup("<?xml version=\"1.0\"?><r/>", 0).value(), std::optional<size_t>(21));
  const std::string doctype = "<!DOCTYPE r [<!ENTITY e \"x\"> <!ELEMENT r ANY>]>after";
  // The ">" of the inner ENTITY and ELEMENT declarations must not end the DOCTYPE. Taking 5 off
  // the size leaves out "after".
  EXPECT_EQ(xml_skip_markup(doctype, 0).value(), std::optional<size_t>(doctype.size() - 5));
  // No value without an error means that the text at this position is not skippable markup. A lone
  // "<" falls in that group and is not reported as unterminated.
  EXPECT_EQ(xml_skip_markup("<a>", 0).value(), std::nullopt);
  EXPECT_EQ(xml_skip_markup("<", 0).value(), std::nullopt);
  EXPECT_STREQ(xml_skip_markup("<!-- x", 0).error(), "unterminated markup");
  EXPECT_STREQ(xml_skip_markup("<![CDATA[x", 0).error(), "unterminated markup");
  EXPECT_STREQ(xml_skip_markup("<?pi", 0).error(), "unterminated markup");
  EXPECT_STREQ(xml_skip_markup("<!DOCTYPE [ >", 0).error(), "unterminated declaration");
}

TEST(XmlTags, StartTagsAndElementEnds) {
  auto t = xml_read_tag("<a href=\"x>y\" b='1'/>tail", 0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->name, "a");
  // The attribute text keeps its leading space and loses the closing slash, and the quoted ">"
  // does not end the tag.
  EXPECT_EQ(t->attrs, " href=\"x>y\" b='1'");
  EXPECT_TRUE(t->self_closing);
  EXPECT_EQ(t->after, 21u);
  EXPECT_EQ(xml_read_tag("<content:encoded>", 0)->name, "content:encoded");
  EXPECT_STREQ(xml_read_tag("< a>", 0).error(), "bad tag name");
  EXPECT_STREQ(xml_read_tag("<", 0).error(), "bad tag name");
  EXPECT_STREQ(xml_read_tag("<a href='x", 0).error(), "unterminated tag");

  const std::string doc = "<r><a><b/><c>t</c><!-- </r> --></a></r>";
  // Scanning begins at 3, just past "<r>". The "</r>" inside the comment is ignored, so the
  // content ends 4 bytes before the end of the document, where the real end tag starts.
  auto e = xml_skip_element(doc, 3, "r");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->content_end, doc.size() - 4);
  EXPECT_EQ(e->after, doc.size());
  EXPECT_TRUE(xml_skip_element("<r><a></x></r>", 3, "r").has_value());  // inner end tags are not tested
  EXPECT_STREQ(xml_skip_element("<r></s>", 3, "r").error(), "mismatched end tag");
  EXPECT_STREQ(xml_skip_element("<r></r", 3, "r").error(), "unterminated end tag");
  EXPECT_STREQ(xml_skip_element("<r>text", 3, "r").error(), "unclosed element");
  // 63 levels inside the element are accepted, 64 are not.
  auto nest = [](int inner) {
    std::string s = "<r>";
    for (int i = 0; i < inner; ++i) s += "<n>";
    for (int i = 0; i < inner; ++i) s += "</n>";
    return s + "</r>";
  };
  EXPECT_TRUE(xml_skip_element(nest(63), 3, "r").has_value());
  EXPECT_STREQ(xml_skip_element(nest(64), 3, "r").error(), "nesting too deep");
}

TEST(XmlLookups, ChildrenAttributesAndText) {
  const std::string item =
      "<title>A &amp;lt; B</title><link>http://x/1</link><enclosure url='http://x/a.mp3'/>"
      "<description><![CDATA[<p>5 & 6</p>]]></description><inner><title>deep</title></inner>";
  auto title = xml_element_text(item, "title");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(title->content, "A &amp;lt; B");
  // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and must not go on to become "<".
  EXPECT_EQ(unescape(title->content), "[A &lt; B");
  auto enc = xml_element_text(item, "enclosure");
  ASSERT_TRUE(enc.has_value());
  EXPECT_TRUE(enc->content.empty());
  EXPECT_EQ(xml_attr(enc->attrs, "url"), std::optional<std::string_view>("http://x/a.mp3"));
  EXPECT_EQ(unescape(xml_element_text(item, "description")->content), "[<p>5 & 6</p>");
  EXPECT_FALSE(xml_element_text("<inner><x/></inner>", "x").has_value());  // children only
  EXPECT_FALSE(xml_element_text(item, "missing").has_value());

  // Attribute values come back raw, with their entities still encoded.
  EXPECT_EQ(xml_attr(" a = \"1\" b='2' c=\"&amp;\"", "c"), std::optional<std::string_view>("&amp;"));
  EXPECT_EQ(xml_attr(" flag a=\"1\"", "a"), std::optional<std::string_view>("1"));
  EXPECT_EQ(xml_attr(" / a=\"1\"", "a"), std::optional<std::string_view>("1"));
  EXPECT_EQ(xml_attr(" a=1 b=\"2\"", "b"), std::nullopt);  // unquoted ends the search
  EXPECT_EQ(xml_attr(" a=\"1", "a"), std::nullopt);

  EXPECT_EQ(unescape("  &#65;&#x41;&#X41; \n"), "[AAA");
  // Surrogates, code points above 0x10FFFF, unknown names and references without a semicolon are
  // copied through unchanged.
  EXPECT_EQ(unescape("&#xD800;&#x110000;&nbsp;&amp"), "[&#xD800;&#x110000;&nbsp;&amp");
  EXPECT_EQ(unescape("&lt;&gt;&amp;&quot;&apos;"), "[<>&\"'");
  EXPECT_EQ(unescape("&#x20AC;"), "[\xE2\x82\xAC");
  // The explicit length of 7 is needed because the expected text holds NUL bytes, at which a plain
  // C string would stop.
  EXPECT_EQ(unescape("a&#0;b&#x0;c&#00;"), std::string("[a\0b\0c\0", 7));
  EXPECT_EQ(unescape("a &            ; b"), "[a &            ; b");  // ';' beyond eleven bytes
  // An unterminated CDATA section runs to the end of the input. Its entities stay undecoded, yet
  // whitespace at both ends is still trimmed.
  EXPECT_EQ(unescape("<![CDATA[ keep &amp; <b> "), "[keep &amp; <b>");
}

TEST(XmlWalk, ItemsEntriesAndFeedLinks) {
  // Covers a byte order mark, a prolog, a commented-out item that must not be delivered, and an
  // empty "<item/>" that must be, which gives the "(none)" entry.
  const std::string rss =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE rss><rss><channel><title>T</title>"
      "<item><title>one</title><item-note/></item><!-- <item>hidden</item> -->"
      "<item><title>two</title></item><item/></channel></rss>";
  std::vector<std::string> titles;
  auto r = xml_for_each_element(rss, "item", [&](std::string_view content, std::string_view) {
    auto t = xml_element_text(content, "title");
    titles.emplace_back(t ? t->content : "(none)");
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(titles, (std::vector<std::string>{"one", "two", "(none)"}));

  std::vector<std::string> found;
  // Elements are delivered as they are found, so "x" has already reached the callback when the
  // second item fails. Callers can hold partial results next to an error.
  auto bad = xml_for_each_element("<a><item>x</item><item>y</nope></a>", "item",
                                  [&](std::string_view c, std::string_view) { found.emplace_back(c); });
  EXPECT_STREQ(bad.error(), "mismatched end tag");
  EXPECT_EQ(found, (std::vector<std::string>{"x"}));
  std::string deep;
  for (int i = 0; i < 65; ++i) deep += "<d>";
  EXPECT_STREQ(xml_for_each_element(deep, "item", [](std::string_view, std::string_view) {}).error(),
               "nesting too deep");

  // An alternate link wins over an earlier self link; the self link is used only when nothing
  // better exists.
  EXPECT_EQ(atom_link_href("<feed><link rel=\"self\" href=\"s\"/><link rel=\"alternate\" href=\"a\"/></feed>"),
            std::optional<std::string_view>("a"));
  EXPECT_EQ(atom_link_href("<feed><link rel=\"self\" href=\"s\"/></feed>"), std::optional<std::string_view>("s"));
  // A link without rel counts as an alternate, so the first one is taken here.
  EXPECT_EQ(atom_link_href("<feed><link href=\"plain\"/><link rel=\"alternate\" href=\"a\"/></feed>"),
            std::optional<std::string_view>("plain"));
  EXPECT_EQ(atom_link_href("<feed><link rel=\"x\"/></feed>"), std::nullopt);
  EXPECT_EQ(atom_link_href("<rss><channel><link>http://site/</link></channel></rss>"), std::nullopt);
}

}  // namespace
}  // namespace qx::net
