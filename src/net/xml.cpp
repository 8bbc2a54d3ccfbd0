/*
 * Reads XML as a flat run of bytes: each walk finds the next "<", lets xml_skip_markup pass over
 * comments, CDATA, instructions and declarations, and then treats what is left as an end tag or
 * hands it to xml_read_tag. Nesting is tracked with counters, so an element's end is found by
 * xml_skip_element counting start and end tags. Results are views into the caller's text and stay
 * valid as long as that text does. Decoding into a string is a separate step, done by
 * xml_decode_text and xml_unescape_text. Errors are fixed strings passed up unchanged.
 */
#include "net/xml.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/trim.hpp"

namespace qx::net {
namespace {

// Caps open elements in both walk and xml_skip_element. Inside a match the count starts afresh,
// because walk calls xml_skip_element without an outer depth.
constexpr int kMaxDepth = 64;

// Bytes of a tag or attribute name, as a table: names are read for every tag.
constexpr auto kNameBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                   c == ':' || c == '_';
  return t;
}();
inline bool is_name(char c) {
  // The cast keeps the index within 0 to 255: where char is signed, byte 0xC3 would otherwise
  // index at -61. Bytes from 0x80 up are not in the table, so they end a name.
  return kNameBytes[static_cast<unsigned char>(c)];
}
// The white space the reader skips between markup and trims from text.
constexpr std::string_view kWhite = " \t\n\f\r";
inline bool is_ws(char c) {
  return kWhite.find(c) != std::string_view::npos;
}

// Returns i itself when no name byte stands there, which is how callers notice an empty name.
size_t name_end(std::string_view t, size_t i) {
  while (i < t.size() && is_name(t[i])) ++i;
  return i;
}

// A reference between "&" and ";": its decoded text, or false to leave the "&" as written.
bool decode_reference(std::string_view ref, std::string& out) {
  if (ref == "lt") return out += '<', true;
  if (ref == "gt") return out += '>', true;
  if (ref == "amp") return out += '&', true;
  if (ref == "quot") return out += '"', true;
  if (ref == "apos") return out += '\'', true;
  // A lone "#" is refused here, so digits[0] below has a byte to read.
  if (ref.size() < 2 || ref[0] != '#') return false;
  // Cannot overflow: xml_decode_text passes at most 10 characters, so the largest values are nine
  // decimal digits or, after "#x", eight hex digits.
  uint64_t v = 0;
  std::string_view digits = ref.substr(1);
  const bool hex = digits[0] == 'x' || digits[0] == 'X';
  if (hex) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // For "#x41" the steps are 0 * 16 + 4 = 4, then 4 * 16 + 1 = 65, the letter A.
    v = v * (hex ? 16 : 10) + uint64_t(d);
  }
  // Every Unicode scalar value is decoded, U+0000 included; the callers that show a text
  // read a NUL in it as a blank.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  append_utf8(out, uint32_t(v));
  return true;
}

// Shared walk of xml_for_each_element and atom_link_href.
template <typename Visit>
std::expected<void, const char*> walk(std::string_view t, size_t pos, std::string_view name, Visit&& visit) {
  int depth = 0;
  for (;;) {
    const size_t lt = t.find('<', pos);
    if (lt == std::string_view::npos) return {};
    // This must come before the tag tests, or a "<link>" written inside a comment or CDATA section
    // would count as an element.
    auto m = xml_skip_markup(t, lt);
    if (!m) return std::unexpected(m.error());
    if (*m) {
      pos = **m;
      continue;
    }
    if (lt + 1 < t.size() && t[lt + 1] == '/') {
      const size_t gt = t.find('>', lt + 2);
      if (gt == std::string_view::npos) return std::unexpected("unterminated end tag");
      // End tag names are not compared here. The test keeps a stray end tag from taking the count
      // below zero, which would let later nesting exceed the limit.
      if (depth > 0) --depth;
      pos = gt + 1;
      continue;
    }
    auto tag = xml_read_tag(t, lt);
    if (!tag) return std::unexpected(tag.error());
    if (tag->name == name) {
      if (tag->self_closing) {
        // An empty view that still points into the text, just after the tag.
        visit(t.substr(tag->after, 0), tag->attrs);
        pos = tag->after;
      } else {
        // The end is found before the visit, so a match that does not close is reported as an
        // error and not visited. Earlier matches have been visited by then.
        auto e = xml_skip_element(t, tag->after, tag->name);
        if (!e) return std::unexpected(e.error());
        visit(t.substr(tag->after, e->content_end - tag->after), tag->attrs);
        pos = e->after;
      }
      continue;
    }
    if (!tag->self_closing && ++depth > kMaxDepth) return std::unexpected("nesting too deep");
    pos = tag->after;
  }
}

}  // namespace

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC shows the split: 0x20AC >> 12 is 2, giving 0xE2; the middle six bits are 2, giving
    // 0x82; the low six are 0x2C, giving 0xAC.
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

