#pragma once
// How release days are known: archived calendar pages, published rules, or the spread
// of past release days; and the 14-day outlook built from them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "macro/events/calendar_pages.hpp"

namespace qx::macro {

enum class MacroEventKind : uint8_t { Fomc = 0, Cpi = 1, Payrolls = 2, Eia = 3, Wasde = 4, Opec = 5 };
enum class ReleaseDateBasis : uint8_t { Listed = 0, Rule = 1, Window = 2, NoDate = 3 };

// "FOMC decision", "US CPI", "US nonfarm payrolls", "EIA petroleum status (Wed)",
// "USDA WASDE", "OPEC".
std::string_view macro_event_label(MacroEventKind kind);

struct UpcomingRelease {
  ReleaseDateBasis basis = ReleaseDateBasis::Rule;
  std::string evidence;
  int64_t first_day = 0;
  int64_t last_day = 0;
  MacroEventKind kind = MacroEventKind::Fomc;
};

// Hosts quoted in evidence texts.
inline constexpr std::string_view kFedSiteHost = "www.federalreserve.gov";
inline constexpr std::string_view kEiaSiteHost = "www.eia.gov";
inline constexpr std::string_view kBlsSiteHost = "www.bls.gov";
inline constexpr std::string_view kUsdaSiteHost = "www.usda.gov";
inline constexpr std::string_view kOpecSiteHost = "www.opec.org";

// The outlook horizon: today to today + 14.
inline constexpr int64_t kOutlookDays = 14;

// The release day of the week ending on day f: its schedule exception, else f + 5.
int64_t eia_release_day(int64_t week_end, std::span<const WpsrScheduleException> exceptions);
// The employment-situation rule day for a reference month.
int64_t bls_expected_release_day(int64_t year, uint32_t month);
// The rule's record over the recorded first prints; none without prints since 2010.
std::optional<std::string> bls_rule_check(std::span<const int64_t> payems_days);

void outlook_add_fomc(std::vector<UpcomingRelease>& out, int64_t today, std::span<const FomcMeeting> meetings);
void outlook_add_eia(std::vector<UpcomingRelease>& out, int64_t today,
                     std::span<const WpsrScheduleException> exceptions);
void outlook_add_payrolls(std::vector<UpcomingRelease>& out, int64_t today, const std::optional<std::string>& note);
// US CPI or USDA WASDE: a window from the day-of-month spread of the recorded days.
void day_of_month_window(std::vector<UpcomingRelease>& out, int64_t today, MacroEventKind kind,
                         std::span<const int64_t> days);
void outlook_add_opec(std::vector<UpcomingRelease>& out, int64_t today);
// OPEC last; otherwise by first day, then kind (stable).
void upcoming_release_order(std::vector<UpcomingRelease>& out);

}  // namespace qx::macro
