/*
 * Shows firings on this machine as toasts, desktop notices and a sound. Notices are queued and
 * sent over D-Bus by a worker thread, so the caller does not wait for the notification server. The
 * sound player is started by the caller, and its process id is handed to the same worker for
 * reaping. Destroying the notifier drops waiting notices and joins the worker.
 */
#include "alert/local.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "alert/evaluate.hpp"
#include "alert/store.hpp"
#include "platform/thread.hpp"

extern char** environ;

namespace qx::alert {

void notify_alert_on_desktop(AlertLocalState& state, AlertLocalOutput& out, std::span<const AlertFiring> firings,
                             int64_t now_ns) {
  // Collected over the whole batch, so five firings at once play one sound.
  bool want_sound = false;
  for (const AlertFiring& f : firings) {
    if (f.channels.toast) out.toast(f.text);
    if (f.channels.desktop && (f.kind != "event" || state.calendar_notices)) {
      out.notice("Ostrevo alert", f.text);
    }
    want_sound = want_sound || f.channels.sound;
  }
  if (!want_sound) return;
  // Zero means no sound has played yet. The gap silences only the sound; toasts and notices have
  // already gone out.
  if (state.last_sound_ns != 0 && now_ns - state.last_sound_ns <= kSoundGapNs) return;
  state.last_sound_ns = now_ns;
  out.sound();
}

// messages_shown is a position in the list, so each message appears once as long as messages are
// only added at the end.
void alerts_show_messages(AlertLocalState& state, const AlertStore& store, AlertLocalOutput& out) {
  while (state.messages_shown < store.messages.size()) out.toast(store.messages[state.messages_shown++]);
}

std::string text_to_one_line(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

// Notification servers may read the body as markup, so "a < b" is sent as "a &lt; b". A single
// pass keeps the new ampersands from being escaped again.
std::string desktop_notice_escape(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      s += "&amp;";
    else if (c == '<')
      s += "&lt;";
    else if (c == '>')
      s += "&gt;";
    else
      s.push_back(c);
  }
  return s;
}

namespace {

constexpr const char* kSoundPlayer = "/usr/bin/canberra-gtk-play";

}  // namespace

// The mutex guards the queue, the stop flag and the player list. The bus connection is local to
// run() and needs no lock.
struct DesktopNotifier::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::string, std::string>> queue;
  bool stop = false;
  std::atomic<uint64_t> delivered{0};
  std::vector<pid_t> players;  // reaped by the thread
  std::thread thread;

  void run() {
    platform::set_current_thread_name("qx-alert-notify");
    GDBusConnection* bus = nullptr;
    for (;;) {
      std::pair<std::string, std::string> item;
      {
        std::unique_lock lock(mu);
        // The timeout wakes the thread even when no notice comes, so finished sound players are
        // still reaped.
        cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return stop || !queue.empty(); });
        reap_locked();
        // Tested before the queue, so shutdown does not wait for the remaining notices.
        if (stop) break;
        if (queue.empty()) continue;
        item = std::move(queue.front());
        queue.pop_front();
      }
      // Runs outside the lock, so a slow server does not block notice(). The connection opens with
      // the first notice; if that fails, this notice is dropped and the next one tries again.
      if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (!bus) continue;
      GVariantBuilder actions;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      GVariantBuilder hints;
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      const std::string title = text_to_one_line(item.first);
      const std::string body = desktop_notice_escape(text_to_one_line(item.second));
      GError* err = nullptr;
      // The information icon, as the notice is a message and not a warning.
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", "Notify",
                                                g_variant_new("(susssasa{sv}i)", "Ostrevo", 0u, "dialog-information",
                                                              title.c_str(), body.c_str(), &actions, &hints, 10000),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      // A reply means the server accepted the notice; errors and timeouts are not counted or
      // retried.
      if (r) {
        g_variant_unref(r);
        delivered.fetch_add(1, std::memory_order_release);
      }
      if (err) g_error_free(err);
    }
    if (bus) g_object_unref(bus);
    std::lock_guard lock(mu);
    reap_locked();
  }

  void reap_locked() {
    std::erase_if(players, [](pid_t p) {
      int st = 0;
      // Zero means the player is still running and stays listed. Its own id (just reaped) or -1
      // (nothing to wait for) removes it.
      return waitpid(p, &st, WNOHANG) != 0;
    });
  }
};

DesktopNotifier::DesktopNotifier() : impl_(std::make_unique<Impl>()) {
  try {
    impl_->thread = std::thread([p = impl_.get()] { p->run(); });
  } catch (const std::system_error&) {
    // With no worker to empty the queue, stop makes notice() return false instead of storing texts
    // for good.
    impl_->stop = true;
  }
}

DesktopNotifier::~DesktopNotifier() {
  {
    // Setting stop under the lock keeps the worker from missing it between its test and its sleep.
    // The join may still wait for a D-Bus call in progress, which has a 5 second timeout.
    std::lock_guard lock(impl_->mu);
    impl_->stop = true;
    impl_->queue.clear();
  }
  impl_->cv.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool DesktopNotifier::notice(std::string_view title, std::string_view body) {
  {
    std::lock_guard lock(impl_->mu);
    // Every firing's notice is shown, however many wait behind a busy notification server.
    if (impl_->stop) return false;
    impl_->queue.emplace_back(std::string(title), std::string(body));
  }
  impl_->cv.notify_one();
  return true;
}

void DesktopNotifier::sound() {
  if (::access(kSoundPlayer, X_OK) != 0) return;
  // By absolute path and without a shell; the thread reaps it.
  const char* argv[] = {kSoundPlayer, "-i", "dialog-warning", nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so any nonzero result means there is no child to
  // record.
  if (posix_spawn(&pid, kSoundPlayer, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return;
  std::lock_guard lock(impl_->mu);
  impl_->players.push_back(pid);
}

uint64_t DesktopNotifier::delivered() const {
  return impl_->delivered.load(std::memory_order_acquire);
}

}  // namespace qx::alert
