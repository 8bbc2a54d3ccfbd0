// Panel templates.
//
// A template file is one JSON object, written indented:
//   {"qx_template": 1, "kind": "<panel kind>", "name": "<template name>", "settings": <any JSON>}
// Readers take the first member of each name and ignore the others. A template
// link is "qx://template/" and the compact JSON of the same object in URL-safe
// base64 without "=" padding.
#include "shell/templates.hpp"

#include <algorithm>
#include <filesystem>

#include "core/utf8.hpp"
#include "shell/detail_unicode.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"
#include "shell/names.hpp"

namespace qx::shell {

using core::JsonValue;

namespace {

constexpr std::string_view kLinkPrefix = "qx://template/";
// A character's position is its 6-bit value, so this order has to agree with b64_value, which
// turns the characters back into numbers.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::unexpected<ShellError> invalid_name(std::string_view t) {
  return std::unexpected(ShellError::of_text(ShellErrorKind::InvalidName, std::string(t)));
}
std::unexpected<ShellError> invalid_link(std::string t) {
  return std::unexpected(ShellError::of_text(ShellErrorKind::InvalidLink, std::move(t)));
}

// Three bytes become four characters. One byte left over gives two characters and two give three,
// with zero bits filling the last one. For example "{" is 0x7B, whose bits split into 30 and 48
// and come out as "ew".
std::string b64url_encode(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to uint8_t comes before the shift because char may be signed: a byte from 0x80 up
    // would otherwise spread ones over the higher bits and spoil its neighbours.
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    if (rest == 2) out += kB64[(v >> 6) & 63];
  }
  return out;
}

// Takes both the URL-safe and the standard characters for 62 and 63, so a link re-encoded with "+"
// and "/" still reads. Anything else, "=" and blanks included, gives -1 and fails the decode.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

std::optional<std::string> b64_decode(std::string_view s) {
  // One character beyond a full group of four carries 6 bits, too few for a byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // acc is not cleared between characters: bits already written move up and out of the unsigned
    // value, and the 0xFF mask below hides the rest. For "ew", 30 * 64 + 48 = 1968 holds 12 bits,
    // and 1968 >> 4 gives back 123, which is "{".
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

bool one_click_kind(std::string_view kind) {
  return kind == "chart" || kind == "dom";
}

// Orders names by their full lower-case form, then by their bytes.
bool name_less(const std::string& a, const std::string& b) {
  const std::string la = detail::to_lower_full(a), lb = detail::to_lower_full(b);
  if (la != lb) return la < lb;
  // Names that differ in case alone, such as "ES" and "es", tie above; the bytes settle their
  // order, so the sorted list does not depend on the order of the folder listing.
  return a < b;
}

}  // namespace

// Kinds that differ in case alone get different folders even on a file system that ignores case:
// "dom" stays "dom" while "DOM" becomes "^d^o^m".
std::optional<std::string> template_kind_dir_name(std::string_view kind) {
  std::string out;
  for (uint32_t c : detail::code_points(kind)) {
    if (c == '^') {
      out += "^^";
      continue;
    }
    const std::u32string lo = detail::lower_of(c);
    const std::u32string up = detail::upper_of(c);
    // A form of several code points, such as the upper case "SS" of the German sharp s, cannot be
    // undone from one character.
    if (lo.size() != 1 || up.size() != 1) return std::nullopt;
    const uint32_t l = lo[0], u = up[0];
    // Digits, punctuation and letters without case equal both of their forms and are written as
    // they are.
    if (l == c && u == c) {
      detail::append_utf8(out, c);
      continue;
    }
    // Both directions must lead back to the same pair. The Kelvin sign has "k" as its lower case,
    // but the upper case of "k" is the ordinary "K"; without this check both would be written "^k"
    // and share a folder.
    if (detail::upper_of(l) != up || detail::lower_of(u) != lo) return std::nullopt;
    if (l == c) {
      detail::append_utf8(out, c);
    } else if (u == c) {
      out += '^';
      detail::append_utf8(out, l);
    } else {
      return std::nullopt;  // title case: neither its own lower nor upper form
    }
  }
  return out;
}

std::optional<std::string> template_kind_of_dir_name(std::string_view folder) {
  std::string out;
  const std::vector<uint32_t> cps = detail::code_points(folder);
  for (size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] != '^') {
      detail::append_utf8(out, cps[i]);
      continue;
    }
    // The step moves onto the escaped character, so the loop's own increment then passes it.
    if (++i >= cps.size()) return std::nullopt;
    if (cps[i] == '^') {
      out += '^';
      continue;
    }
    const std::u32string up = detail::upper_of(cps[i]);
    // The character after "^" must have a different, single upper-case form: "^d" reads as "D",
    // while "^1" and "^D" are refused.
    if (up.size() != 1 || up[0] == cps[i]) return std::nullopt;
    detail::append_utf8(out, up[0]);
  }
  return out;
}