std::expected<std::optional<size_t>, const char*> xml_skip_markup(std::string_view t, size_t lt) {
  // A "<" as the last byte is passed on as no markup; xml_read_tag then finds an empty name and
  // reports it.
  if (lt + 2 > t.size()) return std::optional<size_t>();
  if (t[lt + 1] != '!' && t[lt + 1] != '?') return std::optional<size_t>();  // a tag
  const std::string_view at = t.substr(lt);
  // Comments and CDATA are tested before the general "<!" case, which would stop at the first ">"
  // inside them.
  if (at.starts_with("<!--")) {
    const size_t e = at.find("-->");
    if (e == std::string_view::npos) return std::unexpected("unterminated markup");
    return std::optional<size_t>(lt + e + 3);
  }
  if (at.starts_with("<![CDATA[")) {
    const size_t e = at.find("]]>");
    if (e == std::string_view::npos) return std::unexpected("unterminated markup");
    return std::optional<size_t>(lt + e + 3);
  }
  if (at.starts_with("<?")) {
    const size_t e = at.find("?>");
    if (e == std::string_view::npos) return std::unexpected("unterminated markup");
    return std::optional<size_t>(lt + e + 2);
  }
  if (at.starts_with("<!")) {
    // A DOCTYPE may hold declarations in square brackets, each with its own ">". In "<!DOCTYPE a
    // [<!ELEMENT b ANY>]>" the first ">" is met at bracket count 1 and passed, and the second at 0
    // ends it.
    int brackets = 0;
    for (size_t i = 2; i < at.size(); ++i) {
      if (at[i] == '[')
        ++brackets;
      else if (at[i] == ']')
        --brackets;
      else if (at[i] == '>' && brackets < 1)
        return std::optional<size_t>(lt + i + 1);
    }
    return std::unexpected("unterminated declaration");
  }
  return std::optional<size_t>();
}

std::expected<XmlTag, const char*> xml_read_tag(std::string_view t, size_t lt) {
  const size_t ns = lt + 1;
  const size_t ne = name_end(t, ns);
  // End tags fail here too, since "/" is not a name byte, so callers test for them first.
  if (ne == ns) return std::unexpected("bad tag name");
  // Holds the open quote character, or 0 outside a value. A ">" within quotes belongs to the
  // value, as in <a t="x>y">, and does not end the tag.
  char quote = 0;
  for (size_t i = ne; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      XmlTag tag;
      tag.name = t.substr(ns, ne - ns);
      // For "<br/>" at offset 0, ne is 3 and i is 4, so the "/" at 3 marks it self-closing, attrs
      // is empty and after is 5.
      tag.self_closing = i > ne && t[i - 1] == '/';
      const size_t attrs_end = tag.self_closing ? i - 1 : i;
      tag.attrs = t.substr(ne, attrs_end - ne);
      tag.after = i + 1;
      return tag;
    }
  }
  return std::unexpected("unterminated tag");
}

