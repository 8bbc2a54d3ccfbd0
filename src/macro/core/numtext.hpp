#pragma once
// Number forms of the macro texts: shortest round-trip without exponent, fixed decimals
// (ties to even on the exact binary value), and {:.3e} (three-decimal mantissa, exponent
// without plus sign or leading zeros). NaN is "NaN", infinities "inf" and "-inf".
#include <string>

namespace qx::macro {

std::string num_shortest(double v);
std::string num_fixed(double v, int decimals);
std::string num_sci3(double v);
// Fixed decimals with an explicit sign, as C's "%+.Nf" (-0.04 at one decimal is "-0.0");
// infinities "+inf" and "-inf".
std::string num_signed_fixed(double v, int decimals);

}  // namespace qx::macro
