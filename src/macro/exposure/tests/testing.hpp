#pragma once
// What the exposure and risk tests share: numbers to and from the Python references,
// and one seeded generator for the synthetic panels.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace qx::macro::test {

// A Python list literal holding every digit of the values; NaN as float("nan").
inline std::string list_text(const std::vector<double>& v) {
  std::ostringstream o;
  o.precision(17);
  o << "[";
  for (size_t i = 0; i < v.size(); ++i) {
    o << (i ? "," : "");
    if (std::isnan(v[i]))
      o << "float(\"nan\")";
    else
      o << v[i];
  }
  o << "]";
  return o.str();
}

// The numbers a reference printed, separated by blanks or lines.
inline std::vector<double> parse_numbers(const std::string& s) {
  std::istringstream in(s);
  std::vector<double> v;
  std::string tok;
  while (in >> tok) v.push_back(std::stod(tok));
  return v;
}

// xorshift64*: uniform values in [-0.5, 0.5).
struct Gen {
  uint64_t s;
  double next() {
    s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
    return static_cast<double>((s * 2685821657736338717ull) >> 11) / 9007199254740992.0 - 0.5;
  }
};

}  // namespace qx::macro::test
