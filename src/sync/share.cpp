// Share links and share files.
//
// Link text: "qx://share/" followed by base64url (A-Z a-z 0-9 - _, no "=" padding; a final
// group of one byte is two characters, of two bytes three) of the zlib stream of the share
// JSON. The JSON is written compactly with five members in this order:
//   {"qx_share":1,"kind":"template|layout|drawings|vantle","name":...,"data":...,"app":"Ostrevo"}
// A share file holds the link text and one line feed.
//
// Limits: JSON text 4,194,304 bytes; link 1,500,000 bytes with its prefix (template links
// too, after trimming); decompressed JSON 4,194,304 bytes; any one string in template,
// layout or drawings content 65,536 bytes; a script 262,144 bytes. A reader checks the
// link length before decoding anything, so a link never costs more than those bounds.
#include "sync/share.hpp"

#include <cstdlib>
#include <filesystem>

#include "core/utf8.hpp"
#include "scene/nav/drawing.hpp"
#include "shell/error.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"
#include "shell/names.hpp"
#include "shell/templates.hpp"
#include "sync/secret_filter.hpp"
#include "sync/zlib.hpp"

namespace qx::sync {
namespace {

// Turns a SharePayload into link text and back, with share_check_payload as the gate on both
// sides. Making a link runs check, compact JSON, deflate, base64url and prefix in that order.
// Reading trims the text, then undoes those steps with a test between them, and ends in the same
// check. share_from_layout and share_from_saved_template build checked payloads, and
// share_save_file writes what share_encode returns. Nothing is kept between calls.
constexpr std::string_view kSharePrefix = "qx://share/";
constexpr std::string_view kTemplatePrefix = "qx://template/";

// Yields std::unexpected rather than a full result, so functions with different SyncResult value
// types can return it directly.
std::unexpected<SyncError> refuse(std::string text) {
  return std::unexpected(SyncError{SyncErrorKind::Other, std::move(text)});
}

std::string quote_json(std::string_view s) {
  std::string out;
  core::json_write_string(out, s);
  return out;
}

// Decodes one UTF-8 code point at `i`; false when the bytes there are not valid UTF-8.
bool next_code_point(std::string_view s, size_t& i, uint32_t& cp) {
  return core::utf8_next(s, i, cp);
}

// Relies on next_code_point moving i past each code point it accepts. Empty text counts as UTF-8.
bool is_utf8(std::string_view s) {
  size_t i = 0;
  uint32_t cp;
  while (i < s.size())
    if (!next_code_point(s, i, cp)) return false;
  return true;
}

// Trailing slashes go so that HOME=/home/ann/ still matches the text "/home/ann". An unset HOME
// gives an empty string and "/" stays as it is; path_like skips its home test for both.
std::string home_folder() {
  const char* h = std::getenv("HOME");
  std::string home = h ? h : "";
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

bool path_like(std::string_view s, const std::string& home) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  // Three characters are needed: "C:\x" and "c:/" match, while "A:" and "a:b" do not.
  if (s.size() >= 3 && letter(s[0]) && s[1] == ':' && slash(s[2])) return true;
  if (s.starts_with("\\\\") || (s.size() >= 2 && s[0] == '~' && slash(s[1]))) return true;
  if (s.size() >= 5) {
    // Lower-cases a copy of the first five bytes, so "FILE:" and "File:" match too.
    std::string head(s.substr(0, 5));
    for (char& c : head)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (head == "file:") return true;
  }
  if (s.find("../") != std::string_view::npos || s.find("..\\") != std::string_view::npos ||
      s.find("%APPDATA%") != std::string_view::npos || s.find("%USERPROFILE%") != std::string_view::npos)
    return true;
  // The same on this system's own paths: an absolute path of a folder and a name, and any
  // text naming the home folder. A lone leading "/" is no path: futures symbols start so.
  if (s.starts_with('/') && s.find('/', 1) != std::string_view::npos) return true;
  // The size test matters because find locates an empty string in any text, so an unset HOME would
  // make every string look like a path. A home of "/" would likewise match any text with a slash.
  if (home.size() > 1 && s.find(home) != std::string_view::npos) return true;
  return false;
}

// Walks depth first and stops at the first refusal, which travels back up unchanged. Numbers,
// booleans and null pass through the default case. home is handed down so that the environment is
// read once per walk.
SyncResult<void> scan(const core::JsonValue& v, std::string_view subject, const std::string& home) {
  using Tag = core::JsonValue::Tag;
  switch (v.tag) {
    case Tag::Array:
      for (const auto& e : v.arr)
        if (auto r = scan(e, subject, home); !r) return r;
      return {};
    case Tag::Object:
      for (const auto& m : v.obj) {
        // The key is tested before its value is entered, so the message names the outer member
        // even when something inside it would be refused too.
        if (is_credential_key(m.key))
          return refuse("refused: " + std::string(subject) + " has a member named like a credential (" + m.key + ")");
        if (auto r = scan(m.value, subject, home); !r) return r;
      }
      return {};
    case Tag::String:
      // The size is in bytes, and exactly 65,536 passes. Testing it first bounds the text that
      // path_like has to search.
      if (v.s.size() > kShareStringLimit) return refuse("refused: " + std::string(subject) + " has a very long text");
      if (path_like(v.s, home))
        return refuse("refused: " + std::string(subject) + " contains a file path, and shares may not carry paths");
      return {};
    default:
      return {};
  }
}

bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // The cast is needed where char is signed: bytes from 0x80 up would be negative, compare below
    // 0x20 and make all non-ASCII text look like control characters.
    const auto c = uint8_t(s[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) >= 0x80 && uint8_t(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// Runs in place of scan for scripts, which have their own, larger size limit and may hold tabs and
// line breaks.
SyncResult<void> check_vantle(const core::JsonValue& data) {
  const core::JsonValue* src = core::json_object_get(data, "source");
  if (!src || !src->is_string()) return refuse("refused: a Vantle share needs a \"source\" text");
  // "source" has been found by now, so more than one member means there is something besides it.
  if (data.obj.size() > 1) return refuse("refused: unexpected members in a Vantle share");
  const std::string& text = src->s;
  if (text.size() > kShareScriptLimit) return refuse("refused: the script is too large to share");
  if (has_control_character(text)) return refuse("refused: the script has control characters");
  // Two separate searches, because a word may stand between the marks, as in "-----BEGIN RSA
  // PRIVATE KEY-----". One mark alone, such as the start of a certificate, does not refuse the
  // script.
  if (text.find("-----BEGIN") != std::string::npos && text.find("PRIVATE KEY") != std::string::npos)
    return refuse("refused: the script contains a private key");
  return {};
}

// Must stay the exact inverse of kAlphabet in base64url_encode. The -1 also covers "=", "+", "/"
// and white space, which is how the decoder refuses padding and ordinary base64.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The view borrows the vector's bytes, so the vector must outlive it and stay unchanged meanwhile.
std::string_view as_text(const std::vector<uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

// These words are stored in links, so changing one makes existing links of that kind unreadable.
std::string_view share_kind_name(ShareKind k) {
  switch (k) {
    case ShareKind::Template:
      return "template";
    case ShareKind::Layout:
      return "layout";
    case ShareKind::Drawings:
      return "drawings";
    case ShareKind::Vantle:
      return "vantle";
  }
  return "template";
}

std::optional<ShareKind> share_kind_from_name(std::string_view name) {
  // Compares against share_kind_name, so writing and reading cannot disagree on a word. A new kind
  // must be added to this list, or its links are refused as an unknown kind.
  for (auto k : {ShareKind::Template, ShareKind::Layout, ShareKind::Drawings, ShareKind::Vantle})
    if (share_kind_name(k) == name) return k;
  return std::nullopt;
}

std::string share_title(const SharePayload& p) {
  // Display words are separate from the stored names and can change without affecting links.
  std::string_view display;
  switch (p.kind) {
    case ShareKind::Template:
      display = "panel template";
      break;
    case ShareKind::Layout:
      display = "layout";
      break;
    case ShareKind::Drawings:
      display = "set of chart drawings";
      break;
    case ShareKind::Vantle:
      display = "Vantle script";
      break;
  }
  return std::string(display) + " \"" + p.name + "\"";
}

std::string base64url_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to whole groups of four, which is at most two characters too many: 4 bytes reserve 8
  // and use 6.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte goes through uint8_t first; a negative char would spread ones into the upper bits
    // and push v >> 18 past the end of the alphabet. "Man" gives 0x4D616E, which splits into 19,
    // 22, 5, 46: "TWFu".
    const uint32_t v =
        (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The byte sits at the top of the 24 bits, so the second character ends in four zero bits: "M"
    // becomes "TQ".
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63]};
  } else if (rest == 2) {
    // Sixteen bits fill two characters and four bits of a third, which ends in two zero bits: "Ma"
    // becomes "TWE".
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63]};
  }
  return out;
}

