// The overlay's money, price, percentage and stop-limit texts over seeded random
// values, checked by an independent Python reference (decimal arithmetic).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "sdk/panels/chart/trade_scene.hpp"

namespace qx::sdk {
namespace {

// Each line written here holds a kind, the inputs and the text under test; the script works the
// text out again from the inputs and reports any difference through its exit code.
TEST(TradeReference, TextsAgreeWithDecimalArithmetic) {
  // The process id keeps two runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("qx_trade_ref_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "values.txt";
  {
    // The stream lives in an inner block so that it is flushed and closed before the script opens
    // the file.
    std::ofstream out(path);
    std::mt19937_64 rng(20261218);
    // Money counts millionths, so 5000 is half a cent and rounds to 0.01 while 4999 rounds to
    // 0.00. INT64_MIN is here because its magnitude does not fit in an int64_t.
    std::vector<int64_t> money = {0, 4999, 5000, -4999, -5000, -4000, 12345678, -12345678, INT64_MIN, INT64_MAX};
    for (int i = 0; i < 3000; ++i) {
      // A random shift of 0 to 62 bits spreads the values over small and huge magnitudes and keeps
      // their sign.
      const int shift = int(rng() % 63);
      money.push_back(int64_t(rng()) >> shift);
    }
    for (int64_t v : money) out << "money " << v << " " << money_text(v) << "\n";
    for (int i = 0; i < 3000; ++i) {
      const int64_t tu = int64_t(rng() % 1000) + 1;
      // Exponents run from 0 to 19; at 19 the script expects an empty text, as it does when the
      // product leaves the 64-bit range. The bars around the text keep an empty one readable.
      const uint8_t exp = uint8_t(rng() % 20);
      const int64_t ticks = int64_t(rng()) >> int(rng() % 63);
      out << "price " << tu << " " << int(exp) << " " << ticks << " |" << format_fixed_product(tu, exp, ticks) << "|\n";
      const int64_t last = int64_t(rng() % 2000000);
      const int64_t p = int64_t(rng() % 2000000);
      out << "pct " << p << " " << last << " |" << percent_from_last(p, last) << "|\n";
      const int64_t trig = int64_t(rng() % 100000000) + 1;
      out << "limit " << trig << " 1 " << stop_limit_price(trig, true) << "\n";
      out << "limit " << trig << " 0 " << stop_limit_price(trig, false) << "\n";
    }
  }
  const char* script = R"PY(
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 60
bad = 0
for line in open(sys.argv[1]):
    kind, rest = line.rstrip("\n").split(" ", 1)
    if kind == "money":
        v, text = rest.split(" ")
        v = int(v)
        q = (Decimal(abs(v)) / Decimal(10**6)).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
        want = ("-" if v < 0 and q > 0 else "+") + "$" + format(q, "f")
    elif kind == "price":
        head, text = rest.split("|", 1)
        text = text[:-1]
        tu, exp, ticks = map(int, head.split())
        prod = tu * ticks
        if exp > 18 or prod >= 2**63 or prod < -2**63:
            want = ""
        else:
            want = format((Decimal(prod) / (Decimal(10) ** exp)).quantize(Decimal(1).scaleb(-exp)), "f")
    elif kind == "pct":
        head, text = rest.split("|", 1)
        text = text[:-1]
        p, last = map(int, head.split())
        want = "" if last <= 0 else " (%+.2f%%)" % ((float(p) - float(last)) * 100.0 / float(last))
    elif kind == "limit":
        trig, lng, text = map(int, rest.split())
        off = max(1, trig * 50 // 10000)
        want = max(trig - off if lng else trig + off, 1)
    if str(want) != str(text):
        print(kind, rest, "want", want)
        bad += 1
sys.exit(1 if bad else 0)
)PY";
  const auto py = dir / "check.py";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is run.
  std::ofstream(py) << script;
  const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + path.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::sdk
