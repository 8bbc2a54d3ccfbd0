/*
 * Gathers usage counts in memory and cuts them into JSON batch files. The note functions add to
 * the counters under the store lock; a flush copies them into events, resets them, checks the
 * text, writes it to pending and prunes old files. If the consent save, the check or the write
 * fails, the counts are merged into whatever was counted meanwhile. Opening a store reads the
 * consent, takes in the crash tally and, with counting on, flushes once right away. File writes
 * happen outside the store lock, so threads that count do not wait for them.
 */
#include "analytics/store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "analytics/check.hpp"
#include "core/json.hpp"
#include "shell/file_write.hpp"

namespace qx::analytics {
namespace {

namespace fs = std::filesystem;

const double kLnStep = std::log(1.12);

void note_sample(UsageStore& s, UsageHistogram UsageCounters::*which, double ms) {
  if (!s.counting.load(std::memory_order_relaxed)) return;
  if (!std::isfinite(ms) || ms < 0) return;
  const size_t b = usage_bucket(ms);
  std::lock_guard g(s.lock);
  UsageHistogram& h = s.counters.*which;
  ++h.buckets[b];
  ++h.samples;
  if (ms > h.max) h.max = ms;
}

double bucket_edge(size_t i) {
  return 0.01 * std::pow(1.12, double(i));
}

double clamp_ms(double v) {
  return std::clamp(v, 0.0, 3'600'000.0);
}

template <class T>
void add_capped(T& into, uint64_t v, uint64_t cap) {
  // A 64-bit sum that wraps comes out smaller than the old value, so the two tests together catch
  // every overflow. With a cap of 4294967295, adding 10 to 4294967290 gives 4294967295.
  const uint64_t sum = uint64_t(into) + v;
  into = T(sum < uint64_t(into) || sum > cap ? cap : sum);
}

// Counts of a batch that could not be written go back, up to each type's maximum and
// the key limits; the perf figures are lost.
void merge_back(UsageCounters& c, const UsageBatch& b) {
  // Other threads may have counted since the cut, so values are added to existing entries instead
  // of replacing them. A feature or view missing from a map that already holds 400 keys is
  // dropped.
  for (const UsageEvent& e : b.events) {
    switch (e.kind) {
      case UsageEventKind::Session:
        add_capped(c.sessions, e.count, UINT32_MAX);
        break;
      case UsageEventKind::Feature:
        if (auto it = c.features.find(e.id); it != c.features.end())
          add_capped(it->second, e.count, UINT64_MAX);
        else if (c.features.size() < kUsageMaxKeys)
          c.features.emplace(e.id, e.count);
        break;
      case UsageEventKind::View:
        if (auto it = c.views.find({e.venue, e.symbol}); it != c.views.end())
          add_capped(it->second, e.units, UINT64_MAX);
        else if (c.views.size() < kUsageMaxKeys)
          c.views.emplace(std::pair{e.venue, e.symbol}, e.units);
        break;
      case UsageEventKind::Crash:
        add_capped(c.crashes[e.type], e.count, UINT32_MAX);
        break;
      case UsageEventKind::Perf:
        break;
    }
  }
}

std::string batch_file_name(uint64_t ms, const std::string& batch_id) {
  char buf[32];
  // Zero padding to 13 digits makes byte order match time order, which pruning relies on to find
  // the oldest file. The buffer fits the longest case: 20 digits, the dash and the ending zero.
  std::snprintf(buf, sizeof buf, "%013llu-", static_cast<unsigned long long>(ms));
  return buf + batch_id + ".json";
}

// After a batch is written: the oldest go while more than the file cap remain, or while
// the folder is over its size cap and more than one file remains. Only a batch that was
// written makes room: a failed write loses no batch still waiting to be sent.
void prune_pending(const std::string& pending) {
  std::vector<std::string> files = usage_list_batch_files(pending);
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  for (const auto& f : files) {
    std::error_code ec;
    const uint64_t n = fs::file_size(f, ec);
    sizes.push_back(ec ? 0 : n);
    total += sizes.back();
  }
  // The list is sorted oldest first. With 102 small files the first two go; with three files of 1
  // MiB the first goes, and the remaining 2 MiB is no longer over the cap. A single file stays
  // whatever its size.
  for (size_t first = 0;
       files.size() - first > kUsagePendingMaxFiles || (total > kUsagePendingMaxBytes && files.size() - first > 1);
       ++first) {
    std::error_code ec;
    fs::remove(files[first], ec);
    total -= std::min(total, sizes[first]);
  }
}

}  // namespace

uint64_t usage_now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : uint64_t(ms);
}

