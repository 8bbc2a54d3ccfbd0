#pragma once
// What the exposure and risk tests share: numbers to and from the Python references,
// the Python runner, the non-finite constants and one seeded generator for the
// synthetic panels. A test opens it with `using namespace test;`.
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "macro/core/tests/python.hpp"

namespace qx::macro::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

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

// OLS with an intercept and a Bartlett sandwich at the automatic lag, in numpy.
inline constexpr const char* kPyOls =
    "import numpy as np\n"
    "def ols(y,X):\n"
    "  n,k=X.shape\n"
    "  L=min(int(np.floor(4*(n/100)**0.2222222222222222)),n-1)\n"
    "  Z=np.column_stack([np.ones(n),X]); b=np.linalg.lstsq(Z,y,rcond=None)[0]; e=y-Z@b\n"
    "  Xc=X-X.mean(0); A=np.linalg.inv(Xc.T@Xc); g=Xc*e[:,None]; S=g.T@g\n"
    "  for l in range(1,L+1):\n"
    "    G=g[l:].T@g[:-l]; S+=(1-l/(L+1))*(G+G.T)\n"
    "  V=A@S@A\n"
    "  return b[1:],V\n";

// xorshift64*: uniform values in [-0.5, 0.5).
struct Gen {
  uint64_t s;
  double next() {
    s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
    return static_cast<double>((s * 2685821657736338717ull) >> 11) / 9007199254740992.0 - 0.5;
  }
};

}  // namespace qx::macro::test
