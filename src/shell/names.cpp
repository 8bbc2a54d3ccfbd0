/*
 * Checks the names users give to saved items, turns them into paths, lists the items of a folder
 * and encodes venue and symbol texts for file names. saved_item_path sends the name with its
 * ending through item_name_is_valid, while saved_item_names filters what is on disk by ending,
 * UTF-8 form and leading underscore. The functions share no changing state, and only
 * saved_item_names touches the disk.
 */
#include "shell/names.hpp"

#include <filesystem>

#include "core/utf8.hpp"
#include "shell/detail_unicode.hpp"

namespace qx::shell {
namespace {

bool file_char_kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Only the part before the first dot counts, without white space at its end and in ASCII upper
// case, so "con .txt" is compared as "CON" and refused. Windows treats such names as devices
// whatever their ending.
bool reserved_device(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  stem = core::trim_unicode_white_end(stem);
  std::string up(stem);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

}  // namespace

bool item_name_is_valid(std::string_view name) {
  if (name.empty() || name.size() > kMaxItemNameBytes) return false;
  if (!core::utf8_valid(name)) return false;
  const auto cps = detail::code_points(name);
  const uint32_t first = cps.front(), last = cps.back();
  if (first == ' ' || first == '.' || last == ' ' || last == '.') return false;
  for (uint32_t c : cps) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        return false;
      default:
        break;
    }
  }
  return !reserved_device(name);
}

std::optional<std::string> saved_item_path(const std::string& folder, std::string_view name) {
  // The ending is added before the check, so its five bytes count: a name of 95 bytes fits the
  // limit of 100, one of 96 does not.
  const std::string file = std::string(name) + ".json";
  if (name.starts_with('_') || !item_name_is_valid(file)) return std::nullopt;
  return folder + "/" + file;
}

std::vector<std::string> saved_item_names(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error ends the loop without throwing, so a missing folder gives an empty list.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!core::utf8_valid(file)) continue;
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0 || file == "..") continue;
    if (file.substr(dot + 1) != "json") continue;
    const std::string stem = file.substr(0, dot);
    if (stem.starts_with('_')) continue;
    out.push_back(stem);
  }
  return out;
}

std::string file_safe_name(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (file_char_kept(c)) {
      out += c;
    } else {
      // Without the unsigned cast a byte above 0x7F could be negative and index outside kHex. For
      // "/" (0x2F) the two digits are 2 and F.
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string file_safe_pair(std::string_view first, std::string_view second) {
  return file_safe_name(first) + "_" + file_safe_name(second);
}

std::string join_b64url_pair(std::string_view first, std::string_view second) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const auto encode = [](std::string& out, std::string_view bytes) {
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
      acc = (acc << 8) | c;
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out += kAlphabet[(acc >> bits) & 63];
      }
    }
    // Left-over bits are filled with zeros on the right: the single byte "A" gives "Q" from its
    // first six bits and another "Q" from the last two.
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  };
  std::string out;
  encode(out, first);
  out += '_';
  encode(out, second);
  return out;
}

// Works by code point, not by byte, so a two-byte character becomes one "_".
std::string file_safe_name_legacy(std::string_view text) {
  std::string out;
  for (uint32_t c : detail::code_points(text))
    out += (c < 0x80 && file_char_kept(static_cast<char>(c))) ? static_cast<char>(c) : '_';
  return out;
}

std::string file_safe_pair_legacy(std::string_view first, std::string_view second) {
  return file_safe_name_legacy(first) + "_" + file_safe_name_legacy(second);
}

}  // namespace qx::shell
