// One hub subscription per panel that asks for fundamentals.
#include "app/fundamentals/fund_queries.hpp"

#include <algorithm>

#include "core/instrument.hpp"
#include "sdk/host/panel.hpp"

namespace qx::app {

void FundPanelQueries::sync(fund::FundService& hub, uint64_t panel, std::shared_ptr<const core::FundQuery> query,
                            const std::shared_ptr<spsc::WakeSignal>& wake) {
  // The entry's id is needed to unsubscribe, so the hub is told before the entry goes. The time of
  // the last ask stays, so a panel that asks for nothing is still asked at the usual pace.
  auto it = subs_.find(panel);
  if (!query) {
    if (it != subs_.end()) {
      if (it->second.sub) hub.unsubscribe(it->second.sub->id);
      subs_.erase(it);
      taken_.erase(panel);
    }
    return;
  }
  if (it == subs_.end() || !it->second.sub) {
    // A refused subscribe is tried again next frame.
    auto sub = hub.subscribe(*query, wake);
    if (!sub) return;
    subs_[panel] = Entry{*query, std::move(*sub)};
    taken_.erase(panel);  // a new subscription: only its own results count
    return;
  }
  if (it->second.query == *query) return;
  // The stored query is the one the hub last accepted. After a refusal it still differs from the
  // panel's, so the next sync sends the update again.
  if (hub.update_query(it->second.sub->id, *query)) it->second.query = *query;
}

void FundPanelQueries::keep_only(fund::FundService& hub, const std::vector<uint64_t>& panels) {
  for (auto it = subs_.begin(); it != subs_.end();) {
    if (std::find(panels.begin(), panels.end(), it->first) != panels.end()) {
      ++it;
      continue;
    }
    if (it->second.sub) hub.unsubscribe(it->second.sub->id);
    taken_.erase(it->first);
    it = subs_.erase(it);
  }
  // Swept apart from the subscriptions because panels that never subscribed have ask times too. An
  // id that comes back later is then due at once.
  std::erase_if(asked_,
                [&](const auto& a) { return std::find(panels.begin(), panels.end(), a.first) == panels.end(); });
}

// The result is lent from the subscription's buffer: use it before the next sync or fresh of this
// panel. Its time is noted for answered_since.
const core::FundQueryResult* FundPanelQueries::fresh(uint64_t panel) {
  const auto it = subs_.find(panel);
  if (it == subs_.end() || !it->second.sub || !it->second.sub->results.fresh()) return nullptr;
  const core::FundQueryResult& r = it->second.sub->results.triple_read_latest();
  taken_[panel] = r.now;
  return &r;
}

bool FundPanelQueries::subscribed(uint64_t panel) const {
  const auto it = subs_.find(panel);
  return it != subs_.end() && it->second.sub.has_value();
}

// A subscribed panel that has taken nothing yet counts as not answered; with no subscriptions the
// answer is true. For made_at 100, results taken at 100 and 90 give false.
bool FundPanelQueries::answered_since(int64_t made_at) const {
  for (const auto& [panel, e] : subs_) {
    if (!e.sub) continue;
    const auto t = taken_.find(panel);
    if (t == taken_.end() || t->second < made_at) return false;
  }
  return true;
}

bool FundPanelQueries::ask_due(uint64_t panel, int64_t now_ns) {
  auto [it, added] = asked_.try_emplace(panel, now_ns);
  if (added) return true;
  // Asked at 1000 ms, a panel is not due at 1200 ms and is due at 1250 ms. A clock set back to 900
  // ms makes it due at once instead of leaving it waiting.
  if (now_ns - it->second < kFundAskEveryNs && now_ns >= it->second) return false;
  it->second = now_ns;
  return true;
}

void fund_snapshot_from_result(const core::FundQueryResult& r, sdk::FundSnapshot& out) {
  out.events.clear();
  out.text.assign(r.text);
  out.banner.reset();
  out.banner_ns = 0;
  // Subtracts rather than adds, so a huge length cannot wrap around. In a text of 10 bytes, 2
  // bytes at 8 fit and 3 do not.
  const auto fits = [&](uint64_t at, uint64_t len) { return at <= r.text.size() && len <= r.text.size() - at; };
  for (const core::FundEvent& e : r.events) {
    sdk::FundSnapshotEvent s;
    s.time_ns = e.time_ns;
    s.key = e.id;
    s.kind = e.kind;
    s.importance = e.importance;
    s.flags = static_cast<uint8_t>(e.flags & 0xff);
    s.actual = e.actual;
    s.expected = e.expected;
    s.source = e.source;
    if (fits(e.text_off, e.title_len)) {
      s.title_at = e.text_off;
      s.title_len = e.title_len;
    }
    // The link follows the title directly. The sum is made in 64 bits for the test, and an event
    // whose spans do not fit is still listed, without that text.
    if (fits(uint64_t{e.text_off} + e.title_len, e.link_len)) {
      s.detail_at = e.text_off + e.title_len;
      s.detail_len = e.link_len;
    }
    out.events.push_back(s);
  }
  if (r.has_next_big && fits(r.next_big.text_off, r.next_big.title_len)) {
    const std::string_view title(r.text.data() + r.next_big.text_off, r.next_big.title_len);
    out.banner = std::string(title.substr(0, title.find('\n')));
    out.banner_ns = r.next_big.time_ns;
  }
}

bool fund_panel_exchange(FundPanelExchange& x, uint64_t panel_id, sdk::Panel& panel, const core::Instrument& instrument,
                         const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) {
  if (x.hub == nullptr) return false;
  // A new id starts with a null owner, so its first turn takes the branch below.
  const sdk::Panel*& owner = x.owners[panel_id];
  bool due = x.queries.ask_due(panel_id, now_ns);
  if (owner != &panel) {
    // Dropping the subscription makes the sync below subscribe anew, and due is forced because the
    // id may have been asked a moment ago for the former panel.
    x.queries.sync(*x.hub, panel_id, nullptr, x.wake);
    owner = &panel;
    due = true;
  }
  if (due) x.queries.sync(*x.hub, panel_id, panel.fund_query(), x.wake);
  const core::FundQueryResult* r = x.queries.fresh(panel_id);
  if (r == nullptr) return false;
  fund_snapshot_from_result(*r, x.snapshot);
  x.snapshot.result = r;
  panel.apply_fund_snapshot(x.snapshot, instrument, style, now_ns, scene);
  x.snapshot.result = nullptr;  // the hub's buffer is only lent for the call
  return true;
}

}  // namespace qx::app
