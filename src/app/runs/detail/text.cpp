/*
 * Converts between text and numbers independently of the process locale, handles UTF-8 by
 * character, and reads whole files into memory. Parsing and formatting fit together: number_text
 * writes a finite number with the shortest digits that parse_decimal reads back to the same
 * double. Validation and single-character reading share one decoder, while first_chars only looks
 * for lead bytes. Both parse_decimal and the file reader fail with an empty optional, and the
 * reader also sets an error text.
 */
#include "app/runs/text.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qx::app::detail {
namespace {

// Decodes one scalar at s[i]; length 0 when the bytes there are not valid UTF-8.
size_t decode_at(std::string_view s, size_t i, uint32_t& cp) {
  return core::utf8_decode(s, i, cp);
}

bool digits(std::string_view s, size_t& i) {
  const size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > start;
}

}  // namespace

std::pair<char32_t, size_t> utf8_char_at(std::string_view s, size_t i) {
  uint32_t cp = 0;
  const size_t n = decode_at(s, i, cp);
  // An invalid byte yields U+FFFD with length 1, so a caller stepping by the length still moves
  // on.
  return n ? std::make_pair(char32_t(cp), n) : std::make_pair(char32_t(0xFFFD), size_t(1));
}

std::optional<double> parse_decimal(std::string_view s) {
  bool neg = false;
  std::string_view body = s;
  // The sign is taken off here and put back at the end, because from_chars accepts no leading
  // plus. A second sign, as in "+-5", then fails for lack of digits.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (ascii_iequal(body, "inf") || ascii_iequal(body, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
  if (ascii_iequal(body, "nan")) return neg ? -std::nan("") : std::nan("");
  size_t i = 0;
  const bool int_digits = digits(body, i);
  bool frac_digits = false;
  if (i < body.size() && body[i] == '.') {
    ++i;
    frac_digits = digits(body, i);
  }
  if (!int_digits && !frac_digits) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (!digits(body, i)) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0.0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // from_chars stores nothing when the value is out of range, so without the second conversion
  // 1e999 would come back as 0.0.
  if (r.ec == std::errc::result_out_of_range || r.ptr != body.data() + body.size()) {
    // Overflow and underflow: the C library rounds to infinity or to the nearest
    // subnormal, which is the nearest double the grammar promises.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(body);
    v = strtod_l(copy.c_str(), nullptr, c_locale);
  }
  return neg ? -v : v;
}

void append_number_text(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits from the scientific form laid out plainly, so a
  // large value is padded with zeros rather than spelled as its binary expansion.
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char dig[24];
  size_t nd = 0;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') dig[nd++] = *p;
  int exp10 = 0;
  // from_chars refuses a leading plus, so for "e+03" reading starts at the first 0.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp10);
  // 1234.5 has digits 12345 and exponent 3, so point is 4 and falls inside the digits. 0.00125 has
  // digits 125 and exponent -3, so point is -2 and two zeros follow "0.". 1e21 has one digit and
  // point 22, so 21 zeros are added.
  const int point = exp10 + 1;  // digits before the decimal point
  if (nd == 1 && dig[0] == '0') {
    out += '0';
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(dig, nd);
  } else if (static_cast<size_t>(point) >= nd) {
    out.append(dig, nd);
    out.append(static_cast<size_t>(point) - nd, '0');
  } else {
    out.append(dig, static_cast<size_t>(point));
    out += '.';
    out.append(dig + point, nd - static_cast<size_t>(point));
  }
}

std::string fixed_text(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The largest double has 309 digits before the point; with sign and point that leaves room for
  // 89 decimals.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string number_text(double v) {
  std::string s;
  append_number_text(s, v);
  return s;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = decode_at(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Counts the bytes that are not UTF-8 continuation bytes and cuts in front of the one that starts
// character n + 1, so no valid character is split. The result points into the caller's text.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A file over max_bytes is no error here: reading stops after the chunk that passes the limit, so
// the returned text is then longer than max_bytes, by at most 64 KiB.
std::optional<std::string> read_regular_file(const std::string& path, std::string& error, uint64_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, so the type check below gets to
  // turn it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = errno_text(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno_text(errno);
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= max_bytes) text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno_text(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > max_bytes) break;
  }
  ::close(fd);
  return text;
}

std::string errno_text(int err) {
  char buf[256];
  // This relies on the GNU strerror_r, whose returned pointer need not be buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

}  // namespace qx::app::detail
