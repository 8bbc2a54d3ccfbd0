#pragma once
// The "Alerts" window and the "New alert" / "Edit alert" editor as the frame runs
// them: the editor's form (numbers kept as typed), turning the form into a checked
// rule on save, and carrying out what the bodies answered, in order. The bodies
// themselves sit behind `AlertWindowsBody` so the logic runs without a screen.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "alert/rule.hpp"
#include "app/alerts/choices.hpp"
#include "app/chrome/ui_style.hpp"

namespace qx::alert {
struct AlertStore;
}
namespace qx::keychain {
class Keychain;
}

namespace qx::app {

enum class AlertExpiry : uint8_t { keep = 0, never = 1, hours = 2 };

// Kind choices of the editor, in the order of its list.
inline constexpr const char* kAlertKindChoices[10] = {"Price crosses a level",
                                                      "Price gets to or above a level",
                                                      "Price gets to or below a level",
                                                      "Volume of the bar",
                                                      "Delta of the bar",
                                                      "Volume at a price (in a bar)",
                                                      "Delta at a price (in a bar)",
                                                      "A large print",
                                                      "A Vantle script raises an alert",
                                                      "An economic event is near"};

// The editor's form: the rule being edited and its numbers as typed.
struct AlertEditor {
  alert::AlertRule rule;  // a new rule's defaults, or a copy of the stored one
  bool is_new = true;
  uint8_t kind_choice = 0;  // 0..9, kAlertKindChoices
  std::string price, band, amount, size, script_name, bar_secs, wait_secs, symbol, label, error;
  std::optional<alert::AlertLevel> line;             // made from a drawn line: the level of price rules
  std::string line_text;                             // what the line is called in the form ("Trend line", "line")
  alert::AlertDir cross_dir = alert::AlertDir::any;  // "Either way"
  alert::AlertCmp cmp = alert::AlertCmp::at_least;
  alert::AlertSide side = alert::AlertSide::any;
  bool near_price = false;
  bool any_chart = false;
  uint8_t decimals = 2;
  AlertExpiry expiry = AlertExpiry::never;
  uint32_t expiry_hours = 24;
  ThemePalette palette{};  // the theme's colours, given by the frame before the form is drawn
};

// The value with exactly `decimals` digits after the point, then trailing zeros and a
// trailing point dropped (1.2500 -> "1.25", 3.000 -> "3").
std::string format_decimal_trimmed(double value, uint8_t decimals);

// A new alert for a symbol choice (none: opened without a chart) at a price: Price shows
// the price and "within" two ticks; bar rules count over `bar_seconds` (the chart's bars).
AlertEditor alert_editor_new(const std::optional<app::AlertSymbolChoice>& choice, std::optional<double> price,
                             uint32_t bar_seconds = 60);

// A new alert whose level follows a drawn line: the price condition at the line's first
// price, its level the line (marked as following drawing `drawing`), named `label` in
// the form ("trend line", "horizontal ray").
AlertEditor alert_editor_with_drawing_level(const std::optional<app::AlertSymbolChoice>& choice, uint64_t drawing,
                                            alert::AlertLevel line, std::string label, uint32_t bar_seconds);

// What opening the editor for a chart can answer instead of an editor.
inline constexpr const char* kAlertNoChartToast = "Add a chart first (Layout, Add panel, Chart).";
inline constexpr const char* kAlertNoSymbolToast = "This chart has no symbol yet, so there is nothing to alert on.";

// The first panel whose kind is "chart", from the layout's panels in order (the main tree,
// then each floating window's).
std::optional<uint64_t> alert_first_chart(std::span<const std::pair<uint64_t, std::string>> panels);
// The bar length a chart's alerts count over: its time bars' seconds (at least 1) when
// the chart is built and uses time bars, else 60.
uint32_t alert_chart_bar_seconds(bool built_with_time_bars, uint64_t bar_seconds);
// The editor for a chart's symbol: at the price the chart handed over (ticks), else at
// the instrument's last price (ticks), else without a price. No symbol: the toast.
std::expected<AlertEditor, std::string> alert_editor_for_chart(const std::optional<app::AlertSymbolChoice>& choice,
                                                               std::optional<double> price_ticks,
                                                               std::optional<int64_t> last_ticks, uint32_t bar_seconds);

// One entry of the "Expires" list.
struct AlertExpiryOption {
  AlertExpiry expiry = AlertExpiry::never;
  uint32_t hours = 0;
  const char* text = "";
};
// The entries offered, in order: "Keep as it is" only for a stored rule that has an expiry.
std::vector<AlertExpiryOption> alert_expiry_options(const AlertEditor& editor);
// The text shown for the current choice (empty for an hour count the list does not hold).
std::string alert_expiry_text(const AlertEditor& editor);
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

// What the Alerts window's body answered, carried out in order. `clear_fired` empties the
// log at once; the window's own button asks first (`clear_ask`, then `clear_yes` or
// `clear_no`).
struct AlertListAnswer {
  enum class Kind : uint8_t {
    new_alert,
    edit,
    remove,
    enable,
    disable,
    clear_fired,
    clear_ask,
    clear_yes,
    clear_no,
    select_tab,      // id: the tab
    save_addresses,  // the two fields of the delivery tab
    send_test,
  };
  Kind kind = Kind::new_alert;
  uint64_t id = 0;
};

enum class AlertsTab : uint8_t { list = 0, fired = 1, delivery = 2 };

// The addresses being written to the credential store on the thread "qx-alert-addr"
// (a keyring may ask the user first), or read from it at the start. The store takes
// them when the thread answers.
struct AlertAddressJob {
  std::mutex mu;
  bool done = false;
  bool is_read = false;
  std::optional<std::string> error;  // the reason nothing changed
  std::string webhook, push;
};

// The "Phone and webhook" tab: the two fields as typed and the outcome of the last Save.
struct AlertDeliveryForm {
  bool loaded = false;
  std::string webhook_field, push_field, delivery_status;
};

// Where the credential store is reached (tests hand a private one).
using AlertKeychainFn = std::function<keychain::Keychain&()>;

// Sorted for the list: label bytes, then id.
std::vector<const alert::AlertRule*> alert_list_order(const alert::AlertStore& store);
// The row's state text and its colour (0 warning, 1 dim, 2 positive).
std::pair<std::string, uint8_t> alert_row_state_text(const alert::AlertRule& r);
// The palette colour of a state text's colour code: the theme's amber for a
// warning, its positive colour, else its dim text.
uint32_t alert_row_state_color(const ThemePalette& pal, uint8_t code);
// The dim line: label, condition, repeat and the last firing in local time.
std::string alert_row_detail(const alert::AlertRule& r, int32_t offset_min);
// The three tab titles, with the counts of rules and of problems.
std::array<std::string, 3> alerts_tab_titles(const alert::AlertStore& store);
// "MM-DD hh:mm:ss" of a time (ns since 1970) at an offset east of UTC in minutes.
std::string local_time_text(int64_t ns, int32_t offset_min);
// The offset in force now (the system's time zone), limited to -32768..32767; 0 when unknown.
int32_t local_offset_minutes();

// The test message of "Send a test", offered to each saved address.
void alerts_delivery_test(alert::AlertStore& store, int64_t now_ns);

// The bodies of both windows.
struct AlertWindowsState;
class AlertWindowsBody {
 public:
  virtual ~AlertWindowsBody() = default;
  virtual void list(const alert::AlertStore& store, AlertWindowsState& st, std::vector<AlertListAnswer>& answers) = 0;
  virtual void editor(AlertEditor& editor, std::span<const app::AlertSymbolChoice> choices, bool webhook_set,
                      bool push_set, AlertEditorAnswers& answers) = 0;
};
// The bodies drawn with the toolkit.
AlertWindowsBody& alert_windows_default_body();

// For tests: each label, field (by its id) and toggle of the default editor's form as
// drawn, with its rectangle in screen points and whether a toggle is the picked one;
// null stops the record.
struct AlertFormItem {
  std::string text;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool on = false;
};
void alert_editor_set_item_log(std::vector<AlertFormItem>* log);

// What the frame keeps for these windows.
struct AlertWindowsState {
  bool window_open = false;
  std::optional<AlertEditor> editor;
  // "+ New alert" was pressed in this frame: the caller opens the editor on the layout's
  // first chart (its symbol, last price and bar length) and clears the flag.
  bool new_alert_asked = false;
  AlertsTab tab = AlertsTab::list;
  bool confirm_clear = false;
  AlertDeliveryForm delivery;
  std::shared_ptr<AlertAddressJob> address_job;  // a save or the first read under way
  bool addresses_read = false;                   // the first read was started
  int32_t offset_min = 0;                        // local time, taken each frame the window is open
  ThemePalette palette{};                        // the theme's colours, set by the caller each frame
};

// Opens the Alerts window on a tab (0 the alert list, 1 the fired log, 2 "Phone and
// webhook"; any other number the list).
void alerts_window_show(AlertWindowsState& st, uint8_t tab);

// Both windows, once per frame: toasts to show are appended to `toasts`. With a
// credential store, the saved addresses are read from it once (on a thread of its own)
// and Save writes them there.
void alert_windows_frame(AlertWindowsState& st, alert::AlertStore& store, AlertWindowsBody& body,
                         std::span<const app::AlertSymbolChoice> choices, int64_t now_ns,
                         std::vector<std::string>& toasts, const AlertKeychainFn& keychain = {});

// Save of the "Phone and webhook" tab.
void alerts_delivery_save(AlertWindowsState& st, const AlertKeychainFn& keychain);
// Takes the answer of an address job that finished; true when one was taken.
bool alert_address_job_poll(AlertWindowsState& st, alert::AlertStore& store);

// Saving the editor (the frame's step, apart from the window): true when the editor closes.
bool alert_editor_save(AlertEditor& editor, alert::AlertStore& store, int64_t now_ns, std::vector<std::string>& toasts);

}  // namespace qx::app
