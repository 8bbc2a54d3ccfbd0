/*
 * Turns a suggestion form into the plain text of a message and decides whether the form can be
 * sent. Single-line fields have control characters replaced by spaces, while the message body
 * keeps its line breaks in one style. The details block comes first, then the body, and the
 * signature is built separately so that suggest_copy_key can join it to a message. The address
 * check serves both the reply warning and the sendable test, so the two agree on what a valid
 * reply is.
 */
#include "app/usage/suggest_message.hpp"

#include <algorithm>

#include "app/usage/suggestion.hpp"
#include "core/utf8.hpp"

namespace qx::app {
namespace {

// A control character at s[i]: its byte length, else 0.
size_t control_at(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 32 || c == 127) return 1;
  // U+0080 to U+009F take two bytes in UTF-8, C2 80 to C2 9F.
  if (c == 0xC2 && i + 1 < s.size()) {
    const unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if (d >= 0x80 && d <= 0x9F) return 2;
  }
  return 0;
}

// Unicode white space at s[i]: its byte length, else 0.
size_t space_at(std::string_view s, size_t i) {
  const std::string_view t = s.substr(i);
  if (t.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(t[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view u : {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                             "\xe2\x81\x9f", "\xe3\x80\x80"})
    if (t.starts_with(u)) return u.size();
  // U+2000 to U+200A are E2 80 80 to E2 80 8A. The casts matter because char may be signed, which
  // would make these bytes negative.
  if (t.size() >= 3 && c == 0xE2 && uint8_t(t[1]) == 0x80 && uint8_t(t[2]) >= 0x80 && uint8_t(t[2]) <= 0x8A) return 3;
  return 0;
}

std::string replace_controls(std::string_view text, size_t max_chars) {
  std::string out;
  size_t count = 0;
  // The cap counts characters, not bytes, and a two-byte control counts once and leaves one space.
  // Tabs and line breaks are controls here too: "a\tb" with a cap of 2 gives "a ".
  for (size_t i = 0; i < text.size() && count < max_chars; ++count) {
    if (const size_t n = control_at(text, i)) {
      out.push_back(' ');
      i += n;
      continue;
    }
    const size_t n = suggest_char_len(text, i);
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

size_t suggest_char_len(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, as does a stray byte, so callers
  // always move forward and stay within the text. For 0xE2 with one byte after it, n is 3 but 1 is
  // returned. i must be below s.size().
  return i + n <= s.size() ? n : 1;
}

std::string suggest_clean_line(std::string_view text) {
  return replace_controls(text, kSuggestLineCap);
}

std::string suggest_clean_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both "\r\n" and a lone "\r" become one "\n": "a\r\nb\rc" gives "a\nb\nc".
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  out.resize(core::trim_unicode_white_end(out).size());  // only the end: leading white space stays
  return out;
}

bool suggest_is_known_venue(std::string_view name) {
  return std::find(std::begin(kSuggestVenueNames), std::end(kSuggestVenueNames), name) != std::end(kSuggestVenueNames);
}

void suggest_fields_tidy(SuggestForm& form) {
  form.tool = suggest_clean_line(form.tool);
  form.indicator = suggest_clean_line(form.indicator);
  form.other_venue = suggest_clean_line(form.other_venue);
  std::vector<std::string> kept;
  for (std::string& v : form.venues)
    if (suggest_is_known_venue(v) && (kept.empty() || kept.back() != v)) kept.push_back(std::move(v));
  form.venues = std::move(kept);
}

std::string suggest_details_text(const SuggestForm& form) {
  // A category above 6 reads as 6, which keeps the table index in range.
  const uint8_t kind = std::min<uint8_t>(form.category, 6);
  std::string t = std::string("Type: ") + kSuggestCategories[kind];
  if (!form.tool.empty()) t += "\nTool: " + replace_controls(form.tool, SIZE_MAX);
  if (kind == 1 && !form.indicator.empty()) t += "\nIndicator: " + replace_controls(form.indicator, SIZE_MAX);
  if (kind == 4) {
    std::vector<std::string> items;
    // Walks the known names rather than the form's list, so the text keeps the table's order and
    // names a venue once however it was picked.
    for (const char* name : kSuggestVenueNames)
      if (std::find(form.venues.begin(), form.venues.end(), name) != form.venues.end()) items.emplace_back(name);
    if (!form.other_venue.empty()) items.push_back("Other: " + replace_controls(form.other_venue, SIZE_MAX));
    if (!items.empty()) {
      t += "\nExchanges: ";
      for (size_t i = 0; i < items.size(); ++i) t += (i ? "; " : "") + items[i];
    }
  }
  return t;
}

std::string suggest_message_text(const SuggestForm& form) {
  std::string t = suggest_details_text(form);
  const std::string body = suggest_clean_text(form.message);
  if (!body.empty()) t += "\n\n" + body;
  return t;
}

std::string suggest_mail_signature(std::string_view system, std::string_view reply) {
  std::string t = std::string("\n\n--\n") + kSuggestProduct + " " + std::string(kSuggestVersion) + "\n";
  t += system;
  const std::string_view r = core::trim_unicode_white(reply);
  if (!r.empty()) t += "\nReply to: " + std::string(r);
  return t;
}

std::string suggest_copy_key(std::string_view message_text, std::string_view reply, std::string_view system) {
  // Messages that differ only in line-ending style or trailing white space give the same key, as
  // do replies that differ only in the white space around them.
  return suggest_clean_text(message_text) + suggest_mail_signature(system, reply);
}

bool email_looks_valid(std::string_view text) {
  const std::string_view t = core::trim_unicode_white(text);
  if (t.empty() || t.size() > 254) return false;
  for (size_t i = 0; i < t.size(); i += suggest_char_len(t, i))
    if (control_at(t, i) || space_at(t, i)) return false;
  const size_t at = t.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (t.find('@', at + 1) != std::string_view::npos) return false;
  if (at + 1 >= t.size()) return false;
  if (t.find('.', at + 1) == std::string_view::npos) return false;
  if (t[at + 1] == '.') return false;
  return t.back() != '.';
}

bool suggest_reply_looks_wrong(std::string_view reply) {
  return !core::trim_unicode_white(reply).empty() && !email_looks_valid(reply);
}

bool suggest_form_sendable(const SuggestForm& form) {
  // An indicator or a venue can stand in for the message only under its own category, 1 or 4; a
  // tool name alone is not enough.
  const bool said =
      !core::trim_unicode_white(form.message).empty() ||
      (form.category == 1 && !core::trim_unicode_white(form.indicator).empty()) ||
      (form.category == 4 && (!form.venues.empty() || !core::trim_unicode_white(form.other_venue).empty()));
  const std::string_view reply = core::trim_unicode_white(form.contact);
  return said && (reply.empty() || email_looks_valid(reply));
}

void suggest_venue_set(SuggestForm& form, std::string_view name, bool on) {
  // Erased first even when turning on, so setting a venue twice leaves one entry.
  std::erase(form.venues, std::string(name));
  if (on) form.venues.emplace_back(name);
}

}  // namespace qx::app
