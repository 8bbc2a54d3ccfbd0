/*
 * Turns the command line into start options or into a message that stops the start.
 * parse_start_options walks the arguments once and returns at the first problem or help request,
 * using read_number for window sizes and quote_argument to make an unknown argument printable. A
 * separate step removes the variables in kLoaderVariables from the process environment.
 */
#include "app/start/options.hpp"

#include "core/api.hpp"
#include "core/utf8.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qx::app {
namespace {

// A whole text as a decimal floating-point number: optional sign, digits with
// an optional fraction, optional exponent; "nan" and "inf" spellings are read
// too, so that the range check can refuse them with its own message.
std::optional<double> read_number(std::string_view t) {
  if (t.empty()) return std::nullopt;
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  std::string_view rest = t.substr(i);
  auto lower_eq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
      char c = a[k];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != b[k]) return false;
    }
    return true;
  };
  // These spellings hold no digits, so they must be handled before the digit count below refuses
  // them.
  if (lower_eq(rest, "nan") || lower_eq(rest, "inf") || lower_eq(rest, "infinity")) {
    const double v = lower_eq(rest, "nan") ? std::nan("") : HUGE_VAL;
    return t[0] == '-' ? -v : v;
  }
  // Counts digits on both sides of the point together, so "5." and ".5" are numbers while "." is
  // not.
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  // The shape is checked by hand because strtod alone would also take leading spaces, hexadecimal
  // and trailing text. "1.5e3" passes and gives 1500; "1e999" becomes infinity, which the caller's
  // range test refuses.
  return std::strtod(std::string(t).c_str(), nullptr);
}

}  // namespace

std::string quote_argument(std::string_view arg) {
  std::string out = "\"";
  for (size_t i = 0; i < arg.size();) {
    uint32_t cp = 0;
    size_t n = core::utf8_decode(arg, i, cp);
    if (n == 0) {
      // A byte that starts no character could still be a terminal control in an 8-bit
      // code page: it is shown as the replacement character.
      out += core::kUtf8Replacement;
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Every other control character, C1 included, would move the terminal's cursor or
        // switch its mode: it is written as its code.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          // The largest code that gets here is 9f, so the text takes at most six characters and
          // its terminator.
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(arg.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Arguments must come without the program name, since the walk starts at index 0 and refuses what
// it doesn't know. An option takes the next argument as its value whatever it looks like:
// "--data-dir --practice" names a folder "--practice". The extra ++i in each such branch steps
// over that value. A repeated --data-dir or --layout keeps the last one.
std::variant<StartOptions, StartStop> parse_start_options(std::span<const std::string> args) {
  StartOptions o;
  auto stop = [](std::string m) { return StartStop{std::move(m)}; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    const std::string* value = has_value ? &args[i + 1] : nullptr;
    if (a == "-h" || a == "--help") return stop(std::string(kUsageLine));
    if (a == "--data-dir") {
      if (!value) return stop("--data-dir needs a folder");
      o.data_dir = *value;
      ++i;
    } else if (a == "--layout") {
      if (!value) return stop("--layout needs a file");
      o.layout_file = *value;
      ++i;
    } else if (a == "--practice" || a == "--offline") {
      o.practice = true;
    } else if (a == "--fund-off") {
      o.fund_off = true;
    } else if (a == "--usage-notice") {
      o.usage_notice = true;
    } else if (a == "--gpu") {
      // The value is checked before anything is stored, so below here anything but "dx12" can only
      // be "vulkan".
      if (!value || (*value != "dx12" && *value != "vulkan")) return stop("--gpu needs dx12 or vulkan");
      o.gpu = *value == "dx12" ? GpuBackend::Dx12 : GpuBackend::Vulkan;
      if (o.gpu == GpuBackend::Vulkan && o.present == PresentChoice::Mailbox) o.present = PresentChoice::Vsync;
      ++i;
    } else if (a == "--present") {
      if (!value) return stop("--present needs vsync, mailbox or immediate");
      if (*value == "vsync" || *value == "fifo")
        o.present = PresentChoice::Vsync;
      else if (*value == "mailbox")
        o.present = PresentChoice::Mailbox;
      else if (*value == "immediate")
        o.present = PresentChoice::Immediate;
      else
        return stop("--present needs vsync, mailbox or immediate");
      ++i;
    } else if (a == "--size") {
      if (!value) return stop("--size needs WxH");
      // Splits at the first x of either case: "1280x720" gives x = 4 and the sides "1280" and
      // "720". A second x lands in the height, which then fails as a number.
      const size_t x = value->find_first_of("xX");
      if (x == std::string::npos) return stop("--size needs WxH");
      auto w = read_number(std::string_view(*value).substr(0, x));
      auto h = read_number(std::string_view(*value).substr(x + 1));
      if (!w || !h) return stop("--size needs WxH");
      // Comparisons with NaN are false, so a NaN side fails the range test.
      if (!(*w >= 200 && *w <= 16384) || !(*h >= 150 && *h <= 16384)) return stop("--size out of range");
      // Fractions are allowed, so "1280.5x720" is accepted; both sides are narrowed to float only
      // after the range test on the full values.
      o.size = std::array<float, 2>{float(*w), float(*h)};
      ++i;
    } else if (a == "--ui-preview") {
      if (!value || (*value != "minimal" && *value != "classic")) return stop("--ui-preview needs minimal or classic");
      (*value == "minimal" ? o.ui_preview_minimal : o.ui_preview_classic) = true;
      ++i;
    } else {
      // The argument is quoted because it is echoed to the user and may hold any bytes.
      return stop("unknown argument " + quote_argument(a) + "\n" + std::string(kUsageLine));
    }
  }
  return o;
}

// Changes the environment of the whole process, so it belongs before other threads exist that
// might read it, and before the libraries that look at these variables are loaded. A name that
// isn't set is no error.
void remove_loader_variables() {
  for (std::string_view name : kLoaderVariables) unsetenv(std::string(name).c_str());
}

bool valid_utf8(std::string_view s) {
  return core::utf8_valid(s);
}

}  // namespace qx::app
