/*
 * Runs cloud sync as a small state machine stepped once per frame. A step first collects the reply
 * of a finished job, then decides whether a new one is due, and start_sync hands the job its own
 * copies of everything it needs. The thread and the UI share only a JobSlot, and in_flight keeps a
 * second job from starting before the first is joined. Successes and failures both set the next
 * due time, from the interval or from a growing retry delay.
 */
#include "app/cloud/worker.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "app/cloud/detail/files.hpp"
#include "app/cloud/reply.hpp"
#include "core/helpers.hpp"
#include "platform/thread.hpp"
#include "shell/file_write.hpp"
#include "sync/backend.hpp"

namespace qx::app {

// Held by shared_ptr from both sides, so it outlives whichever lets go first. The mutex guards
// reply and closed; closed without a reply means the job threw.
struct JobSlot {
  std::mutex m;
  std::condition_variable cv;
  std::optional<sync::SyncJobResult> reply;
  bool closed = false;  // the thread ended (with or without a reply)
};

namespace {

constexpr int64_t kSecond = 1'000'000'000;

bool is_on(const core::JsonValue& v) {
  return v.is_bool() && v.b;
}

void fail(CloudSyncState& st, CloudSyncHost& host, std::string text, int64_t now_ns, int64_t auto_minutes, bool toast) {
  // Read before last_error is overwritten: only the first failure in a row raises a toast, and
  // later ones just update the text and the delay.
  const bool first = !st.last_error;
  st.last_error = text;
  ++st.failures;
  if (toast && first) host.push_toast("Cloud sync problem: " + text);
  st.next_due_ns = now_ns + sync_retry_delay_s(st.failures, auto_minutes) * kSecond;
}

void join_finished(CloudSyncState& st) {
  // The thread closes the slot as its last step, so this join is short. It must come before the
  // next job, since assigning to a std::thread that is still joinable terminates the program.
  if (st.job_thread.joinable()) st.job_thread.join();
  st.in_flight.reset();
}

void start_sync(CloudSyncState& st, CloudSyncHost& host, const CloudSyncSettings& s, int64_t now_ns) {
  st.sync_now = false;
  const int64_t auto_minutes = read_auto_minutes(s.auto_minutes);
  std::vector<sync::WatchlistSnapshot> lists = host.watchlist_snapshots();
  const std::string data = host.data_folder();
  // Rewriting unchanged settings would make this computer's copy look newer on every run.
  const std::string settings = host.settings_json();
  if (detail::read_text_file(data + "/settings.json") != settings)
    (void)shell::write_file_atomic(data + "/settings.json", settings);
  sync::SyncTarget target{s.backend, s.folder, s.server_url, std::nullopt};
  // Built without the token first, so bad settings are reported here without starting a thread.
  auto backend = sync::sync_backend_from_settings(target);
  if (!backend) {
    fail(st, host, sync::sync_error_display(backend.error()), now_ns, auto_minutes, false);
    return;
  }
  auto slot = std::make_shared<JobSlot>();
  sync::SyncJobRequest req{data, std::move(lists), std::move(*backend)};
  const uint64_t now_ms = host.wall_clock_ms();
  // Other backends get an empty function, which the job takes as no token to read.
  auto read_token = target.backend == "server" ? s.read_server_token : nullptr;
  try {
    st.job_thread = std::thread(
        [slot, req = std::move(req), now_ms, target = std::move(target), read_token = std::move(read_token)]() mutable {
          platform::set_current_thread_name("qx-sync");
          std::optional<sync::SyncJobResult> result;
          try {
            std::expected<std::optional<std::string>, std::string> token = std::optional<std::string>();
            if (read_token) token = read_token();
            if (token) {
              // The address was checked above; the token only joins the requests' headers.
              if (*token) {
                target.token = std::move(*token);
                if (auto with_token = sync::sync_backend_from_settings(target)) req.backend = std::move(*with_token);
                target.token.reset();
              }
              result = sync::app_sync_job(std::move(req), now_ms);
            } else {
              // Syncing without the account token would only be refused, or reach a server
              // that does not check who asks.
              result.emplace();
              result->outcome = std::move(token.error());
              result->item_counts = sync::local_item_counts(req.data_folder);
            }
          } catch (...) {
            // Ends the job without a reply; the worker reports the stopped thread.
          }
          // Reply and closed change under one lock, so the worker cannot see a closed slot whose
          // reply is still to come.
          std::lock_guard lock(slot->m);
          slot->reply = std::move(result);
          slot->closed = true;
          slot->cv.notify_all();
        });
  } catch (const std::system_error& e) {
    st.last_error = "could not start the sync thread: " + e.code().message();
    ++st.failures;
    return;
  }
  st.in_flight = std::move(slot);
  // Read in the same UI-thread call as the settings text above, so a different revision at reply
  // time means the settings changed while the job ran.
  st.revision_at_start = host.settings_revision();
}

// Received settings made while the live ones changed would revert those changes: keep the
// received file as a conflict copy, write the live settings back and sync them again.
void keep_live_settings(CloudSyncState& st, CloudSyncHost& host, sync::SyncJobResult& reply) {
  if (!reply.settings_bytes || host.settings_revision() == st.revision_at_start) return;
  const std::string data = host.data_folder();
  auto copy = sync::write_conflict_copy(data, "settings.json", *reply.settings_bytes);
  if (copy) {
    st.conflict_log.push_back(
        "settings.json: changed here during the sync, kept this computer's; the received "
        "settings are saved as " +
        *copy);
    // The log keeps only its newest lines, this one included.
    trim_conflict_log(st.conflict_log);
  }
  (void)shell::write_file_atomic(data + "/settings.json", host.settings_json());
  // Dropped before the caller runs apply_sync_reply, so the host does not get settings older than
  // its own. The sync_now set next lets the same worker step start another run.
  reply.settings_bytes.reset();
  st.sync_now = true;
}

}  // namespace

CloudSyncState::CloudSyncState() = default;
CloudSyncState::~CloudSyncState() {
  // Destroying a joinable std::thread would terminate the program, so closing waits for the
  // running job.
  if (job_thread.joinable()) job_thread.join();
}

// Zero and negative numbers pass through unchanged; the worker takes them as no automatic runs.
int64_t read_auto_minutes(const core::JsonValue& v) {
  if (!v.is_number()) return 5;
  const auto n = core::json_as_i64(v);
  return n ? *n : 5;
}

uint64_t sync_wall_clock_ms(std::chrono::system_clock::time_point t) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : uint64_t(ms);
}

