/*
 * Carries out the changes and jobs behind the usage windows on a store that several threads share.
 * save_lock guards the writing of the consent file and lock guards the fields in memory; where
 * both are needed save_lock is taken first, an order that new code must keep to avoid a deadlock.
 * The view, delete and upload jobs each build one text, which usage_start_job puts into a
 * UsageReply and usage_reply_take hands to the window. The network calls come after this code has
 * released both locks.
 */
#include "app/usage/usage_actions.hpp"
#include "core/helpers.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include "analytics/report.hpp"
#include "analytics/upload.hpp"
#include "core/helpers.hpp"
#include "core/utf8.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
using analytics::Consent;
using analytics::UsageStore;

// Deletes the files of a folder, then the folder; the number of files deleted.
uint64_t delete_folder_files(const std::string& folder) {
  // Errors go into error codes, not exceptions. A folder that does not exist sets ec at once, so
  // the loop is skipped and the count stays 0.
  uint64_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm;
    // Counts a file only if it was really removed. A separate error code keeps one stubborn file
    // from ending the loop.
    if (fs::remove(it->path(), rm) && !rm) ++n;
  }
  // Removes the folder only if it is now empty; if something could not be deleted, this call fails
  // and the folder stays.
  fs::remove(folder, ec);
  return n;
}

// Without white space at either end, the Unicode kinds too (a pasted no-break space).
std::string trim(const std::string& t) {
  return std::string(core::trim_unicode_white(t));
}

}  // namespace

// Takes the answer without waiting for the job: while it is still running, the slot stays filled
// and nothing is returned.
std::optional<std::string> usage_reply_take(UsageReplyPtr& slot) {
  if (!slot) return std::nullopt;
  std::optional<std::string> text;
  bool ended;
  {
    std::lock_guard g(slot->mu);
    text = std::move(slot->text);
    ended = slot->ended;
  }
  // The slot is emptied after the lock's scope has ended, because this may be the last reference
  // and would destroy the mutex along with the reply.
  if (ended) slot.reset();
  return text;
}

std::expected<void, analytics::UsageIoError> usage_set_consent(UsageStore& s, bool on) {
  // Both locks are held to the end, so the record, the file, the counters and the counting flag
  // change as one step for others who take them.
  std::lock_guard sg(s.save_lock);
  std::lock_guard g(s.lock);
  s.consent.consent = on ? Consent::On : Consent::Off;
  s.consent.notice_version = 1;
  s.consent.decided_ms = int64_t(analytics::usage_now_ms());
  if (on) {
    // An existing label is kept when the user says yes again; a new one is made only if there is
    // none, as after a delete while counting was off.
    if (s.consent.install_id.empty()) s.consent.install_id = analytics::usage_random_hex(32);
    // The app is already running when the user says yes, so this start is counted here.
    s.counters.sessions += 1;
  } else {
    analytics::usage_store_reset_counts(s.counters);
  }
  // Memory keeps the new choice even when the file cannot; counting waits for a save
  // that succeeds.
  auto saved = analytics::usage_consent_save(s.consent, s.folder);
  // Counting needs both a yes and a successful save. With a yes and a failed save it is false, and
  // the session just added is cleared again by the reset below.
  const bool counting = on && saved.has_value();
  if (!counting) analytics::usage_store_reset_counts(s.counters);
  s.counting.store(counting);
  analytics::usage_process_set(counting, s.folder);
  return saved;
}

std::string usage_save_endpoint(UsageStore& s, const std::string& typed) {
  const std::string text = trim(typed);
  // Empty text skips the check because it is a valid request to clear the address. Any other text
  // must pass before the store is touched.
  if (!text.empty())
    if (auto c = analytics::usage_endpoint_check(text); !c) return "Not saved: " + c.error().text() + ".";
  // Every trailing slash is dropped, so an address typed with two at its end is stored with none.
  std::string endpoint = text;
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  std::lock_guard sg(s.save_lock);
  std::lock_guard g(s.lock);
  // Memory takes the new address even when the file cannot: the user asked for it,
  // and the next save that succeeds writes it.
  s.consent.endpoint = endpoint;
  if (auto r = analytics::usage_consent_save(s.consent, s.folder); !r)
    return "Not saved: server address: could not save: " + r.error().text + ".";
  return text.empty() ? "Server address cleared: nothing is sent." : "Server address saved.";
}

// Copies the record's fields under one lock, so they belong together. The counts and the flag are
// atomics read afterwards and may be a moment newer.
UsageWindowSnapshot usage_window_snapshot(UsageStore& s) {
  UsageWindowSnapshot w;
  {
    std::lock_guard g(s.lock);
    w.endpoint = s.consent.endpoint;
    w.install_id = s.consent.install_id;
    w.last_send = s.last_send;
    w.consent = s.consent.consent;
  }
  w.pending = s.pending_count.load();
  w.sent = s.sent_count.load();
  w.counting = s.counting.load();
  return w;
}

