/*
 * Does the timed background work of usage counting from the drawing loop, and decides when the
 * opt-in question is due. usage_frame_upkeep passes a one-second gate, adds viewing time, starts a
 * flush thread when one is due, and tells the caller when to start an upload. The small helpers
 * turn venue codes, renderer names and refresh rates into a limited set of values before they
 * reach the store.
 */
#include "app/usage/usage_upkeep.hpp"

#include <cmath>
#include <system_error>
#include <thread>

#include "analytics/check.hpp"
#include "app/frame/stats.hpp"
#include "platform/thread.hpp"

namespace qx::app {

// An empty result means the venue is not counted at all, while an unlisted code is still counted,
// as "other".
std::string_view usage_view_venue(uint8_t code) {
  switch (code) {
    case 1:
      return "synth";
    case 2:
      return "binanceus";
    case 3:
      return "coinbase";
    case 4:
      return "replay";
    case 5:
      return "paper";
    case 10:
      return "kraken";
    case 32:  // Databento files
    case 33:  // imported files
      return {};
    default:
      return "other";
  }
}

std::string_view usage_renderer_name(bool has_device) {
  return gpu_backend_name(has_device);
}

// Returns the matching literal and not the argument, so the result stays valid after the caller's
// string is gone.
std::string_view usage_backend_name(std::string_view r) {
  for (std::string_view ok : {"dx12", "vulkan", "metal", "none", "other"})
    if (r == ok) return ok;
  return "other";
}

// For example 59.94 becomes 60 and 1500 becomes 1000. NaN, infinity, zero and negative rates give
// 0, which also keeps the conversion to an unsigned number in range.
uint32_t usage_refresh_hz(double hz) {
  if (!std::isfinite(hz) || hz <= 0) return 0;
  return uint32_t(std::min(1000.0, std::round(hz)));
}

bool usage_frame_upkeep(const analytics::UsageStorePtr& s, UsageUpkeepState& st, const UsageUpkeepInput& in) {
  if (!s->counting.load()) {
    // Zero marks the viewing clock as stopped, so time spent with counting off is not added once
    // it is turned on again.
    st.last_view_tick = 0;
    return false;
  }
  const uint64_t now = in.now_ms;
  // Times since an earlier moment, negative when the clock was set back: then nothing is
  // due until the clock passes that moment again, rather than an age of ages being counted.
  const auto since = [now](uint64_t t) { return int64_t(now) - int64_t(t); };
  if (since(st.last_second_tick) < 1000) return false;
  st.last_second_tick = now;
  if (st.last_view_tick == 0) st.last_view_tick = now;
  if (since(st.last_view_tick) >= 30'000) {
    // Usually 1. After a gap of 75 seconds it is 2, and the remaining 15 seconds are not carried
    // over, since the clock restarts at now.
    const uint32_t units = uint32_t(since(st.last_view_tick) / 30'000);
    st.last_view_tick = now;
    for (const UsageViewed& v : in.instruments) {
      const std::string_view venue = usage_view_venue(v.venue);
      if (units == 0 || venue.empty() || !s->counting.load() || !analytics::usage_symbol_is_safe(v.name)) continue;
      std::lock_guard g(s->lock);
      auto& views = s->counters.views;
      auto key = std::pair{std::string(venue), v.name};
      auto it = views.find(key);
      // A pair already in the table goes on growing when the table is full; only new pairs are
      // turned away, which bounds its size.
      if (it != views.end())
        it->second += units;
      else if (views.size() < analytics::kUsageMaxKeys)
        views.emplace(std::move(key), units);
    }
    const std::string_view backend = usage_backend_name(in.renderer);
    const uint32_t hz = usage_refresh_hz(in.refresh_hz);
    std::lock_guard g(s->lock);
    s->gpu_backend = std::string(backend);
    s->refresh_hz = hz;
  }
  if (s->counting.load()) {
    // Does not wait for the lock: if another thread holds it, the flush check is simply left to a
    // later second.
    std::unique_lock g(s->lock, std::try_to_lock);
    if (g.owns_lock()) {
      const uint64_t last = s->last_flush_ms;
      g.unlock();
      // Due after 600,000 ms, or ten minutes. The exchange comes second, so the flag is set only
      // when a flush is due, and just one caller can win it.
      if (since(last) >= 600'000 && !s->flush_running.exchange(true)) {
        try {
          std::thread([s] {
            platform::set_current_thread_name("qx-analytics-flush");
            analytics::usage_flush_thread_body(s);
          }).detach();
        } catch (const std::system_error&) {
          // No thread will run to finish the flush, so the flag is cleared here; left set, it
          // would block every later one.
          s->flush_running.store(false);
        }
      }
    }
  }
  std::string endpoint;
  {
    std::lock_guard g(s->lock);
    endpoint = s->consent.endpoint;
  }
  // Automatic uploads are at least 900,000 ms, or fifteen minutes, apart. The time is noted before
  // the upload begins, so a failed one also waits that long.
  if (!endpoint.empty() && s->pending_count.load() > 0 && !in.job_running && since(st.last_auto_send) >= 900'000) {
    st.last_auto_send = now;
    return true;
  }
  return false;
}

// The cheap gate is tested first, so the lock is taken only when the question may be shown. A
// record with notice version 0 is asked again even if it holds a choice.
bool usage_notice_due(analytics::UsageStore& s, const UsageNoticeGate& g) {
  if (!(g.option || g.start_gate) || g.answered || !g.first_run_cleared) return false;
  std::lock_guard l(s.lock);
  return s.consent.consent == analytics::Consent::Unset || s.consent.notice_version == 0;
}

// A failed save is reported before the answer is looked at, because counting is then off for a yes
// as well as a no.
std::string usage_notice_toast(bool yes, const std::expected<void, analytics::UsageIoError>& saved) {
  if (!saved) return "Could not save your choice (" + saved.error().text + "); usage data stays off.";
  return yes ? "Thank you. Usage data is on. You can change it any time under Usage data." : "Usage data stays off.";
}

}  // namespace qx::app