std::expected<XmlElementEnd, const char*> xml_skip_element(std::string_view t, size_t after_start,
                                                           std::string_view name, int outer_depth) {
  // Counts the element itself, whose start tag the caller has already read. after_start may also
  // be the offset of its end tag, which then gives empty content.
  int depth = 1;
  size_t pos = after_start;
  for (;;) {
    const size_t lt = t.find('<', pos);
    if (lt == std::string_view::npos) return std::unexpected("unclosed element");
    auto m = xml_skip_markup(t, lt);
    if (!m) return std::unexpected(m.error());
    if (*m) {
      pos = **m;
      continue;
    }
    if (lt + 1 < t.size() && t[lt + 1] == '/') {
      const size_t ns = lt + 2;
      const size_t ne = name_end(t, ns);
      const size_t gt = t.find('>', ne);
      if (gt == std::string_view::npos) return std::unexpected("unterminated end tag");
      // Just the end tag that closes this element has its name checked; those of inner elements
      // lower the count whatever they are called.
      if (depth == 1) {
        if (t.substr(ns, ne - ns) != name) return std::unexpected("mismatched end tag");
        return XmlElementEnd{lt, gt + 1};
      }
      --depth;
      pos = gt + 1;
      continue;
    }
    auto tag = xml_read_tag(t, lt);
    if (!tag) return std::unexpected(tag.error());
    // With outer_depth 0 the element and its descendants may be 64 levels deep; with 1 they may be
    // 63, so a child walked alone meets the limit where its parent's walk would.
    if (!tag->self_closing && ++depth + outer_depth > kMaxDepth) return std::unexpected("nesting too deep");
    pos = tag->after;
  }
}

std::optional<XmlChild> xml_element_text(std::string_view content, std::string_view name) {
  size_t pos = 0;
  for (;;) {
    const size_t lt = content.find('<', pos);
    if (lt == std::string_view::npos) return std::nullopt;
    auto m = xml_skip_markup(content, lt);
    if (!m) return std::nullopt;
    if (*m) {
      pos = **m;
      continue;
    }
    // An end tag at this level closes something outside content, so the search stops.
    if (lt + 1 < content.size() && content[lt + 1] == '/') return std::nullopt;
    auto tag = xml_read_tag(content, lt);
    if (!tag) return std::nullopt;
    if (tag->self_closing) {
      if (tag->name == name) return XmlChild{tag->attrs, content.substr(tag->after, 0)};
      pos = tag->after;
      continue;
    }
    // Children of other names are skipped whole, so a deeper element with the wanted name is not
    // returned.
    auto e = xml_skip_element(content, tag->after, tag->name);
    if (!e) return std::nullopt;
    if (tag->name == name) return XmlChild{tag->attrs, content.substr(tag->after, e->content_end - tag->after)};
    pos = e->after;
  }
}

