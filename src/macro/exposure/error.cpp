/*
 * Turns an exposure error into text in two forms, a phrase for the user and a variant-style form
 * for logs. Both switch on the kind and read only the payload that belongs to it, so a new kind
 * needs a case in each.
 */
#include "macro/exposure/error.hpp"

#include "core/helpers.hpp"

namespace qx::macro {

std::string exposure_error_text(const ExposureError& e) {
  switch (e.kind) {
    case ExposureErrorKind::Shape:
      return "shape mismatch";
    case ExposureErrorKind::NonFinite:
      return "non-finite input";
    case ExposureErrorKind::Singular:
      return "singular design (collinear factors)";
    case ExposureErrorKind::Insufficient:
      return "insufficient data: " + core::count_text(e.have, "row") + ", " + std::to_string(e.need) + " required";
    case ExposureErrorKind::MissingSeries:
      return "missing series " + e.text;
    case ExposureErrorKind::Units:
      return "unit mismatch: " + e.text;
    case ExposureErrorKind::Lake:
      return "lake: " + e.text;
  }
  // Reached only if kind holds a value outside the enumerators, which is then reported as Shape.
  // Leaving out a default case lets the compiler warn about an enumerator that is not handled.
  return "shape mismatch";
}

std::string exposure_error_debug(const ExposureError& e) {
  switch (e.kind) {
    case ExposureErrorKind::Shape:
      return "Shape";
    case ExposureErrorKind::NonFinite:
      return "NonFinite";
    case ExposureErrorKind::Singular:
      return "Singular";
    case ExposureErrorKind::Insufficient:
      return "Insufficient { have: " + std::to_string(e.have) + ", need: " + std::to_string(e.need) + " }";
    case ExposureErrorKind::MissingSeries:
      return "MissingSeries(\"" + e.text + "\")";
    case ExposureErrorKind::Units:
      return "Units(\"" + e.text + "\")";
    case ExposureErrorKind::Lake:
      return "Lake(\"" + e.text + "\")";
  }
  return "Shape";
}

}  // namespace qx::macro
