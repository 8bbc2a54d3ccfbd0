#pragma once
// Number forms of the shock texts: shortest round-trip, fixed decimals, and {:.3e}
// (three-decimal mantissa, exponent without plus sign or leading zeros).
#include <string>

namespace qx::macro {

std::string num_shortest(double v);
std::string num_fixed(double v, int decimals);
std::string num_sci3(double v);

}  // namespace qx::macro
