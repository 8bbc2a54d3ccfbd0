#pragma once
// US market sessions on the New York clock: equities with the exchange holidays, and the
// futures week.
#include <cstdint>

namespace qx::macro {

// 0 regular session, 1 extended hours, 2 closed.
uint8_t us_equity_session(int64_t instant_ms);
// 0 regular equity hours, 1 outside them with futures open, 2 futures closed.
uint8_t us_futures_session(int64_t instant_ms);
// Whether a US Eastern date is a whole-day exchange holiday.
bool us_equity_holiday(int64_t year, uint32_t month, uint32_t day);

}  // namespace qx::macro