ShellResult<std::string> template_dir(const std::string& data_folder, std::string_view kind) {
  if (!item_name_is_valid(kind)) return invalid_name(kind);
  const auto esc = template_kind_dir_name(kind);
  if (!esc) return invalid_name(kind);
  return data_folder + "/templates/" + *esc;
}

// The name is checked before the kind, so when both are bad the error carries the name. Unlike the
// kind, the name goes into the path without case escapes.
ShellResult<std::string> template_path(const std::string& data_folder, std::string_view kind, std::string_view name) {
  if (!item_name_is_valid(name)) return invalid_name(name);
  auto dir = template_dir(data_folder, kind);
  if (!dir) return dir;
  return *dir + "/" + std::string(name) + ".json";
}

// Files and links share this object. It checks neither name: template_save does so through
// template_path, and template_to_link does it itself.
JsonValue template_to_json(std::string_view kind, std::string_view name, const JsonValue& settings) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("qx_template", JsonValue::integer(1));
  o.obj.emplace_back("kind", JsonValue::string(std::string(kind)));
  o.obj.emplace_back("name", JsonValue::string(std::string(name)));
  o.obj.emplace_back("settings", settings);
  return o;
}

ShellResult<Template> template_from_json(const JsonValue& v) {
  const JsonValue* fmt = core::json_object_get(v, "qx_template");
  const auto n = fmt ? core::json_as_i64(*fmt) : std::nullopt;
  if (!n) return std::unexpected(ShellError::format("qx_template", "missing (not a template file)"));
  // The version is judged before the other members, so a file of another version is reported as
  // that and not as one with a missing member.
  if (*n != 1) return std::unexpected(ShellError::version_of(*n));
  const JsonValue* kind = core::json_object_get(v, "kind");
  if (!kind || !kind->is_string()) return std::unexpected(ShellError::format("kind", "missing"));
  const JsonValue* name = core::json_object_get(v, "name");
  if (!name || !name->is_string()) return std::unexpected(ShellError::format("name", "missing"));
  // Both strings come from outside and become parts of a path on import, so they pass the name
  // rule here, before a Template exists.
  if (!item_name_is_valid(kind->s)) return invalid_name(kind->s);
  if (!item_name_is_valid(name->s)) return invalid_name(name->s);
  const JsonValue* settings = core::json_object_get(v, "settings");
  if (!settings) return std::unexpected(ShellError::format("settings", "missing"));
  return Template{kind->s, name->s, *settings};
}

ShellResult<Template> template_read_file(const std::string& path) {
  auto v = read_json_file(path);
  if (!v) return std::unexpected(v.error());
  return template_from_json(*v);
}

// Replaces a template already saved under that name. A caller that must keep it has to pick a free
// name first, as import_template does.
ShellResult<std::string> template_save(const std::string& data_folder, std::string_view kind, std::string_view name,
                                       const JsonValue& settings) {
  auto path = template_path(data_folder, kind, name);
  if (!path) return path;
  if (auto w = write_file_atomic(*path, core::json_to_string_pretty(template_to_json(kind, name, settings))); !w)
    return std::unexpected(w.error());
  return path;
}

ShellResult<JsonValue> template_load(const std::string& data_folder, std::string_view kind, std::string_view name) {
  auto path = template_path(data_folder, kind, name);
  if (!path) return std::unexpected(path.error());
  auto t = template_read_file(*path);
  if (!t) return std::unexpected(t.error());
  // The folder alone does not prove the kind, since a file can be copied by hand from one kind's
  // folder to another.
  if (t->kind != kind)
    return std::unexpected(ShellError::format("kind", "template is for " + t->kind + ", not " + std::string(kind)));
  // Turned off in the returned settings alone; the file keeps the value it was saved with.
  if (one_click_kind(kind))
    if (JsonValue* oc = core::json_object_get(t->settings, "one_click"); oc && oc->is_bool() && oc->b) oc->b = false;
  return std::move(t->settings);
}

