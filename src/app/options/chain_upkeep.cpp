/*
 * Keeps three things in step with the screen: a process-wide clock label, a process-wide table of
 * option contracts per request text, and the broker symbols the current layout needs. Each shared
 * value has its own mutex, and readers get a copy or a shared pointer, so drawing code holds no
 * lock while it uses the result. panel_broker_symbols collects the option roots of the charts, and
 * option_roots_due thins such a list to those whose last request is old enough. The times and the
 * last published map belong to the caller, who must pass the same objects each time.
 */
#include "app/options/chain_upkeep.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <mutex>

#include "feed_schwab/occ.hpp"

namespace qx::app {
namespace {

std::mutex g_label_mu;
std::string g_label;
std::mutex g_refs_mu;
std::map<std::string, ContractRefs> g_refs;

}  // namespace

std::string clock_label(std::string_view zone, std::optional<int64_t> offset) {
  if (zone == "exchange") return "exchange time (each symbol's own zone)";
  if (zone == "custom") return "custom offset";
  if (zone == "utc") return "UTC";
  if (!offset) return "local";
  // The clamp bounds the digits, so the number fits b. 330 minutes gives 5.5 and "local, UTC+5.5";
  // an offset of 0 gives "UTC+0".
  const int64_t minutes = std::clamp<int64_t>(*offset, -32768, 32767);
  const double hours = double(minutes) / 60.0;
  char b[64];
  b[0] = hours < 0 ? '-' : '+';
  // to_chars writes the shortest exact digits and no terminator, so the string is cut at r.ptr.
  // The sign is already in b[0], hence the absolute value.
  const auto r = std::to_chars(b + 1, b + sizeof b, hours < 0 ? -hours : hours, std::chars_format::fixed);
  return "local, UTC" + std::string(b, r.ptr);
}

std::optional<int64_t> local_utc_offset_minutes() {
  // localtime_r need not read the TZ setting itself, so tzset does it first.
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) return std::nullopt;
  return int64_t(tm.tm_gmtoff / 60);
}

void time_zone_label_store(std::string label) {
  std::lock_guard g(g_label_mu);
  g_label = std::move(label);
}

std::string time_zone_label() {
  std::lock_guard g(g_label_mu);
  return g_label;
}

void publish_chain_contracts(std::shared_ptr<const macro::ChainBook>& last,
                             const std::shared_ptr<const macro::ChainBook>& now) {
  // Comparing addresses is enough because last keeps the old map alive, so a new map cannot reuse
  // its address. A null or empty map leaves last as it was.
  if (!now || now->snapshots.empty() || now == last) return;
  // The lists are built before the lock is taken, so readers wait only for the pointer swaps.
  std::vector<std::pair<std::string, ContractRefs>> built;
  for (const auto& [text, snap] : now->snapshots) {
    if (!snap) continue;
    auto refs = std::make_shared<std::vector<ContractRef>>();
    refs->reserve(snap->chain.contracts.size());
    for (const macro::OptionContract& c : snap->chain.contracts)
      refs->push_back({c.symbol, c.expiry, c.strike, c.call});
    built.emplace_back(text, std::move(refs));
  }
  {
    std::lock_guard g(g_refs_mu);
    // A reader still holding the old list keeps it whole, since the pointer is replaced and the
    // list is not edited.
    for (auto& [text, refs] : built) g_refs[text] = std::move(refs);
  }
  last = now;
}

ContractRefs option_contracts_of_root(const std::string& root) {
  std::lock_guard g(g_refs_mu);
  auto it = g_refs.find(root);
  return it == g_refs.end() ? nullptr : it->second;
}

PanelBrokerSymbols panel_broker_symbols(const shell::DockLayout& layout) {
  PanelBrokerSymbols out;
  std::set<std::string> roots;
  for (const shell::DockPanel* p : shell::layout_all_panels(layout)) {
    const bool dom = p->kind == "dom", chart = p->kind == "chart";
    if (!dom && !chart) continue;
    const auto index = shell::layout_panel_instrument(layout, p->id);
    // The instrument index counts from 1, so 0 must be turned away before the subtraction below.
    if (!index || *index < 1 || *index > layout.instruments.size()) continue;
    const shell::InstrumentRef& ref = layout.instruments[*index - 1];
    if (ref.venue != core::VenueCode::Schwab) continue;
    const std::string symbol(ref.symbol.view());
    bool heat = false;
    if (chart && p->settings.is_object())
      for (const core::JsonMember& m : p->settings.obj)
        if (m.key == "chart_type") {
          heat = m.value.is_string() && m.value.s == "resting_orders";
          break;
        }
    if (dom || heat) out.books.insert(symbol);
    if (chart)
      if (auto occ = feed_schwab::parse_occ_option_symbol(symbol)) roots.insert(occ->root);
  }
  out.roots.assign(roots.begin(), roots.end());
  return out;
}

std::vector<std::string> option_roots_due(std::map<std::string, int64_t>& asked_ns,
                                          const std::vector<std::string>& roots, int64_t now_ns) {
  std::vector<std::string> due;
  for (const std::string& r : roots) {
    auto it = asked_ns.find(r);
    if (it != asked_ns.end() && now_ns - it->second <= kRootRequestEveryNs) continue;
    // The time is stamped here, so a returned root counts as asked. A root listed twice in one
    // call comes back once, because its age is then 0.
    asked_ns[r] = now_ns;
    due.push_back(r);
  }
  return due;
}

}  // namespace qx::app