std::optional<std::string_view> xml_attr(std::string_view a, std::string_view name) {
  size_t i = 0;
  const size_t n = a.size();
  for (;;) {
    while (i < n && is_ws(a[i])) ++i;
    if (i >= n) return std::nullopt;
    const size_t ns = i;
    i = name_end(a, i);
    const std::string_view nm = a.substr(ns, i - ns);
    while (i < n && is_ws(a[i])) ++i;
    if (i >= n) return std::nullopt;
    if (a[i] != '=') {
      // With no name and no "=" nothing has moved i, so it steps one byte to keep the loop going.
      // After a name without a value, i is already past it.
      if (nm.empty()) ++i;  // a stray byte
      continue;
    }
    ++i;
    while (i < n && is_ws(a[i])) ++i;
    if (i >= n || (a[i] != '"' && a[i] != '\'')) return std::nullopt;
    const char q = a[i];
    const size_t close = a.find(q, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // With rel="x" the quotes are at 4 and 6, so the value is one byte from 5. The first attribute
    // of that name wins.
    if (nm == name) return a.substr(i + 1, close - i - 1);
    i = close + 1;
  }
}

void xml_decode_text(std::string_view c, std::string& out) {
  // Decoding does not lengthen text: the shortest numeric reference, such as "&#9;", takes four
  // bytes, as many as the longest UTF-8 sequence. One reservation is enough.
  out.reserve(out.size() + c.size());
  size_t i = 0;
  const size_t n = c.size();
  // Text between the bytes that need a look ("<" and "&") is appended in one go; the next
  // position of each is kept until it is passed.
  const auto next = [&](char b, size_t from) {
    const void* p = from < n ? std::memchr(c.data() + from, b, n - from) : nullptr;
    return p ? size_t(static_cast<const char*>(p) - c.data()) : n;
  };
  // A position of n means none is left and is not searched again, so text without "&" is scanned
  // for it once.
  size_t next_lt = next('<', 0), next_amp = next('&', 0);
  while (i < n) {
    if (next_lt < i) next_lt = next('<', i);
    if (next_amp < i) next_amp = next('&', i);
    const size_t stop = next_lt < next_amp ? next_lt : next_amp;
    out.append(c.data() + i, stop - i);
    i = stop;
    if (i >= n) break;
    if (c[i] == '<' && c.substr(i).starts_with("<![CDATA[")) {
      // The 9 is the length of "<![CDATA[". The section's bytes are copied as they stand, so
      // "&amp;" inside one stays undecoded; a section without an end runs to the end of the text.
      const size_t e = c.find("]]>", i + 9);
      if (e == std::string_view::npos) {
        out.append(c.substr(i + 9));
        break;
      }
      out.append(c.substr(i + 9, e - i - 9));
      i = e + 3;
      continue;
    }
    if (c[i] == '&') {
      // The ";" must be among the next 11 bytes, which bounds the work for each bare "&". semi
      // counts from i + 1: for "&lt;" it is 2, and i moves on by 4.
      const size_t semi = c.substr(i + 1, 11).find(';');
      if (semi != std::string_view::npos && decode_reference(c.substr(i + 1, semi), out)) {
        i += semi + 2;
        continue;
      }
    }
    // Reached by a "<" that opens no CDATA section and by an "&" that is no known reference; both
    // stay in the text.
    out += c[i];
    ++i;
  }
}

void xml_unescape_text(std::string_view c, std::string& out) {
  // Trimming comes after decoding, so white space written as "&#32;" goes too, while text already
  // in out is left alone.
  const size_t start = out.size();
  xml_decode_text(c, out);
  const std::string_view all(out), text = core::trim_bytes(all.substr(start), kWhite);
  // Offsets are taken before erasing, which would invalidate the views. The tail goes first so b
  // still holds: with "ab" in out and " x " added, start is 2, b is 3 and e is 4, leaving "abx".
  const size_t b = size_t(text.data() - all.data()), e = b + text.size();
  out.erase(e);
  out.erase(start, b - start);
}

std::string_view xml_trim(std::string_view s) {
  return core::trim_bytes(s, kWhite);
}

std::optional<std::string_view> atom_link_href(std::string_view text) {
  // The result of the walk is dropped, so links seen before an error still count.
  std::optional<std::string_view> first, chosen;
  (void)walk(text, 0, "link", [&](std::string_view, std::string_view attrs) {
    const auto href = xml_attr(attrs, "href");
    if (!href) return;
    if (!first) first = href;
    if (!chosen) {
      const auto rel = xml_attr(attrs, "rel");
      if (!rel || *rel == "alternate") chosen = href;
    }
  });
  return chosen ? chosen : first;
}

std::expected<void, const char*> xml_for_each_element_fn(std::string_view text, std::string_view name, XmlVisitFn fn,
                                                         void* ctx) {
  // Steps over the three bytes of a UTF-8 byte order mark.
  const size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  return walk(text, start, name, [&](std::string_view content, std::string_view attrs) { fn(ctx, content, attrs); });
}

}  // namespace qx::net