ShellResult<std::vector<std::string>> template_names(const std::string& data_folder, std::string_view kind) {
  auto dir = template_dir(data_folder, kind);
  if (!dir) return std::unexpected(dir.error());
  std::vector<std::string> out;
  std::error_code ec;
  // Only a folder that is not there is an empty list; one that cannot be looked at is an error.
  if (!std::filesystem::exists(*dir, ec)) {
    // exists gives false both for a missing folder and for a failed look; ec tells them apart.
    if (ec) return std::unexpected(ShellError::os(ec.value()));
    return out;
  }
  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) return std::unexpected(ShellError::os(ec.value()));
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // symlink_status looks at the entry itself, so a link is skipped even when it points at a
    // regular template file.
    const auto st = it->symlink_status(sec);
    if (sec || std::filesystem::is_directory(st) || std::filesystem::is_symlink(st)) continue;
    const std::string file = it->path().filename().string();
    if (!core::utf8_valid(file) || !file.ends_with(".json")) continue;
    const std::string stem = file.substr(0, file.size() - 5);
    // A file whose stem breaks the name rule is left out, because template_path would refuse that
    // name when it is loaded.
    if (item_name_is_valid(stem)) out.push_back(stem);
  }
  // A failed increment ends the loop with ec set, so a listing cut short is reported rather than
  // returned as if it were complete.
  if (ec) return std::unexpected(ShellError::os(ec.value()));
  std::sort(out.begin(), out.end(), name_less);
  return out;
}

std::expected<std::string, ShellError> template_to_link(std::string_view kind, std::string_view name,
                                                        const JsonValue& settings) {
  if (!item_name_is_valid(kind)) return invalid_name(kind);
  if (!item_name_is_valid(name)) return invalid_name(name);
  return std::string(kLinkPrefix) + b64url_encode(core::json_to_string(template_to_json(kind, name, settings)));
}

// Each stage needs the one before it: blanks go before the prefix test, padding before the length
// check in b64_decode, and the bytes must be UTF-8 before they are parsed. Nothing is written to
// disk here.
ShellResult<Template> template_from_link(std::string_view link) {
  const std::string_view t = core::trim_unicode_white(link);
  if (!t.starts_with(kLinkPrefix)) return invalid_link("does not start with " + std::string(kLinkPrefix));
  std::string_view rest = t.substr(kLinkPrefix.size());
  while (!rest.empty() && rest.back() == '=') rest.remove_suffix(1);
  auto bytes = b64_decode(rest);
  if (!bytes) return invalid_link("bad base64url");
  if (!core::utf8_valid(*bytes)) return invalid_link("not UTF-8");
  auto v = parse_json_text(*bytes);
  if (!v) return std::unexpected(v.error());
  return template_from_json(*v);
}

namespace {

// Someone else's template, from a link or a file, must not silently replace
// one the user made: an existing different template of that name keeps its file.
ShellResult<Template> import_template(const std::string& data_folder, ShellResult<Template> t) {
  if (!t) return t;
  const std::string base = t->name;
  // n is the number the next name will get; the first pass tries the template's own name. If
  // "Scalp" is taken by a different template, the following passes try "Scalp (2)" and "Scalp
  // (3)".
  for (uint32_t n = 2;; ++n) {
    auto path = template_path(data_folder, t->kind, t->name);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) break;
    auto existing = template_read_file(*path);
    // Importing the same link twice ends here with the name it already has, and no second file is
    // made. An existing file that cannot be read as a template counts as taken.
    if (existing && existing->kind == t->kind && existing->settings == t->settings) return t;  // already there
    // The last name tried is the one ending in "(1000)"; after that the import fails with the name
    // it came with.
    if (n > 1000) return invalid_name(base);
    // A name near the length limit gives up its end to the number rather than
    // failing the name rule; the cut never splits a character.
    const std::string suffix = " (" + std::to_string(n) + ")";
    // Cut from base and not from the last name tried, so the numbers replace each other instead of
    // piling up as "(2) (3)".
    t->name = std::string(core::utf8_cut(base, kMaxItemNameBytes - suffix.size())) + suffix;
  }
  // t->name is already the free name, so the name inside the file agrees with the file's own name.
  if (auto saved = template_save(data_folder, t->kind, t->name, t->settings); !saved)
    return std::unexpected(saved.error());
  return t;
}

}  // namespace

// A link that fails to decode comes back from import_template as the same error, before any path
// is built.
ShellResult<Template> template_import_link(const std::string& data_folder, std::string_view link) {
  return import_template(data_folder, template_from_link(link));
}

ShellResult<Template> template_import_file(const std::string& data_folder, const std::string& path) {
  return import_template(data_folder, template_read_file(path));
}

}  // namespace qx::shell
