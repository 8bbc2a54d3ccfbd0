// Opening web and mail addresses, and the JSON patch builders.
#include "app/accounts/address_open.hpp"

namespace qx::app {

namespace {

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The code points of UTF-8 text; a byte that starts no valid sequence counts as itself.
template <class F>
void each_code_point(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      n = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      n = 2;
      cp = c & 0x1F;
    }
    if (n > 1 && i + n <= s.size()) {
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    } else {
      n = 1;
      cp = c;
    }
    f(cp);
    i += n;
  }
}

}  // namespace

std::optional<std::string> address_refusal(std::string_view address) {
  if (!starts_with_ignoring_case(address, "https://") && !starts_with_ignoring_case(address, "http://") &&
      !starts_with_ignoring_case(address, "mailto:"))
    return "only web and mail addresses can be opened";
  bool control = false;
  each_code_point(address, [&](uint32_t cp) { control = control || cp < 32 || (cp >= 127 && cp <= 159); });
  if (control) return "the address has a control character";
  return std::nullopt;
}

std::optional<std::string> open_web_or_mail_address(std::string_view address,
                                                    const std::function<bool(const std::string&)>& open) {
  if (auto refused = address_refusal(address)) return refused;
  if (!open(std::string(address)))
    return "This computer could not open it (is a default mail program or browser set up?)";
  return std::nullopt;
}

std::vector<uint16_t> to_wide_nul(std::string_view text) {
  std::vector<uint16_t> out;
  each_code_point(text, [&](uint32_t cp) {
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      out.push_back(uint16_t(0xD800 + (cp >> 10)));
      out.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(uint16_t(cp));
    }
  });
  out.push_back(0);
  return out;
}

core::JsonValue json_object_from_pairs3(std::pair<std::string_view, core::JsonValue> a,
                                        std::pair<std::string_view, core::JsonValue> b,
                                        std::pair<std::string_view, core::JsonValue> c) {
  core::JsonValue v = core::JsonValue::object();
  for (auto* p : {&a, &b, &c}) v.obj.emplace_back(std::string(p->first), std::move(p->second));
  return v;
}

}  // namespace qx::app