std::string usage_view_job(UsageStore& s) {
  return analytics::usage_report_text(s);
}

std::string usage_delete_job(UsageStore& s) {
  // The save lock keeps a flush from writing a batch under the label being erased.
  std::unique_lock sg(s.save_lock);
  // The two folders and the crash tally are added up, so 3 pending files, 2 sent ones and the
  // tally give 6.
  uint64_t deleted = delete_folder_files(s.folder + "/pending") + delete_folder_files(s.folder + "/sent");
  std::error_code ec;
  if (fs::remove(s.folder + "/crashes.tally", ec) && !ec) ++deleted;
  std::string old_label;
  std::expected<void, analytics::UsageIoError> saved;
  {
    std::lock_guard g(s.lock);
    analytics::usage_store_reset_counts(s.counters);
    // The old label is kept in a local, since the server needs it to know which copy to erase. A
    // new label is made only while counting is on; otherwise it stays empty until the next yes.
    old_label = std::exchange(s.consent.install_id, std::string());
    if (s.counting.load()) s.consent.install_id = analytics::usage_random_hex(32);
    s.last_send.reset();
    saved = analytics::usage_consent_save(s.consent, s.folder);
  }
  // Released before the request to the server, so a slow network does not hold up a consent change
  // or a flush.
  sg.unlock();
  analytics::usage_store_count_files(s);
  if (!saved) return "Could not delete: " + saved.error().text;
  std::string reply = "Deleted " + core::count_text(deleted, "stored file", "stored file(s)") +
                      " and everything counted so far. Usage data stays " + (s.counting.load() ? "on" : "off") + ".";
  std::string endpoint;
  {
    std::lock_guard g(s.lock);
    endpoint = s.consent.endpoint;
  }
  // Without an old label or an address there is nothing to ask a server, and the local result is
  // the whole answer.
  if (old_label.empty() || endpoint.empty()) return reply;
  auto address = analytics::usage_endpoint_check(endpoint);
  // A bad address and a failed request end in the same error type, so one sentence below reports
  // both.
  std::expected<void, analytics::UsageSendError> erased =
      address ? analytics::usage_erase_request(*address, old_label) : std::unexpected(address.error());
  if (erased) return reply + " The server was asked to erase its copy.";
  return reply + " The server could not be asked (" + erased.error().text() +
         "); its copy stays until you contact us with your install label.";
}

// Sends the waiting batches and words the result twice: reply for the status line, result for
// last_send, which the window shows later as the last upload. With 2 sent and 1 kept, result
// begins "sent 2, kept 1: ".
std::string usage_upload_job(UsageStore& s) {
  if (!s.counting.load()) return "Nothing sent: usage data is off.";
  std::string endpoint;
  {
    std::lock_guard g(s.lock);
    endpoint = s.consent.endpoint;
  }
  std::string result, reply;
  if (auto address = analytics::usage_endpoint_check(endpoint); !address) {
    result = address.error().text();
    reply = "Nothing sent: " + result + ".";
  } else {
    const auto sum = analytics::usage_upload_pending(s, *address);
    analytics::usage_store_count_files(s);
    if (!sum.message) {
      // The texts keep their "batch(es)"; only a count of one reads in the singular.
      result = "sent " + core::count_text(sum.sent, "batch", "batch(es)");
      reply = "Sent " + core::count_text(sum.sent, "batch", "batch(es)") + ".";
    } else {
      result = "sent " + std::to_string(sum.sent) + ", kept " + std::to_string(sum.kept) + ": " + *sum.message;
      reply = "Sent " + std::to_string(sum.sent) + ", " + std::to_string(sum.kept) + " kept for later: " + *sum.message;
    }
  }
  // Locked only now, after the upload, so the window can go on reading the record while the
  // network is busy. A refused address is recorded as the last result too.
  std::lock_guard g(s.lock);
  s.last_send = result;
  return reply;
}

std::optional<UsageReplyPtr> usage_start_job(const analytics::UsageStorePtr& s, UsageJob job) {
  auto reply = std::make_shared<UsageReply>();
  // Indexed by the number of the UsageJob value, so the names must stay in the enum's order: view,
  // remove, upload.
  static constexpr const char* kNames[] = {"qx-analytics-view", "qx-analytics-delete", "qx-analytics-upload"};
  try {
    // The thread is detached, so it owns copies of both shared pointers; store and reply stay
    // alive even if the window drops its slot.
    std::thread([s, reply, job] {
      platform::set_current_thread_name(kNames[size_t(job)]);
      std::string text = job == UsageJob::view     ? usage_view_job(*s)
                         : job == UsageJob::remove ? usage_delete_job(*s)
                                                   : usage_upload_job(*s);
      // The lock is taken after the job's work, so the window waits at most for these two
      // assignments. Text and ended are set together, so a taker never sees one without the other.
      std::lock_guard g(reply->mu);
      reply->text = std::move(text);
      reply->ended = true;
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return reply;
}

}  // namespace qx::app
