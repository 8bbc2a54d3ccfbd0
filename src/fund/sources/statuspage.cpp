// Answers of "/history.atom": Atom entries, one per incident, whose HTML content (escaped)
// lists the updates newest first, each state in bold:
//   <entry><id>tag:status.kraken.com,2005:Incident/123</id><published>..</published>
//     <updated>..</updated><link rel="alternate" href=".."/><title>Delayed withdrawals</title>
//     <content type="html">&lt;p&gt;&lt;strong&gt;Resolved&lt;/strong&gt; - ...</content></entry>
#include "fund/sources/statuspage.hpp"

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/news_items.hpp"

namespace qx::fund {
namespace {

// Polls the incident feeds of two exchanges and turns each recent incident into one event per
// venue of that exchange. build_requests asks for both feeds each time, and parse finds the feed
// again by comparing the request's address with feeds_, which gives it the exchange's name and
// venues. incident_status reads the current state from the incident's text, and that state sets
// the event's importance, flags and series. Nothing is remembered between polls, so an incident is
// emitted again on each read while it is recent enough.
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kFortnight = 1'209'600 * kSec;

}  // namespace

// The newest update comes first, so the first bold text that is a known state is the current one.
// Other bold text is passed over, and with no match at all the result is "Update", code 3. Labels
// must match the table in case and spelling.
IncidentStatus incident_status(std::string_view text) {
  static constexpr IncidentStatus kTable[] = {{"Investigating", 1}, {"Identified", 2}, {"Monitoring", 3},
                                              {"Resolved", 4},      {"Completed", 4},  {"Scheduled", 5},
                                              {"In progress", 6},   {"Update", 3},     {"Postmortem", 4}};
  size_t at = 0;
  while ((at = text.find("<strong>", at)) != std::string_view::npos) {
    at += 8;
    size_t end = text.find("</strong>", at);
    // An unclosed tag takes the rest of the text as its label, and the next search then ends the
    // loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view label = core::trim_unicode_white(text.substr(at, end - at));
    for (const IncidentStatus& s : kTable)
      if (s.label == label) return s;
    at = end;
  }
  return {"Update", 3};
}

// The numbers are venue ids. Kraken has two, so one of its incidents gives two events.
StatusPageSource::StatusPageSource(std::string coinbase_base, std::string kraken_base) {
  feeds_.push_back({coinbase_base + "/history.atom", "Coinbase", {3}});
  feeds_.push_back({kraken_base + "/history.atom", "Kraken", {10, 21}});
}

std::vector<std::string_view> StatusPageSource::hosts() const {
  std::vector<std::string_view> out;
  for (const StatusFeed& f : feeds_) out.push_back(address_host(f.address));
  return out;
}

FundPlan StatusPageSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  for (const StatusFeed& f : feeds_) {
    FundRequest r = source_get(f.address, 20000);
    r.use_cache = 1;
    plan.requests.push_back(std::move(r));
  }
  plan.next_due_ns = now_ns + 300 * kSec;
  return plan;
}

ParseResult StatusPageSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                                    core::FundBatch& batch) {
  const StatusFeed* feed = nullptr;
  for (const StatusFeed& f : feeds_)
    if (feed == nullptr && f.address == request.url) feed = &f;
  if (feed == nullptr) return std::unexpected(FetchError::data("unknown feed"));
  const auto seen = feed_elements(response.body, "entry", [&](std::string_view c) {
    const std::string id = feed_element_text(c, "id"), title = feed_element_text(c, "title");
    const std::string text = feed_element_text(c, "content");
    const auto published = parse_rfc3339_lenient(core::trim_unicode_white(feed_element_text(c, "published")));
    const auto updated = parse_rfc3339_lenient(core::trim_unicode_white(feed_element_text(c, "updated")));
    // One of the two times is enough, but an incident without an id or a title is dropped and
    // counted.
    if ((!published && !updated) || id.empty() || title.empty()) {
      ++batch.skipped;
      return;
    }
    // The later time decides, so an old incident with a fresh update still passes the 14-day
    // limit. Those beyond it are left out without being counted as skipped.
    const int64_t time = published && updated ? std::max(*published, *updated) : published ? *published : *updated;
    if (time < now_ns - kFortnight) return;
    const IncidentStatus st = incident_status(text);
    const std::string link = atom_entry_link(c);
    for (const uint8_t venue : feed->venues) {
      core::FundEvent e = source_event(32, 12);
      e.time_ns = time;
      e.fetched_ns = now_ns;
      e.published_ns = updated ? *updated : time;
      // The state is not part of the id, so an incident keeps its id as it moves from
      // "Investigating" to "Resolved". The venue in front keeps the events of one incident apart,
      // "10|..." and "21|...".
      e.id = core::fund_event_id(32, 12, std::to_string(venue) + "|" + id);
      e.subject_key = venue;
      e.subject_kind = 7;
      // Open incidents (codes 1 to 3) get 3, planned or running maintenance (5 and 6) gets 2, and
      // finished ones (4) get 1.
      e.importance = st.code <= 3 ? 3 : st.code >= 5 ? 2 : 1;
      e.flags = st.code == 4 ? 0x0002 : 0;
      e.series = st.code;
      e.known_ns = now_ns;
      core::fund_batch_push(batch, e,
                            std::string(feed->exchange) + ": " + std::string(core::trim_unicode_white(title)) + "\n" +
                                std::string(st.label),
                            link);
    }
  });
  if (!seen) return std::unexpected(FetchError::data(seen.error()));
  // Reached when the feed has no entry at all; entries that were all too old or dropped still
  // count as a good answer.
  if (!*seen) return std::unexpected(FetchError::data("no incidents in the feed"));
  return {};
}

}  // namespace qx::fund