// Accepts one spelling per byte sequence: "TQ" decodes to "M", but "TR" leaves the bits 0001 over
// and is refused. Empty text decodes to empty bytes.
std::optional<std::string> base64url_decode(std::string_view text) {
  // One character left after whole groups carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  // Never cleared: used bits shift out at the top, which is well defined for an unsigned type, and
  // bits tells how many low ones are still waiting.
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    // One byte per character is enough, since at most 6 bits wait before a character adds its 6.
    // Over a group of four, bits is left at 6, 4, 2 and 0.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  // A final group of two or three characters leaves 4 or 2 bits, which must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

SyncResult<void> share_scan_json(const core::JsonValue& v, std::string_view subject) {
  return scan(v, subject, home_folder());
}

SyncResult<void> share_check_payload(const SharePayload& p) {
  if (!shell::item_name_is_valid(p.name))
    return refuse("refused: " + quote_json(p.name) +
                  " cannot be used as a name (no slashes, colons or other file-name characters)");
  switch (p.kind) {
    case ShareKind::Template: {
      // The scan sees the raw JSON before it is parsed, so members are tested whatever the parser
      // makes of them.
      if (auto r = share_scan_json(p.data, "the template"); !r) return r;
      auto t = shell::template_from_json(p.data);
      if (!t) return refuse("refused: not a valid template (" + shell::shell_error_text(t.error()) + ")");
      // A template carries its name inside its content as well, and the two must agree.
      if (t->name != p.name) return refuse("refused: the template name does not match");
      return {};
    }
    case ShareKind::Layout: {
      if (auto r = share_scan_json(p.data, "the layout"); !r) return r;
      auto l = shell::layout_from_json(p.data);
      if (!l) return refuse("refused: not a valid layout (" + shell::shell_error_text(l.error()) + ")");
      return {};
    }
    case ShareKind::Drawings: {
      if (p.name.starts_with('_')) return refuse("refused: bad drawing set name");
      if (auto r = share_scan_json(p.data, "the drawings"); !r) return r;
      auto d = scene::read_drawings_json(p.data);
      if (!d)
        return refuse("refused: not a valid set of drawings (" + std::string(scene::drawing_error_text(d.error())) +
                      ")");
      return {};
    }
    case ShareKind::Vantle:
      return check_vantle(p.data);
  }
  return {};
}

SyncResult<std::string> share_encode(const SharePayload& p) {
  // Comes first, so that content the reader's check would refuse never becomes a link.
  if (auto r = share_check_payload(p); !r) return std::unexpected(r.error());
  core::JsonValue doc = core::JsonValue::object();
  // The format number; share_decode_link accepts exactly 1.
  doc.obj.emplace_back("qx_share", core::JsonValue::integer(1));
  doc.obj.emplace_back("kind", core::json_string_value(share_kind_name(p.kind)));
  doc.obj.emplace_back("name", core::json_string_value(p.name));
  doc.obj.emplace_back("data", p.data);
  doc.obj.emplace_back("app", core::json_string_value("Ostrevo"));
  const std::string json = core::json_to_string(doc);
  if (json.size() > kShareJsonLimit) return refuse("refused: too large to share");
  const auto z = share_deflate(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  std::string link(kSharePrefix);
  link += base64url_encode(as_text(z));
  // The prefix takes 11 of the 1,500,000 characters, which leaves room for 1,124,991 compressed
  // bytes.
  if (link.size() > kShareLinkLimit) return refuse("refused: too large to share as a link; save it as a file");
  return link;
}

SyncResult<SharePayload> share_decode_link(std::string_view text) {
  // Also removes the line feed share_save_file adds, which base64url_decode would refuse.
  const std::string_view t = core::trim_unicode_white(text);
  if (t.size() >= kTemplatePrefix.size() && t.starts_with(kTemplatePrefix)) {
    // Repeated here because this branch returns before the length test below.
    if (t.size() > kShareLinkLimit) return refuse("refused: the link is too long");
    auto tpl = shell::template_from_link(t);
    if (!tpl) return refuse("the template link is not valid (" + shell::shell_error_text(tpl.error()) + ")");
    // Rebuilds the template's JSON from the parsed link, so the payload has the same form as one
    // from share_from_saved_template.
    SharePayload p{tpl->name, shell::template_to_json(tpl->kind, tpl->name, tpl->settings), ShareKind::Template};
    if (auto r = share_check_payload(p); !r) return std::unexpected(r.error());
    return p;
  }
  if (t.size() > kShareLinkLimit) return refuse("refused: the link is too long");
  if (!t.starts_with(kSharePrefix)) return refuse("that is not a share link (it should start with qx://share/)");
  auto z = base64url_decode(t.substr(kSharePrefix.size()));
  if (!z) return refuse("the link is damaged (bad characters)");
  auto raw = share_inflate(std::span(reinterpret_cast<const uint8_t*>(z->data()), z->size()));
  if (!raw) return refuse("the link is damaged or unsafe (" + std::string(inflate_error_text(raw.error())) + ")");
  // Borrows from raw, which must stay alive while json is in use.
  const std::string_view json = as_text(*raw);
  if (!is_utf8(json)) return refuse("the link is damaged (not text)");
  auto doc = core::json_parse(json);
  if (!doc) return refuse("the link is damaged (" + core::json_error_text(doc.error()) + ")");
  if (doc->is_object()) {
    for (const auto& m : doc->obj)
      if (m.key != "qx_share" && m.key != "kind" && m.key != "name" && m.key != "data" && m.key != "app")
        return refuse("refused: unexpected member " + quote_json(m.key));
  }
  const core::JsonValue* version = core::json_object_get(*doc, "qx_share");
  const auto number = version ? core::json_as_i64(*version) : std::nullopt;
  if (!doc->is_object() || !number) return refuse("the link does not hold a share");
  if (*number != 1)
    return refuse("this link was made by a different version (format " + std::to_string(*number) + "); update the app");
  const core::JsonValue* kind = core::json_object_get(*doc, "kind");
  // A missing kind, one that is not a string and an unknown word all end as none, and so in one
  // refusal.
  const auto k = kind && kind->is_string() ? share_kind_from_name(kind->s) : std::nullopt;
  if (!k) return refuse("refused: unknown kind of share");
  const core::JsonValue* name = core::json_object_get(*doc, "name");
  if (!name || !name->is_string()) return refuse("refused: the share has no name");
  // Not const, unlike the other lookups, so that the content can be moved out of doc below instead
  // of copied. Do not read data after that move.
  core::JsonValue* data = core::json_object_get(*doc, "data");
  if (!data) return refuse("refused: the share has no content");
  SharePayload p{name->s, std::move(*data), *k};
  if (auto r = share_check_payload(p); !r) return std::unexpected(r.error());
  return p;
}

// The File kind lets a caller tell a failed write from a refusal, which carries Other.
SyncError shell_error_to_file_error(const shell::ShellError& e) {
  return SyncError{SyncErrorKind::File, shell::shell_error_text(e)};
}

SyncResult<void> share_save_file(const std::string& path, const SharePayload& p) {
  // A refused payload returns before the write, leaving the file at path untouched.
  auto link = share_encode(p);
  if (!link) return std::unexpected(link.error());
  *link += '\n';
  if (auto w = shell::write_file_atomic(path, *link); !w) return std::unexpected(shell_error_to_file_error(w.error()));
  return {};
}

SyncResult<SharePayload> share_from_layout(std::string_view name, const shell::DockLayout& layout) {
  SharePayload p{std::string(name), shell::layout_to_json(layout), ShareKind::Layout};
  // share_encode checks again, since the payload's fields are open to change after this returns.
  if (auto r = share_check_payload(p); !r) return std::unexpected(r.error());
  return p;
}

SyncResult<SharePayload> share_from_saved_template(const std::string& data_folder, std::string_view kind,
                                                   std::string_view name) {
  auto settings = shell::template_load(data_folder, kind, name);
  if (!settings) return refuse("cannot read that template (" + shell::shell_error_text(settings.error()) + ")");
  SharePayload p{std::string(name), shell::template_to_json(kind, name, *settings), ShareKind::Template};
  if (auto r = share_check_payload(p); !r) return std::unexpected(r.error());
  return p;
}

bool json_file_exists(const std::string& folder, std::string_view name) {
  // With an error code, exists does not throw; a lookup that fails counts as no such file.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(folder) / (std::string(name) + ".json"), ec);
}

bool vantle_file_exists(const std::string& folder, std::string_view name) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(folder) / (std::string(name) + ".vantle"), ec);
}

bool template_file_exists(const std::string& data_folder, std::string_view kind, std::string_view name) {
  auto path = shell::template_path(data_folder, kind, name);
  if (!path) return false;
  std::error_code ec;
  return std::filesystem::exists(*path, ec);
}

// Makes the file-local is_utf8 callable from elsewhere; make_device_name tests host names from the
// environment with it.
bool text_is_utf8(std::string_view s) {
  return is_utf8(s);
}

}  // namespace qx::sync
