#pragma once
// What the sources that turn feed items into news events share: one element's text of an
// item, a cleaned headline, the crypto asset a headline is about, and the scan of a
// feed's items or entries.
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::fund {

struct CoinTag {
  uint64_t symbol_key = 0;
  uint64_t second_key = 0;
  uint8_t symbol_kind = 0;
};

// Appends the decoded bytes of an element's content to out: entities, "&nbsp;" and numeric
// references decoded, CDATA sections as written, nothing trimmed, no UTF-8 check.
void feed_decode_text(std::string_view content, std::string& out);
// The decoded text of the first child of that name directly inside the content, with its
// own leading and trailing white space; invalid UTF-8 becomes U+FFFD; empty when there is none.
std::string feed_element_text(std::string_view content, std::string_view name);
// The same text without white space at its ends (a no-break space from "&nbsp;" too): what
// links are read as, so that a link written on a line of its own still opens, and the keys
// of the sources that trim them.
std::string feed_element_key(std::string_view content, std::string_view name);
// White-space runs (a NUL byte among them) as one blank, none at the ends, no blank before
// , . : ; ? ! 's.
std::string headline_clean(std::string_view text);
// BTC, ETH, SOL, XRP or DOGE when the headline names one as a word.
CoinTag coin_tag(std::string_view text);
// The word occurs with no ASCII letter or digit right before or after it.
bool contains_word(std::string_view text, std::string_view word);
// Length of the Unicode white-space character at i, 0 when there is none.
size_t white_at(std::string_view text, size_t i);
// The href of an Atom entry's link as text, empty when there is none.
std::string atom_entry_link(std::string_view content);

}  // namespace qx::fund
