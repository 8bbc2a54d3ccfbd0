#pragma once
// The "Alerts" window and the "New alert" / "Edit alert" editor as the frame runs
// them: the editor's form (numbers kept as typed), turning the form into a checked
// rule on save, and carrying out what the bodies answered, in order. The bodies
// themselves sit behind `AlertWindowsBody` so the logic runs without a screen.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "alert/rule.hpp"
#include "app/alerts/choices.hpp"

namespace qx::alert {
struct AlertStore;
}

namespace qx::app::windows {

enum class AlertExpiry : uint8_t { keep = 0, never = 1, hours = 2 };

// Kind choices of the editor, in the order of its list.
inline constexpr const char* kAlertKindChoices[10] = {
    "Price crosses",     "Price above",      "Price below", "Bar volume",   "Bar delta",
    "Volume at a price", "Delta at a price", "Large print", "Script alert", "Economic event"};

// The editor's form: the rule being edited and its numbers as typed.
struct AlertEditor {
  alert::AlertRule rule;  // a new rule's defaults, or a copy of the stored one
  bool is_new = true;
  uint8_t kind_choice = 0;  // 0..9, kAlertKindChoices
  std::string price, band, amount, size, script_name, bar_secs, wait_secs, symbol, label, error;
  std::optional<alert::AlertLevel> line;  // made from a drawn line: the level of price rules
  alert::AlertDir cross_dir = alert::AlertDir::any;
  alert::AlertCmp cmp = alert::AlertCmp::at_least;
  alert::AlertSide side = alert::AlertSide::any;
  bool near_price = false;
  bool any_chart = false;
  uint8_t decimals = 2;
  AlertExpiry expiry = AlertExpiry::keep;
  uint32_t expiry_hours = 24;
};

// A new alert for a symbol choice (none: opened without a chart) at a price.
AlertEditor alert_editor_new(const std::optional<app::alerts::AlertSymbolChoice>& choice, std::optional<double> price);
// The editor on a stored rule.
AlertEditor alert_editor_edit(const alert::AlertRule& rule);

// The label's number: trimmed, "," removed, finite; else "<label>: type a number.".
std::expected<double, std::string> parse_number_field(std::string_view text, std::string_view label);
// `now` plus `hours` hours in ns, saturating instead of wrapping.
int64_t alert_expiry_at(int64_t now_ns, uint32_t hours);
// The checked rule of the form, or the first problem's message.
std::expected<alert::AlertRule, std::string> alert_editor_build(const AlertEditor& editor, int64_t now_ns);

// What the editor's body answered this frame.
struct AlertEditorAnswers {
  bool save = false;
  bool cancel = false;
  bool remove = false;
};

// What the Alerts window's body answered, carried out in order.
struct AlertListAnswer {
  enum class Kind : uint8_t { new_alert, edit, remove, enable, disable, clear_fired };
  Kind kind = Kind::new_alert;
  uint64_t id = 0;
};

// The bodies of both windows.
class AlertWindowsBody {
 public:
  virtual ~AlertWindowsBody() = default;
  virtual void list(const alert::AlertStore& store, std::vector<AlertListAnswer>& answers) = 0;
  virtual void editor(AlertEditor& editor, std::span<const app::alerts::AlertSymbolChoice> choices, bool webhook_set,
                      bool push_set, AlertEditorAnswers& answers) = 0;
};
// The bodies drawn with the toolkit.
AlertWindowsBody& alert_windows_default_body();

// What the frame keeps for these windows.
struct AlertWindowsState {
  bool window_open = false;
  std::optional<AlertEditor> editor;
};

// Both windows, once per frame: toasts to show are appended to `toasts`.
void alert_windows_frame(AlertWindowsState& st, alert::AlertStore& store, AlertWindowsBody& body,
                         std::span<const app::alerts::AlertSymbolChoice> choices, int64_t now_ns,
                         std::vector<std::string>& toasts);

// Saving the editor (the frame's step, apart from the window): true when the editor closes.
bool alert_editor_save(AlertEditor& editor, alert::AlertStore& store, int64_t now_ns, std::vector<std::string>& toasts);

}  // namespace qx::app::windows
