#pragma once
// The one error of the macro exposure and risk computations, returned as a value.
#include <cstdint>
#include <string>

namespace qx::macro {

enum class ExposureErrorKind : uint8_t {
  Shape = 0,
  NonFinite = 1,
  Singular = 2,
  Insufficient = 3,
  MissingSeries = 4,
  Units = 5,
  Lake = 6,
};

struct ExposureError {
  ExposureErrorKind kind = ExposureErrorKind::Shape;
  uint64_t have = 0, need = 0;  // Insufficient
  std::string text;             // MissingSeries, Units, Lake

  static ExposureError shape() { return {ExposureErrorKind::Shape, 0, 0, {}}; }
  static ExposureError non_finite() { return {ExposureErrorKind::NonFinite, 0, 0, {}}; }
  static ExposureError singular() { return {ExposureErrorKind::Singular, 0, 0, {}}; }
  static ExposureError insufficient(uint64_t have, uint64_t need) {
    return {ExposureErrorKind::Insufficient, have, need, {}};
  }
  static ExposureError missing_series(std::string key) {
    return {ExposureErrorKind::MissingSeries, 0, 0, std::move(key)};
  }
  static ExposureError units(std::string s) { return {ExposureErrorKind::Units, 0, 0, std::move(s)}; }
  static ExposureError lake(std::string s) { return {ExposureErrorKind::Lake, 0, 0, std::move(s)}; }

  bool operator==(const ExposureError&) const = default;
};

// What the user sees, e.g. "insufficient data: 7 rows, 9 required".
std::string exposure_error_text(const ExposureError& e);
// The variant's name with its payload, for logs and test failures, e.g.
// Insufficient { have: 7, need: 9 } or MissingSeries("SPY").
std::string exposure_error_debug(const ExposureError& e);

}  // namespace qx::macro