size_t usage_bucket(double ms) {
  if (ms <= 0.01) return 0;
  // Buckets grow by 12 percent each. For 16 ms the logarithm ratio is about 65.1, so the floor
  // plus 1 gives bucket 66, whose upper edge is about 17.7 ms. The limit is compared as a double
  // before the conversion, so a huge sample lands in the last bucket.
  const double i = std::floor(std::log(ms / 0.01) / kLnStep) + 1;
  return i >= double(kUsageBuckets - 1) ? kUsageBuckets - 1 : size_t(i);
}

double usage_quantile(const UsageHistogram& h, double q) {
  // The rank is the wanted sample's position in sorted order: q = 0.5 of 5 samples gives 3. It is
  // at least 1, so empty leading buckets are passed over. An empty histogram never reaches it and
  // returns max, which is 0.
  uint64_t rank = uint64_t(std::ceil(q * double(h.samples)));
  if (rank < 1) rank = 1;
  uint64_t total = 0;
  for (size_t i = 0; i < kUsageBuckets; ++i) {
    total += h.buckets[i];
    if (total >= rank) return std::min(bucket_edge(i), h.max);
  }
  return h.max;
}

void usage_note_feature(UsageStore& s, std::string_view id) {
  if (!s.counting.load(std::memory_order_relaxed) || !usage_name_is_safe(id)) return;
  std::lock_guard g(s.lock);
  // Until known_names is set, any id of the right shape passes; afterwards only listed ids do.
  // Once 400 ids are held, those go on counting and a new one is ignored.
  if (s.known_names && !s.known_names->contains(id)) return;
  auto it = s.counters.features.find(std::string(id));
  if (it != s.counters.features.end())
    add_capped(it->second, 1, UINT64_MAX);
  else if (s.counters.features.size() < kUsageMaxKeys)
    s.counters.features.emplace(std::string(id), 1);
}

void usage_note_frame_ms(UsageStore& s, double ms) {
  note_sample(s, &UsageCounters::frame_ms, ms);
}
void usage_note_feed_lag_ms(UsageStore& s, double ms) {
  note_sample(s, &UsageCounters::feed_lag_ms, ms);
}

