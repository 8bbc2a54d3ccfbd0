#pragma once
// The fetch workers: each takes a due source from the scheduler, asks it for its plan,
// sends every request through the address check, the host's budget and the transport,
// lets the source parse the answer, forwards the events and one status per job to the
// store thread and gives the source back with the time of its next run.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fund/channel.hpp"
#include "fund/source.hpp"
#include "spsc/wake.hpp"

namespace qx::fund {

// Who the program says it is in every request. contact is the user's address ("Contact
// address sent to data sources"), or the built-in one when the user gave none.
struct FundClientIdentity {
  std::string product = "Ostrevo";
  std::string contact;
  std::string web;
};

struct HostBudget {
  std::vector<int64_t> forbidden_times;  // 403 answers of the last hour
  double tokens = 2.0;
  int64_t last_refill_ns = 0;
  double rate_per_s = 1.0;
  double burst = 2.0;
  int64_t blocked_until_ns = 0;
  int64_t slow_until_ns = 0;  // half rate until then
  bool stopped = false;       // no further request in this run
};

struct HostBudgetTable {
  std::mutex mutex;
  std::map<std::string, HostBudget> budgets;
  std::map<std::string, std::string> aliases;
};

// The caller holds the table's mutex.
HostBudget& host_budget_get(HostBudgetTable& t, const std::string& host, int64_t now_ns);
std::pair<int64_t, bool> host_budget_blocked_until(HostBudgetTable& t, const std::string& host);

struct FetchJob {
  std::unique_ptr<FundSource> source;
  uint64_t slot = 0;
};

struct FetchDone {
  std::unique_ptr<FundSource> source;
  uint64_t slot = 0;
  int64_t next_at_ns = 0;
  bool switched_off = false;
};

struct FetchStatus {
  std::optional<int64_t> last_success_ns;
  std::optional<std::string> last_error;
  int64_t next_at_ns = 0;
  int64_t blocked_until_ns = 0;
  uint32_t requests = 0;
  uint32_t dropped = 0;
  uint8_t source = 0;
};

struct FetchBatch {
  core::FundBatch batch;
  int64_t received_at_ns = 0;
};
using FetchReport = std::variant<FetchBatch, FetchStatus>;

// What every worker shares.
struct FetchShared {
  std::shared_ptr<std::mutex> job_mutex;
  std::shared_ptr<Receiver<FetchJob>> jobs;
  std::shared_ptr<HostBudgetTable> budgets;
  std::filesystem::path cache_folder;
  std::shared_ptr<FetchTransport> transport;
  std::shared_ptr<FundClock> clock;
  std::shared_ptr<spsc::WakeSignal> store_wake;
  std::shared_ptr<StopFlag> stop;
  FundClientIdentity identity;
};

// Runs one job of a source and returns what goes back to the scheduler; the events and
// the status go out through reports.
FetchDone fund_fetch_job(FetchShared& sh, Sender<FetchReport>& reports, FetchJob job);

// The thread body: jobs until the job channel closes.
void fund_fetch_worker(FetchShared sh, Sender<FetchDone> done, Sender<FetchReport> reports);

// "<cache>/<folder>/<16 hex digits>.<kind>".
std::filesystem::path fund_cache_file_path(const std::filesystem::path& cache, std::string_view folder, uint64_t key,
                                           std::string_view kind);

// Deletes files more than 7 days old in the subfolders of the cache folder.
void fund_cache_clean(const std::filesystem::path& cache, int64_t now_ns);

// A validator file: the address, ETag, Last-Modified, arrival time and status; none
// unless it has five lines with a number in the fourth and a status in the fifth.
struct CacheMeta {
  std::string url;
  std::string etag;
  std::string last_modified;
  int64_t received_ns = 0;
  uint16_t status = 0;
};
std::optional<CacheMeta> parse_cache_meta(std::string_view text);

// The header value that names the program.
std::string fund_user_agent(const FundClientIdentity& id);
inline constexpr std::string_view kFundAccept =
    "application/json, application/atom+xml, application/rss+xml, text/calendar, text/csv, */*";

}  // namespace qx::fund
