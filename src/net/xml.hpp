#pragma once
// XML reader for RSS, Atom and similar documents: finds elements by name in the raw text, hands
// out ranges of attribute text and content, and decodes text on request. It keeps no tree and
// checks well-formedness only as far as it needs to find the end of an element.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qx::net {

// A start tag: name, attribute text (between the name and ">", without the "/" of a
// self-closing tag), whether it closes itself, and the offset just after its ">".
struct XmlTag {
  std::string_view name;
  std::string_view attrs;
  bool self_closing = false;
  size_t after = 0;
};

// Where an element ends: its end tag's "<" and the offset after the end tag.
struct XmlElementEnd {
  size_t content_end = 0;
  size_t after = 0;
};

// A child element found by name: its attribute text and content (empty when self-closing).
struct XmlChild {
  std::string_view attrs;
  std::string_view content;
};

// At a "<": the offset after the comment, CDATA section, processing instruction or declaration
// that starts there; nullopt when none does; or an error text.
std::expected<std::optional<size_t>, const char*> xml_skip_markup(std::string_view text, size_t lt);
// Reads the start tag at a "<".
std::expected<XmlTag, const char*> xml_read_tag(std::string_view text, size_t lt);
// From just after a start tag named name: where its content and its end tag end. The element
// sits outer_depth levels inside one whose walk counts towards the same nesting limit.
std::expected<XmlElementEnd, const char*> xml_skip_element(std::string_view text, size_t after_start,
                                                           std::string_view name, int outer_depth = 0);
// The first child element with that name directly inside content; never fails.
std::optional<XmlChild> xml_element_text(std::string_view content, std::string_view name);
// The raw value of an attribute (entities not decoded); never fails.
std::optional<std::string_view> xml_attr(std::string_view attrs, std::string_view name);
// Appends the decoded, trimmed text of content to out (CDATA kept, five entities and numeric
// references decoded).
void xml_unescape_text(std::string_view content, std::string& out);
// The same decoding with the text's own leading and trailing white space kept.
void xml_decode_text(std::string_view content, std::string& out);
// The text without XML white space (blank, tab, line feed, form feed, carriage return) at its ends.
std::string_view xml_trim(std::string_view text);
// Appends a code point as UTF-8 (1 to 4 bytes); the caller passes a valid scalar value.
void append_utf8(std::string& out, uint32_t cp);
// The href of a feed's link: the first link with rel absent or "alternate", else the first with
// an href.
std::optional<std::string_view> atom_link_href(std::string_view text);

using XmlVisitFn = void (*)(void* ctx, std::string_view content, std::string_view attrs);
std::expected<void, const char*> xml_for_each_element_fn(std::string_view text, std::string_view name, XmlVisitFn fn,
                                                         void* ctx);
// Calls visitor(content, attrs) for every element with that name, in document order, not
// searching inside a match; an error ends the walk and is returned.
template <typename F>
std::expected<void, const char*> xml_for_each_element(std::string_view text, std::string_view name, F&& visitor) {
  return xml_for_each_element_fn(
      text, name,
      [](void* ctx, std::string_view content, std::string_view attrs) {
        (*static_cast<std::remove_reference_t<F>*>(ctx))(content, attrs);
      },
      &visitor);
}

}  // namespace qx::net
