#pragma once
// The "Usage data" window: whether anonymous usage counts are kept on this computer, and
// the switch that records the user's choice in the consent record (analytics/settings.json:
// {"consent": "on"|"off", "install_id": 32 hex digits, "notice_version": N,
// "decided_ms": UNIX ms, "endpoint": text}). Nothing is ever sent by the program itself.
#include <cstdint>
#include <string>

#include "app/start/usage.hpp"

namespace qx::app {

class App;

struct UsageWindow {
  bool open = false;
  bool loaded = false;
  UsageConsent consent;
  std::string status;  // the last failure to record the choice
};

// The consent record's text: the reader's fields, with the choice and its time.
std::string usage_consent_text(const UsageConsent& c);
// Records "on" or "off" (notice version 1, the time given) in <data folder>/analytics;
// the error text when the file could not be written.
std::optional<std::string> usage_record_choice(UsageConsent& c, const std::string& data_folder, bool on,
                                               int64_t now_ms);

// Once per frame; draws the window while it is open.
void usage_data_window(App& app, UsageWindow& w);

}  // namespace qx::app
