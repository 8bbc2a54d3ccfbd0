// Amount texts: the tables of their rules, reading back what was written, and
// 100,000 seeded texts and 20,000 amounts at the scales 10^0..10^18 compared with
// a reference worked out with Python's decimal arithmetic (amount_model.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/settings/amount_text.hpp"

namespace qx::app {
namespace {

TEST(AmountText, TheRulesTables) {
  struct Format {
    int64_t amount, scale;
    const char* text;
  };
  // The text is amount / scale without trailing zeros: 150 at 100 is "1.5", 1230 at 1000 is
  // "1.23". A scale of zero or less acts as 1. The last row is the one amount whose magnitude does
  // not fit in int64_t, so negating it in that type would overflow.
  const Format formats[] = {
      {150, 100, "1.5"},
      {100, 100, "1"},
      {7, 100, "0.07"},
      {-250, 100, "-2.5"},
      {0, 100, "0"},
      {42, 1, "42"},
      {1230, 1000, "1.23"},
      {-5, 10, "-0.5"},
      {17, 0, "17"},
      {-3, -4, "-3"},
      {std::numeric_limits<int64_t>::min(), 1000000000000000000, "-9.223372036854775808"},
  };
  for (const Format& f : formats) EXPECT_EQ(format_amount(f.amount, f.scale), f.text) << f.amount << " " << f.scale;
  struct Parse {
    const char* text;
    int64_t scale;
    std::optional<int64_t> amount;
  };
  // A comma is a decimal point, so "1,000" at 1000 is 1.000 and gives 1000. Halves round up (1.235
  // at 100 is 123.5, giving 124), and a positive text never becomes 0: 0.004 at 100 gives 1, while
  // 0.000 is refused. Limits apply to the scaled amount: 922337203685477580.8 at 10 is one past
  // the largest int64_t.
  const Parse parses[] = {
      {" 25 ", 100, 2500},
      {"\xC2\xA0"
       "1.5\xE3\x80\x80",
       100, 150},  // a no-break and an ideographic space around it
      {"0,01", 100, 1},
      {"1,000", 1000, 1000},
      {"1.234", 100, 123},
      {"1.235", 100, 124},
      {"0.004", 100, 1},
      {"0.000", 100, {}},
      {"2.5", 1, 3},
      {"0.4", 1, 1},
      {".5", 10, 5},
      {"5.", 10, 50},
      {".", 10, {}},
      {"1e3", 10, {}},
      {"-1", 10, {}},
      {"+5", 10, {}},
      {"1.2.3", 10, {}},
      {"5", 0, {}},
      {"", 10, {}},
      {"   ", 10, {}},
      {"1 2", 10, {}},
      {"9223372036854775807", 1, std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", 1, {}},
      {"922337203685477580.8", 10, {}},
      {"922337203685477580.7", 10, std::numeric_limits<int64_t>::max()},
      {"00000000000000000000000000000000000000000001", 1, 1},
  };
  for (const Parse& p : parses) EXPECT_EQ(parse_amount(p.text, p.scale), p.amount) << "'" << p.text << "' " << p.scale;
}

TEST(AmountText, WhatIsWrittenReadsBack) {
  // A fixed seed repeats the same cases on every run. It must not be zero, since the shift and xor
  // steps below would then yield zero for ever.
  uint64_t s = 0x243F6A8885A308D3ull;
  for (int i = 0; i < 20000; ++i) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    int64_t scale = 1;
    // Exponents run from 0 to 18; 10^18 is the largest power of ten an int64_t holds.
    for (uint64_t k = s % 19; k > 0; --k) scale *= 10;
    // The first shift clears the sign bit and the second, by 0 to 59, spreads the amounts over
    // small and large sizes. Adding 1 keeps them above zero, which parse_amount refuses.
    const int64_t a = int64_t(s >> 1 >> (s % 60)) + 1;
    ASSERT_EQ(parse_amount(format_amount(a, scale), scale), a) << a << " " << scale;
  }
}

// Turns pairs of hex digits into bytes, so "3135" gives "15". Texts travel as hex because they may
// hold blanks, which would break the split into fields; "-" stands for the empty text.
std::string unhex(const std::string& h) {
  if (h == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

TEST(AmountText, MatchesADecimalReference) {
  // Without QX_SOURCE_DIR the script is looked for two directories above the working directory.
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string model = std::string(src ? src : "../..") + "/src/app/settings/tests/amount_model.py";
  // The process id keeps test runs going on at the same time from sharing a file.
  const auto out = std::filesystem::temp_directory_path() / ("qx_amount_" + std::to_string(::getpid()) + ".txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + model + "' 63 100000 '" + out.string() + "'").c_str()), 0) << model;
  std::ifstream f(out);
  std::string line;
  size_t parsed = 0, formatted = 0, accepted = 0, failures = 0;
  // Stops after 20 mismatches to keep the output readable; the line counts checked at the end then
  // usually fall short as well.
  while (std::getline(f, line) && failures < 20) {
    std::istringstream in(line);
    std::string tag, a, b, c;
    in >> tag >> a >> b;
    // Takes the rest of the line as the expected result; for a "P" line "-" means that the text
    // must be refused.
    std::getline(in >> std::ws, c);
    if (tag == "P") {
      ++parsed;
      const std::string text = unhex(a);
      const std::optional<int64_t> want = c == "-" ? std::nullopt : std::optional<int64_t>(std::stoll(c));
      accepted += want.has_value();
      const auto got = parse_amount(text, std::stoll(b));
      if (got != want) {
        ++failures;
        ADD_FAILURE() << "parse '" << text << "' at " << b << ": " << (got ? std::to_string(*got) : "-")
                      << ", the reference " << c;
      }
    } else if (tag == "F") {
      ++formatted;
      const std::string got = format_amount(std::stoll(a), std::stoll(b));
      if (got != c) {
        ++failures;
        ADD_FAILURE() << "format " << a << " at " << b << ": " << got << ", the reference " << c;
      }
    }
  }
  std::filesystem::remove(out);
  // Exact counts make a reference file that is cut short fail instead of passing on fewer cases.
  EXPECT_EQ(parsed, 100000u);
  EXPECT_EQ(formatted, 20000u);
  EXPECT_GT(accepted, 20000u) << "the seeded texts reach the accepting paths";
}

}  // namespace
}  // namespace qx::app
