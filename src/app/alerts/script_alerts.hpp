#pragma once
// Alerts raised by the running user script. The script runtime adds each text as the
// script raises it (or hands over its own record of them); the alerts step copies the
// list once per frame and checks the new texts against the script rules. The scripts
// panel starts a new list whenever it starts or restarts a script, so texts of an
// earlier run are never handed on again.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/alerts/frame.hpp"

namespace qx::strat {
struct InstanceOutputs;
}

namespace qx::app {

// The texts of one script run, oldest first, and how many were ever raised. Shared
// between the runtime's thread and the UI thread; every call takes the lock briefly.
class ScriptAlertList {
 public:
  // Texts kept for the frame that has not read them yet; more between two frames keep the newest.
  static constexpr size_t kKept = 256;

  ScriptAlertList();  // a list with an identity of its own
  ScriptAlertList(const ScriptAlertList&) = delete;
  ScriptAlertList& operator=(const ScriptAlertList&) = delete;

  // One raised alert.
  void add(std::string_view text);
  // Takes over the runtime's record: its newest alert texts (oldest first) and the number
  // it ever raised. A count that does not grow changes nothing.
  void publish(std::span<const std::string> newest, uint64_t count);

  struct Copy {
    uint64_t list = 0;
    uint64_t count = 0;
    std::vector<std::string> texts;
  };
  Copy copy() const;
  uint64_t id() const { return id_; }

 private:
  const uint64_t id_;
  mutable std::mutex lock_;
  std::deque<std::string> texts_;
  uint64_t count_ = 0;
};

// The script runtime's alert log lines of an instance ("ALERT: " lines) into the list.
void script_alerts_publish(ScriptAlertList& list, const strat::InstanceOutputs& outputs);

// What the scripts panel tells the alerts about the script it runs.
struct ScriptAlertSource {
  std::shared_ptr<ScriptAlertList> list;  // none: no script runs
  std::string script;                     // the script's name
  std::optional<uint64_t> chart_panel;    // the chart panel it runs on, if any
};

// A script starts (or restarts): a new list for the runtime to write to.
std::shared_ptr<ScriptAlertList> script_alerts_started(ScriptAlertSource& source, std::string script,
                                                       std::optional<uint64_t> chart_panel);
// The script stopped: the alerts stop reading its list.
void script_alerts_stopped(ScriptAlertSource& source);
// The copy the alerts step reads; `symbol` is the key of the chart's symbol choice (none:
// the script runs on no chart, or on one whose symbol alerts cannot use).
std::optional<AlertScriptAlerts> script_alerts_read(const ScriptAlertSource& source, std::optional<std::string> symbol);

}  // namespace qx::app
