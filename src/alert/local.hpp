#pragma once
// Delivery on this computer: a toast in the window, the alert sound and a desktop
// notice, per firing; the store's messages as toasts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qx::alert {

struct AlertFiring;
struct AlertStore;

// Where local alerts go. The App's toast list, and a desktop notifier for the rest.
class AlertLocalOutput {
 public:
  virtual ~AlertLocalOutput() = default;
  virtual void toast(std::string_view text) = 0;
  virtual void notice(std::string_view title, std::string_view body) = 0;
  virtual void sound() = 0;
};

// What the App keeps between calls.
struct AlertLocalState {
  int64_t last_sound_ns = 0;     // 0: none yet
  size_t messages_shown = 0;     // store messages already shown as toasts
  bool calendar_notices = true;  // desktop notices of economic-event alerts
};

// Sounds are more than this apart.
inline constexpr int64_t kSoundGapNs = 2'000'000'000;

// Toasts and notices per firing; at most one sound per call.
void notify_alert_on_desktop(AlertLocalState& state, AlertLocalOutput& out, std::span<const AlertFiring> firings,
                             int64_t now_ns);
// Shows the store's messages not shown yet, oldest first.
void alerts_show_messages(AlertLocalState& state, const AlertStore& store, AlertLocalOutput& out);

// A text on one line: every CR and LF becomes a space.
std::string text_to_one_line(std::string_view text);
// Escapes "&", "<" and ">", which notification servers read as markup.
std::string desktop_notice_escape(std::string_view text);

// Desktop notices over the session bus (org.freedesktop.Notifications) from the thread
// "qx-alert-notify", every one queued; the sound through canberra-gtk-play when it is
// installed. Failures are dropped: a missing notification server never stops an alert.
class DesktopNotifier {
 public:
  DesktopNotifier();
  ~DesktopNotifier();  // stops and joins the thread; queued notices are dropped
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Queues a notice; false only when the thread is gone.
  bool notice(std::string_view title, std::string_view body);
  // Starts the sound player, if any; never waits.
  void sound();
  // Notices sent to the server so far (tests).
  uint64_t delivered() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::alert
