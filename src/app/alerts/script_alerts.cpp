/*
 * Holds the alert texts of one script run behind a lock and gives the frame step a copy of them. A
 * start puts a fresh list into the source and returns it for the runtime to fill. A stop only lets
 * go of the source's share, so a runtime that still holds the pointer can go on writing to a list
 * that is no longer read from there.
 */
#include "app/alerts/script_alerts.hpp"

#include <algorithm>
#include <atomic>

#include "strat/outputs.hpp"
#include "strat/views.hpp"

namespace qx::app {
namespace {

// Identities start at 1 so that no list looks like the "never read" state.
uint64_t next_list_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

ScriptAlertList::ScriptAlertList() : id_(next_list_id()) {}

// When the list is full the oldest text goes, but the count still grows, so a reader can tell that
// it missed some.
void ScriptAlertList::add(std::string_view text) {
  std::lock_guard l(lock_);
  if (texts_.size() >= kKept) texts_.pop_front();
  texts_.emplace_back(text);
  ++count_;
}

void ScriptAlertList::publish(std::span<const std::string> newest, uint64_t count) {
  std::lock_guard l(lock_);
  if (count <= count_) return;
  // Only the texts raised since the last hand-over are new; the runtime's record may
  // hold fewer (its log keeps a bounded tail).
  const size_t fresh = static_cast<size_t>(std::min<uint64_t>(count - count_, newest.size()));
  // With count_ at 5, a count of 8 and four texts given, the last three are added. With only two
  // given both are, and count_ still becomes 8.
  for (size_t i = newest.size() - fresh; i < newest.size(); ++i) {
    if (texts_.size() >= kKept) texts_.pop_front();
    texts_.push_back(newest[i]);
  }
  count_ = count;
}

ScriptAlertList::Copy ScriptAlertList::copy() const {
  std::lock_guard l(lock_);
  return Copy{id_, count_, std::vector<std::string>(texts_.begin(), texts_.end())};
}

void script_alerts_publish(ScriptAlertList& list, const strat::InstanceOutputs& outputs) {
  list.publish(strat::strat_recent_alert_texts(outputs), outputs.alerts);
}

std::shared_ptr<ScriptAlertList> script_alerts_started(ScriptAlertSource& source, std::string script,
                                                       std::optional<uint64_t> chart_panel) {
  source.list = std::make_shared<ScriptAlertList>();
  source.script = std::move(script);
  source.chart_panel = chart_panel;
  return source.list;
}

void script_alerts_stopped(ScriptAlertSource& source) {
  source = ScriptAlertSource{};
}

std::optional<AlertScriptAlerts> script_alerts_read(const ScriptAlertSource& source,
                                                    std::optional<std::string> symbol) {
  if (!source.list) return std::nullopt;
  ScriptAlertList::Copy c = source.list->copy();
  return AlertScriptAlerts{c.list, c.count, std::move(c.texts), source.script, std::move(symbol)};
}

}  // namespace qx::app
