/*
 * Turns the raw XML content of feed items into clean text and finds the coin a headline names. An
 * element's text takes one path: the child is found by name, its no-break-space entities become
 * numeric references, the XML decoder resolves the rest, and invalid UTF-8 is replaced last.
 * Headline folding and the coin search work on text already decoded. No function keeps changing
 * state between calls, so they may be called in any order.
 */
#include "fund/sources/news_items.hpp"

#include "core/fund.hpp"
#include "core/utf8.hpp"
#include "net/http.hpp"
#include "net/xml.hpp"

namespace qx::fund {
namespace {

// Bytes of multi-byte UTF-8 characters count as neither letter nor digit, so contains_word takes
// them as word boundaries.
bool alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Requires i < s.size(), as s[i] is read unchecked. Multi-byte matches start at a lead byte (C2,
// E1, E2, E3), so a continuation byte yields 0 and headline_clean can step through other
// characters byte by byte.
size_t white_at(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') return 1;
  // Bytes past the end read as 0, so a sequence cut off at the end of the text matches nothing.
  const auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  if (c == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

namespace {

// One pass from left to right; inserted text is not searched again. `from` must not be empty, or
// the search position would never advance.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(s, at, hit - at);
    out += to;
  }
  out.append(s, at);
  return out;
}

}  // namespace

namespace {

// The content with each "&nbsp;" outside CDATA sections written as "&#160;": feeds use the
// HTML entity for a no-break space, which the XML decoder leaves as written. None when the
// content has no such entity.
std::optional<std::string> nbsp_as_reference(std::string_view c) {
  constexpr std::string_view kNbsp = "&nbsp;", kCdata = "<![CDATA[";
  if (c.find(kNbsp) == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(c.size() + 8);
  size_t i = 0;
  while (i < c.size()) {
    // CDATA is tested first because an entity inside it is literal text and must stay as written.
    if (c.substr(i).starts_with(kCdata)) {
      const size_t end = c.find("]]>", i + kCdata.size());
      // An unterminated section runs to the end of the content.
      const size_t stop = end == std::string_view::npos ? c.size() : end + 3;
      out.append(c.substr(i, stop - i));
      i = stop;
    } else if (c.substr(i).starts_with(kNbsp)) {
      out += "&#160;";
      i += kNbsp.size();
    } else {
      out += c[i++];
    }
  }
  return out;
}

}  // namespace

void feed_decode_text(std::string_view content, std::string& out) {
  const auto with_nbsp = nbsp_as_reference(content);
  // The rewritten copy must outlive this call, since the decoder is handed only a view of it.
  net::xml_decode_text(with_nbsp ? std::string_view(*with_nbsp) : content, out);
}

std::string feed_element_text(std::string_view content, std::string_view name) {
  const auto child = net::xml_element_text(content, name);
  if (!child) return {};
  std::string raw;
  feed_decode_text(child->content, raw);
  // The UTF-8 repair comes after decoding, so it also covers what the decoder produced.
  return net::lossy_utf8(raw);
}

std::string feed_element_key(std::string_view content, std::string_view name) {
  return std::string(core::trim_unicode_white(feed_element_text(content, name)));
}

std::string headline_clean(std::string_view text) {
  std::string joined;
  size_t i = 0;
  bool pending = false;
  while (i < text.size()) {
    // A NUL byte reads as a blank, as it is shown.
    if (const size_t w = text[i] == '\0' ? 1 : white_at(text, i)) {
      // A run is only remembered here and written before the next visible byte. Leading runs are
      // dropped because `joined` is still empty, trailing ones because no byte follows.
      pending = !joined.empty();
      i += w;
      continue;
    }
    if (pending) joined += ' ';
    pending = false;
    joined += text[i++];
  }
  // These patterns hold a single blank, so they rely on the folding above: "Fed  holds , waits"
  // first becomes "Fed holds , waits", then "Fed holds, waits".
  static constexpr std::pair<std::string_view, std::string_view> kFixes[] = {
      {" ,", ","}, {" .", "."}, {" :", ":"}, {" ;", ";"}, {" ?", "?"}, {" !", "!"}, {" 's", "'s"}};
  for (const auto& [from, to] : kFixes) joined = replace_all(std::move(joined), from, to);
  return joined;
}

bool contains_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (size_t at = 0, hit; (hit = text.find(word, at)) != std::string_view::npos; at = hit + word.size()) {
    const bool before = hit > 0 && alnum(static_cast<unsigned char>(text[hit - 1]));
    const size_t end = hit + word.size();
    const bool after = end < text.size() && alnum(static_cast<unsigned char>(text[end]));
    if (!before && !after) return true;
  }
  return false;
}

CoinTag coin_tag(std::string_view text) {
  std::string low(text);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  struct Rule {
    std::initializer_list<std::string_view> words;
    std::string_view ticker;
  };
  // The first rule that matches wins, whatever the order in the text: "ETH/BTC falls" is tagged
  // BTC. Whole words are compared, so "eth" does not match inside "ethereum", which needs its own
  // entry.
  static const Rule kRules[] = {{{"bitcoin", "btc"}, "BTC"},
                                {{"ethereum", "ether", "eth"}, "ETH"},
                                {{"solana"}, "SOL"},
                                {{"xrp", "ripple"}, "XRP"},
                                {{"dogecoin"}, "DOGE"}};
  for (const Rule& r : kRules)
    for (std::string_view w : r.words)
      if (contains_word(low, w)) return {core::ticker_key_u64(r.ticker), 0, 6};
  return {};
}

std::string atom_entry_link(std::string_view content) {
  const auto href = net::atom_link_href(content);
  return href ? net::lossy_utf8(*href) : std::string();
}

}  // namespace qx::fund
