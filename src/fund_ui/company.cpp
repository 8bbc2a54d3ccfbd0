// Filings and Company results: the SEC's filings and the results, dividends and splits
// of one company or of everyone.
#include "fund_ui/kinds.hpp"

#include "core/helpers.hpp"

namespace qx::fund_ui {

namespace {

// A choice of the form filter: the label shown in the notices and the prefix that a shortened form
// name must start with.
struct FormFilter {
  std::string_view label, prefix;
};
// Indexed by the panel's form setting, so the order matters, and the 5 used for cycling and in
// form_filter_keeps must equal the number of entries. Prefixes are compared after shortening,
// which is why schedules are matched by "SC 13" and not by "SCHEDULE 13".
constexpr FormFilter kForms[] = {{"all forms", ""},
                                 {"company news (8-K)", "8-K"},
                                 {"quarterly and annual reports", "10-"},
                                 {"insider trades (4)", "4"},
                                 {"big holders (13D / 13G)", "SC 13"}};

std::string first_line(std::string_view t) {
  return std::string(t.substr(0, t.find('\n')));
}

// Only subject kind 3 is read as a packed ticker; any other kind leaves the symbol cell empty.
std::string company_ticker(const core::FundEvent& e) {
  return e.subject_kind == 3 ? fund_key_ticker_text(e.subject_key) : std::string();
}

}  // namespace

// "SCHEDULE 13G" -> "SC 13G".
std::string sec_form_short_name(std::string_view form) {
  std::string out;
  size_t i = 0;
  while (i < form.size()) {
    // Tested at each position, so repeated occurrences are shortened too; 9 is the length of the
    // matched text with its space.
    if (form.substr(i).starts_with("SCHEDULE ")) {
      out += "SC ";
      i += 9;
    } else {
      out.push_back(form[i++]);
    }
  }
  return out;
}

// Overwrites the empty text only when source 20 is off or failing, so callers must set their
// ordinary wording first. Off is tested before failing and wins if both are listed.
void sec_source_notice(const core::FundQueryResult& a, std::string& empty_text) {
  if (source_in(a.off_sources, 20))
    empty_text = "EDGAR is off. Turn it on in Settings > Sources.";
  else if (source_in(a.failing_sources, 20))
    empty_text = "Could not reach the SEC yet (it needs a contact address: Settings > Sources).";
}

FundPage FilingsPanel::build_page() const {
  FundPage pg;
  pg.title = "Filings";
  pg.columns = {{"When", 1.3f, 0, false},
                {"Symbol", 0.8f, 0, false},
                {"Company", 2.0f, 420, false},
                {"Form", 1.0f, 0, false},
                {"What it is", 2.6f, 0, false}};
  const sdk::CardZone zone = display_zone(context);
  for (const core::FundEvent& e : answer.events) {
    FundItem it = fund_item_from_event(e, answer);
    const std::string line = first_line(it.first);
    // The first line is split at the first " - ": "SCHEDULE 13G - Acme" gives the form "SC 13G"
    // and the company "Acme". Without that separator the whole line is the form and the company
    // cell is empty.
    const size_t dash = line.find(" - ");
    const std::string form = sec_form_short_name(dash == std::string::npos ? line : line.substr(0, dash));
    // The local form hides the panel's setting of the same name, hence this->form.
    if (!form_filter_keeps(form, this->form)) continue;
    const size_t nl = it.first.find('\n');
    FundRow row;
    row.cells = {{sdk::event_time_text(e.time_ns, now, zone), FundTone::Muted},
                 {company_ticker(e), FundTone::Accent},
                 {dash == std::string::npos ? std::string() : line.substr(dash + 3), FundTone::Text},
                 {form, FundTone::Text},
                 {nl == std::string::npos ? std::string() : it.first.substr(nl + 1), FundTone::Muted}};
    // Moved only after the cells have been built from its texts.
    row.item = std::move(it);
    pg.rows.push_back(std::move(row));
  }
  // Counted after the filter, so it is the number of rows shown and not of events in the answer.
  pg.subtitle = std::to_string(pg.rows.size()) + " filings, last 30 days";  // the word stays plural for one
  const bool symbol = shows_symbol(who, context);
  pg.notices.push_back({(symbol ? std::string(context.symbol.view()) : std::string("Everyone")) + " - " +
                            std::string(kForms[form].label),
                        FundTone::Muted,
                        {}});
  if (symbol && pg.rows.empty())
    pg.notices.push_back(
        {"Nothing filed for this symbol lately. Company filings exist for listed companies.", FundTone::Muted, {}});
  // Names the choice after the current one; from index 4, (4 + 1) % 5 returns to all forms.
  pg.notices.push_back(
      {"Next filter: " + std::string(kForms[(form + 1) % 5].label), FundTone::Accent, "filings.form_next"});
  pg.notices.push_back({symbol ? "Show everyone" : "Show this symbol only", FundTone::Accent, "filings.who_toggle"});
  pg.empty_text = "No filings in the last 30 days.";
  sec_source_notice(answer, pg.empty_text);
  pg.footer = {
      {"Source: U.S. Securities and Exchange Commission (EDGAR). Times in your time zone.", FundTone::Muted, {}}};
  return pg;
}

bool form_filter_keeps(std::string_view short_form, uint8_t index) {
  // Index 0 and any index outside the table keep every form, so the prefix lookup below stays in
  // range.
  if (index == 0 || index >= 5) return true;
  return short_form.starts_with(kForms[index].prefix);
}

FundPage CompanyEventsPanel::build_page() const {
  FundPage pg;
  pg.title = "Company results";
  const bool symbol = shows_symbol(who, context);
  pg.subtitle = symbol ? std::string(context.symbol.view()) : std::string("everyone");
  pg.notices = {{"A results mark appears when the company's 8-K with the numbers is filed.", FundTone::Muted, {}},
                {symbol ? "Show everyone" : "Show this symbol only", FundTone::Accent, "filings.who_toggle"}};
  pg.columns = {
      {"When", 1.3f, 0, false}, {"Symbol", 0.8f, 0, false}, {"What", 3.0f, 0, false}, {"Status", 1.4f, 0, false}};
  const sdk::CardZone zone = display_zone(context);
  for (const core::FundEvent& e : answer.events) {
    FundItem it = fund_item_from_event(e, answer);
    // Share split is the fallback for whatever is neither earnings nor a dividend.
    FundCell status{"Share split", FundTone::Text};
    if (e.kind == kKindEarnings)
      status = e.time_ns > now ? FundCell{"Results expected", FundTone::Accent}
                               : FundCell{"Results reported", FundTone::Text};
    else if (e.kind == kKindDividend)
      status = {"Dividend", FundTone::Text};
    FundRow row;
    row.cells = {{sdk::event_time_text(e.time_ns, now, zone), FundTone::Muted},
                 {company_ticker(e), FundTone::Accent},
                 {first_line(it.first), FundTone::Text},
                 status};
    row.item = std::move(it);
    pg.rows.push_back(std::move(row));
  }
  pg.empty_text = "No company results in view.";
  sec_source_notice(answer, pg.empty_text);
  pg.footer = {{"Source: SEC EDGAR 8-K filings.", FundTone::Muted, {}}};
  return pg;
}

}  // namespace qx::fund_ui
