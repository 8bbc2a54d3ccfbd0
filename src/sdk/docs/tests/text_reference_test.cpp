// The bar type and bar window texts against a reference written in Python from the
// rules of the text forms: seeded random texts, each accepted to the same canonical
// text or refused by both.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/docs/bar_text.hpp"

namespace qx::sdk {
namespace {

// Prints 4000 lines from a fixed seed, each holding the text, its canonical bar form and its
// canonical window form, split by tabs, with "-" for a refusal. A leading plus and leading zeros
// are accepted and dropped, so "time:+007" becomes "time:7". Volume and delta may carry a minus
// sign but must still come out above zero. In this raw string \t reaches Python as an escape, and
// Python turns it into the tab.
constexpr const char* kReference = R"PY(
import random, re
rng = random.Random(20261218)
tokens = ["time", "tick", "volume", "delta", "range", "renko", "kagi", "pnf", "second", "nanos", "latest",
          "TIME", ":", ":", ":", "+", "-", "0", "1", "9", "60", "007", "4294967295", "4294967296",
          "18446744073709551615", "18446744073709551616", "9223372036854775807", "9223372036854775808",
          "100000", "100001", " ", "x"]
U32, U64, I64 = 2**32 - 1, 2**64 - 1, 2**63 - 1
def num(piece, signed, top):
    if not re.fullmatch(r"[+-]?[0-9]+" if signed else r"\+?[0-9]+", piece):
        return None
    v = int(piece)
    return v if -top - 1 <= v <= top else None
def bar(text):
    parts = text.split(":")
    if len(parts) not in (2, 3):
        return None
    kind = parts[0]
    names = ["time", "tick", "volume", "delta", "range", "renko", "kagi", "pnf", "second", "nanos"]
    if kind not in names or (kind == "pnf") != (len(parts) == 3):
        return None
    if kind == "pnf":
        a, b = num(parts[1], False, U32), num(parts[2], False, U32)
        return None if a is None or b is None or a <= 0 or b <= 0 else "pnf:%d:%d" % (a, b)
    if kind in ("volume", "delta"):
        v = num(parts[1], True, I64)
    elif kind == "nanos":
        v = num(parts[1], False, I64)
    else:
        v = num(parts[1], False, U32)
    return None if v is None or v <= 0 else "%s:%d" % (kind, v)
def window(text):
    parts = text.split(":")
    if len(parts) == 2 and parts[0] == "latest":
        v = num(parts[1], False, U32)
        return None if v is None or not 1 <= v <= 100000 else "latest:%d" % v
    if len(parts) == 3 and parts[0] == "range":
        a, b = num(parts[1], False, U64), num(parts[2], False, U64)
        return None if a is None or b is None or b < a else "range:%d:%d" % (a, b)
    return None
kinds = ["time", "tick", "volume", "delta", "range", "renko", "kagi", "pnf", "second", "nanos", "latest", "TIME"]
numbers = ["0", "1", "9", "60", "007", "4294967295", "4294967296", "18446744073709551615", "18446744073709551616",
           "9223372036854775807", "9223372036854775808", "100000", "100001", "", " 5", "5x"]
def number():
    return rng.choice(["", "", "", "+", "-", "++"]) + rng.choice(numbers)
for _ in range(4000):
    if rng.random() < 0.75:
        text = rng.choice(kinds) + ":" + number() + (":" + number() if rng.random() < 0.4 else "")
    else:
        text = "".join(rng.choice(tokens) for _ in range(rng.randint(1, 5)))
    print("%s\t%s\t%s" % (text, bar(text) or "-", window(text) or "-"))
)PY";

TEST(TextReference, BarTypesAndWindowsAgreeWithAnIndependentReference) {
  const std::string script = testing::TempDir() + "/bar_text_reference.py";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(script) << kReference;
  FILE* p = popen(("/usr/bin/python3 " + script).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // Output is drained to its end before pclose, so the script is not left writing to a pipe that
  // nobody reads.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A missing interpreter or a script that raised gives a nonzero status and stops the test here,
  // before partial output is compared.
  ASSERT_EQ(pclose(p), 0);
  size_t lines = 0, accepted = 0;
  // Stepping relies on each line ending in a newline, which Python's print supplies.
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    // Only tabs separate the fields, because the texts themselves can contain spaces and colons.
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos) << line;
    const std::string text = line.substr(0, t1), want_bar = line.substr(t1 + 1, t2 - t1 - 1),
                      want_window = line.substr(t2 + 1);
    // Mapping a refusal to "-" lets one comparison cover both questions: whether the text is
    // accepted and which canonical text it gets.
    auto b = parse_bar_builder(text);
    EXPECT_EQ(b ? bar_type_format(*b) : "-", want_bar) << text;
    auto w = parse_window(text);
    EXPECT_EQ(w ? window_format(*w) : "-", want_window) << text;
    ++lines;
    // Counts a text that either parser takes; "range:9" is a bar type and "range:1:9" a window.
    accepted += (b || w);
  }
  // The total matches the loop count in the script, so a short output fails. The second check
  // makes sure the agreement is not built on refusals alone.
  EXPECT_EQ(lines, 4000u);
  EXPECT_GT(accepted, 200u);
}

}  // namespace
}  // namespace qx::sdk