// Only copies, despite its name: the counters stay as they are, so the report can call it too, and
// the flush does its own reset. The caller holds the lock. Large feature and view counts are
// limited on the way out, so 250000000 becomes 100000000.
std::vector<UsageEvent> usage_store_take_events(const UsageStore& s) {
  const UsageCounters& c = s.counters;
  std::vector<UsageEvent> out;
  if (c.sessions > 0) out.push_back(usage_session_event(c.sessions));
  for (const auto& [id, n] : c.features)
    out.push_back(usage_feature_event(id, uint32_t(std::min<uint64_t>(n, 100'000'000))));
  for (const auto& [key, n] : c.views)
    out.push_back(usage_view_event(key.first, key.second, uint32_t(std::min<uint64_t>(n, 100'000'000))));
  // The perf event depends on frames: lag samples alone make no event, and frames without lag
  // samples leave the lag figures at their defaults.
  if (c.frame_ms.samples > 0) {
    UsageEvent p;
    p.kind = UsageEventKind::Perf;
    p.frames = c.frame_ms.samples;
    p.frame_ms_p50 = clamp_ms(usage_quantile(c.frame_ms, 0.5));
    p.frame_ms_p99 = clamp_ms(usage_quantile(c.frame_ms, 0.99));
    p.frame_ms_max = clamp_ms(c.frame_ms.max);
    p.lag_samples = c.feed_lag_ms.samples;
    if (c.feed_lag_ms.samples > 0) {
      p.feed_lag_ms_p50 = clamp_ms(usage_quantile(c.feed_lag_ms, 0.5));
      p.feed_lag_ms_p99 = clamp_ms(usage_quantile(c.feed_lag_ms, 0.99));
    }
    p.gpu_backend = s.gpu_backend;
    p.refresh_hz = s.refresh_hz;
    out.push_back(std::move(p));
  }
  for (const auto& [type, n] : c.crashes) out.push_back(usage_crash_event(type, std::min<uint32_t>(n, 100'000)));
  return out;
}

void usage_store_reset_counts(UsageCounters& c) {
  c = UsageCounters{};
}

void usage_batch_header(const UsageStore& s, UsageBatch& b) {
  b.batch_id = usage_random_hex(16);
  b.install_id = s.consent.install_id;
  b.app_version = s.version;
  b.os = s.os;
  b.arch = s.arch;
  b.created_hour = int64_t(usage_now_ms() / 3'600'000);
}

std::vector<std::string> usage_list_batch_files(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> named;
  std::error_code ec;
  // A folder that is missing or cannot be opened sets ec, so the loop does not run and the result
  // is an empty list.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    named.emplace_back(name, it->path().string());
  }
  std::sort(named.begin(), named.end());
  std::vector<std::string> out;
  out.reserve(named.size());
  for (auto& n : named) out.push_back(std::move(n.second));
  return out;
}

void usage_store_count_files(UsageStore& s) {
  s.pending_count.store(usage_list_batch_files(s.folder + "/pending").size());
  s.sent_count.store(usage_list_batch_files(s.folder + "/sent").size());
}

std::expected<void, UsageIoError> usage_store_save_consent(UsageStore& s) {
  std::lock_guard sg(s.save_lock);
  UsageConsent copy;
  {
    std::lock_guard g(s.lock);
    copy = s.consent;
  }
  return usage_consent_save(copy, s.folder);
}

std::expected<std::optional<std::string>, UsageIoError> usage_store_flush(UsageStore& s) {
  if (!s.counting.load()) return std::nullopt;
  UsageBatch b;
  bool save = false;
  {
    // Copying and resetting under one hold of the lock means no count can arrive between the two
    // and be wiped without being in the batch.
    std::lock_guard g(s.lock);
    b.events = usage_store_take_events(s);
    s.last_flush_ms = usage_now_ms();
    if (b.events.empty()) return std::nullopt;
    if (s.consent.install_id.empty()) {
      s.consent.install_id = usage_random_hex(32);
      save = true;
    }
    usage_batch_header(s, b);
    usage_store_reset_counts(s.counters);
  }
  auto fail = [&](std::string text) -> std::expected<std::optional<std::string>, UsageIoError> {
    {
      std::lock_guard g(s.lock);
      merge_back(s.counters, b);
    }
    usage_store_count_files(s);
    return std::unexpected(UsageIoError{std::move(text)});
  };
  // Taken only after the block above has released the store lock, because save_lock must come
  // first. The short holds of the store lock below nest inside it.
  std::unique_lock sg(s.save_lock);
  if (save) {
    UsageConsent copy;
    {
      std::lock_guard g(s.lock);
      copy = s.consent;
    }
    // A new label is saved before the batch that carries it; if that save fails, no batch is
    // written and the counts go back.
    if (auto r = usage_consent_save(copy, s.folder); !r) {
      sg.unlock();
      return fail(r.error().text);
    }
  }
  const std::string text = core::json_to_string(usage_batch_to_json(b));
  if (auto c = usage_batch_check(text); !c) {
    sg.unlock();
    return fail(c.error().text());
  }
  {
    // A delete between the cut and here took the label away with everything counted
    // under it: this batch belongs to the erased data.
    std::lock_guard g(s.lock);
    if (s.consent.install_id != b.install_id) return std::nullopt;
  }
  const std::string path = s.folder + "/pending/" + batch_file_name(usage_now_ms(), b.batch_id);
  if (auto w = write_file_atomic(path, text); !w) {
    sg.unlock();
    return fail(w.error().text);
  }
  prune_pending(s.folder + "/pending");
  sg.unlock();
  usage_store_count_files(s);
  return path;
}

void usage_flush_thread_body(UsageStorePtr s) {
  (void)usage_store_flush(*s);
  // Cleared whatever the flush returned, so a failed flush does not leave the flag set. The
  // pointer held by value keeps the store alive until here.
  s->flush_running.store(false);
}

UsageStorePtr usage_store_open(const std::string& data_folder, const std::vector<std::string>& command_ids,
                               std::string version) {
  auto s = std::make_shared<UsageStore>();
  s->folder = data_folder + "/analytics";
  s->version = std::move(version);
  s->os = "linux";
  s->arch = "x86_64";
  s->consent = usage_consent_read(s->folder);
  const bool on = usage_counting_on(s->consent);
  usage_process_set(on, s->folder);
  s->counting.store(on);
  s->last_flush_ms = usage_now_ms();
  usage_store_count_files(*s);
  const std::string tally_path = s->folder + "/crashes.tally";
  auto tally = shell::read_text_file(tally_path);
  std::error_code ec;
  // Removed even when counting is off, so old crash lines are not picked up at a later open. With
  // counting on, their counts live in memory until the flush below writes them.
  fs::remove(tally_path, ec);
  if (on) {
    {
      std::lock_guard g(s->lock);
      s->counters.sessions += 1;
      if (tally)
        for (const auto& [kind, n] : usage_crash_tally_counts(*tally))
          add_capped(s->counters.crashes[kind], n, UINT32_MAX);
    }
    (void)usage_store_flush(*s);
  }
  std::set<std::string, std::less<>> known;
  for (const auto& id : command_ids)
    if (usage_name_is_safe(id)) known.insert(id);
  std::lock_guard g(s->lock);
  s->known_names = std::move(known);
  return s;
}

}  // namespace qx::analytics