int64_t sync_retry_delay_s(uint32_t failures, int64_t auto_minutes) {
  // The delay doubles from 60 s after the first failure to 960 s after the fifth, then stays at
  // 1800 s; capping the shift at 6 keeps it from overflowing. With an interval of 5 minutes, the
  // first three failures wait 300 s and the fourth 480 s.
  const int64_t backoff = std::min<int64_t>(30ll << std::min<uint32_t>(failures, 6), 1800);
  if (auto_minutes > 0) return std::max(backoff, std::min<int64_t>(auto_minutes > 30 ? 1800 : auto_minutes * 60, 1800));
  return backoff;
}

bool cloud_sync_wait_reply(CloudSyncState& st, std::chrono::milliseconds timeout) {
  if (!st.in_flight) return false;
  std::unique_lock lock(st.in_flight->m);
  // The predicate also covers a job that closed before the wait began. The reply stays in the slot
  // for cloud_sync_worker to take.
  return st.in_flight->cv.wait_for(lock, timeout, [&] { return st.in_flight->closed; });
}

void cloud_sync_worker(CloudSyncState& st, CloudSyncHost& host, int64_t now_ns) {
  const CloudSyncSettings s = host.sync_settings();
  // Turning sync off does not stop a running job: its slot stays, and its reply is taken once sync
  // is on again. Clearing started gives the next start its two-second delay again.
  if (!is_on(s.enabled)) {
    st.started = false;
    st.next_due_ns.reset();
    st.last_error.reset();
    return;
  }
  const int64_t auto_minutes = read_auto_minutes(s.auto_minutes);
  if (!st.started) {
    st.started = true;
    st.next_due_ns = now_ns + 2 * kSecond;
  }
  if (st.in_flight) {
    std::optional<sync::SyncJobResult> reply;
    bool closed = false;
    {
      std::lock_guard lock(st.in_flight->m);
      closed = st.in_flight->closed;
      if (closed) reply = std::move(st.in_flight->reply);
    }
    if (closed) {
      join_finished(st);
      if (!reply) {
        fail(st, host, "the sync thread stopped", now_ns, auto_minutes, true);
      } else if (auto* err = std::get_if<std::string>(&reply->outcome)) {
        fail(st, host, *err, now_ns, auto_minutes, true);
      } else {
        st.last_error.reset();
        st.failures = 0;
        const auto& report = std::get<sync::SyncReport>(reply->outcome);
        append_conflict_log(st.conflict_log, report);
        // Must run before apply_sync_reply, because it removes received settings that would undo
        // changes made during the job.
        keep_live_settings(st, host, *reply);
        host.apply_sync_reply(*reply);
        if (auto toast = sync_summary_toast(report); !toast.empty()) host.push_toast(std::move(toast));
        st.item_counts = reply->item_counts;
        st.last_success = {now_ns, report};
        // The cap keeps the product at 6e18 ns, within int64_t. Below one minute there is no next
        // time, and only sync_now starts a run.
        if (auto_minutes >= 1)
          st.next_due_ns = now_ns + std::min<int64_t>(auto_minutes, 100000000) * 60 * kSecond;
        else
          st.next_due_ns.reset();
      }
    }
  }
  const bool due = st.sync_now || (st.next_due_ns && now_ns >= *st.next_due_ns);
  // While a frame probe is attached no run starts, but sync_now stays set, so the request is
  // carried out later.
  if (!st.in_flight && due && !host.frame_probe_attached()) start_sync(st, host, s, now_ns);
  // Asks for a frame within a second, so that a reply or a due time is noticed without user input.
  if (st.in_flight || st.next_due_ns) host.request_repaint_within(std::chrono::seconds(1));
}

SyncStatus cloud_sync_status(const CloudSyncState& st, bool enabled, int64_t now_ns) {
  if (!enabled) return {SyncStatus::Kind::Off, {}, 0};
  if (st.in_flight) return {SyncStatus::Kind::Syncing, {}, 0};
  if (st.last_error) return {SyncStatus::Kind::Problem, *st.last_error, 0};
  if (!st.last_success) return {SyncStatus::Kind::Waiting, {}, 0};
  const auto& [when, report] = *st.last_success;
  // A run that finished with failed items counts as a success for the schedule but is shown here
  // as a problem, with the first item's text.
  if (!report.failed.empty())
    return {SyncStatus::Kind::Problem,
            core::count_text(report.failed.size(), "item", "item(s)") + " failed: " + report.failed.front().text, 0};
  return {SyncStatus::Kind::Report, sync::sync_report_text(report), (now_ns - when) / kSecond};
}

}  // namespace qx::app
