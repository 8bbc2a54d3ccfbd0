#pragma once
// Session days of an instrument's session hours, as bar series read them.
#include <cstdint>

#include "bars/series.hpp"
#include "core/time.hpp"

namespace qx::bars {

class SessionSpecCalendar final : public SessionCalendar {
 public:
  explicit SessionSpecCalendar(const core::SessionSpec& spec) : spec_(spec) {}
  int64_t day_index(int64_t t) const override { return core::session_day_index(spec_, t); }
  SessionBounds bounds_for_day(int64_t day) const override {
    const core::SessionBounds b = core::session_bounds_for_day(spec_, day);
    return SessionBounds{b.start, b.end};
  }
  const core::SessionSpec& spec() const { return spec_; }

 private:
  core::SessionSpec spec_;
};

}  // namespace qx::bars
