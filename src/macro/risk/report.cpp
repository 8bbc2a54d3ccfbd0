/*
 * Splits a report in one pass: report_sections gathers views of the lines in pending, and each
 * blank line, then the end of the text, hands them to report_section_flush, which copies them into
 * owned strings.
 */
#include "macro/risk/report.hpp"

#include "core/utf8.hpp"
#include "macro/core/vocabulary.hpp"

namespace qx::macro {

void report_section_flush(std::vector<ReportSection>& sections, std::vector<std::string_view>& pending) {
  if (pending.empty()) return;
  std::string_view head = pending.front();
  // Only these three characters: a tab or other white space opening a title stays.
  const size_t cut = head.find_first_not_of("-= ");
  head = cut == std::string_view::npos ? std::string_view{} : head.substr(cut);
  ReportSection s;
  s.heading = std::string(head);
  // The early return on an empty block keeps this subtraction from wrapping.
  s.lines.reserve(pending.size() - 1);
  for (size_t i = 1; i < pending.size(); ++i) s.lines.emplace_back(pending[i]);
  sections.push_back(std::move(s));
  pending.clear();
}

std::vector<ReportSection> report_sections(std::string_view report) {
  std::vector<ReportSection> sections;
  std::vector<std::string_view> pending;
  size_t at = 0;
  while (at < report.size()) {
    size_t end = report.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = report.size();
    std::string_view line = report.substr(at, end - at);
    // A last line with no line feed keeps its carriage return.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = last ? report.size() : end + 1;
    if (core::trim_unicode_white(line).empty())
      report_section_flush(sections, pending);
    else
      pending.push_back(line);
  }
  // Closes a block that runs to the end of the text with no blank line after it.
  report_section_flush(sections, pending);
  return sections;
}

}  // namespace qx::macro
