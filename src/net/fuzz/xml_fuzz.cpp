// Fuzzes the XML reader: every walk and lookup must stay inside the text and terminate.
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/xml.hpp"

using namespace qx::net;

namespace {
// A view without data counts as inside, since it points at nothing. An empty view at the very end
// of the text passes too, because its end may equal the end of the whole.
void inside(std::string_view part, std::string_view whole) {
  if (part.data() == nullptr && part.empty()) return;
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out;
  // Lookups run on the content and attributes handed to the callback, so nested results are
  // checked against the full text as well.
  for (const char* name : {"item", "entry", "link"}) {
    (void)xml_for_each_element(text, name, [&](std::string_view content, std::string_view attrs) {
      inside(content, text);
      inside(attrs, text);
      if (auto t = xml_element_text(content, "title")) {
        inside(t->content, text);
        out.clear();
        xml_unescape_text(t->content, out);
      }
      if (auto h = xml_attr(attrs, "href")) inside(*h, text);
    });
  }
  if (auto h = atom_link_href(text)) inside(*h, text);
  out.clear();
  xml_unescape_text(text, out);
  // Only the first 256 positions are tried, because each may scan the rest of the input and long
  // inputs would otherwise take quadratic time.
  for (size_t i = 0; i < size && i < 256; ++i) {
    if (text[i] != '<') continue;
    auto m = xml_skip_markup(text, i);
    if (m && *m && **m > size) std::abort();
    if (auto t = xml_read_tag(text, i)) {
      if (t->after > size) std::abort();
      if (!t->self_closing) {
        auto e = xml_skip_element(text, t->after, t->name);
        if (e && (e->content_end < t->after || e->after > size)) std::abort();
      }
    }
  }
  return 0;
}
