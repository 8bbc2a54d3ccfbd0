// Fetch workers and host budgets of the fundamentals hub.
//
// Validator files, for a revalidated GET, in <cache>/<slug>/: <key>.body holds the last
// answer's body; <key>.meta five lines, each ended by "\n": the address, the ETag, the
// Last-Modified value, the arrival time in ns and the status. The validators are sent
// only when the kept address is the request's own.
#include "fund/fetch.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/utf8.hpp"
#include "fund/address.hpp"
#include "fund/files.hpp"

namespace qx::fund {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kSecond = core::kNsPerSecond;
constexpr int64_t kMaxWait = 30 * kSecond;

std::string_view first_header(const std::vector<FundHeader>& hs, std::string_view name) {
  for (const auto& h : hs)
    if (ascii_iequals(h.name, name)) return h.value;
  return {};
}

bool contact_usable(std::string_view c) {
  return !c.empty() && c != "contact-not-set" && c.find('@') != std::string_view::npos;
}

std::string strip_lf(std::string_view s) {
  std::string o;
  for (char c : s)
    if (c != '\n') o += c;
  return o;
}

std::optional<int64_t> read_i64(std::string_view t, bool allow_minus) {
  bool neg = false;
  if (!t.empty() && (t.front() == '+' || (allow_minus && t.front() == '-'))) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.size() > 19) return std::nullopt;
  __int128 v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (neg) v = -v;
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Seconds of a Retry-After value: 1..3600, 60 when it does not read as a number.
int64_t retry_after_s(const std::vector<FundHeader>& hs) {
  for (const auto& h : hs) {
    if (!ascii_iequals(h.name, "Retry-After")) continue;
    std::string_view v = core::trim_unicode_white(h.value);  // white space of any kind
    bool neg = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
      neg = v.front() == '-';
      v.remove_prefix(1);
    }
    if (v.empty()) return 60;
    int64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return 60;
      n = n < 1'000'000 ? n * 10 + (c - '0') : n;
    }
    if (neg) n = -n;
    return n < 2 ? 1 : n > 3599 ? 3600 : n;
  }
  return 60;
}

struct RequestOutcome {
  std::optional<FetchError> error;
  bool ends_plan = false;  // a refusal before the exchange
  bool stopped = false;    // the hub is stopping
};

enum class Wait { Go, Stop, Busy, Stopping };

Wait budget_wait(FetchShared& sh, const std::string& host, uint32_t cost_in) {
  const double cost = cost_in == 0 ? 1.0 : static_cast<double>(cost_in);
  const int64_t start = sh.clock->now_ns();
  while (true) {
    int64_t w = 0;
    {
      std::lock_guard lock(sh.budgets->mutex);
      const int64_t t = sh.clock->now_ns();
      HostBudget& b = host_budget_get(*sh.budgets, host, t);
      if (b.stopped) return Wait::Stop;
      if (b.blocked_until_ns > t) {
        w = b.blocked_until_ns - t;
      } else {
        const double rate = t < b.slow_until_ns ? b.rate_per_s / 2 : b.rate_per_s;
        const double elapsed = static_cast<double>(std::max<int64_t>(t - b.last_refill_ns, 0)) / 1e9;
        b.tokens = std::min(b.tokens + elapsed * rate, b.burst);
        b.last_refill_ns = t;
        if (b.tokens >= cost) {
          b.tokens -= cost;
          return Wait::Go;
        }
        const double ns = std::ceil((cost - b.tokens) / rate * 1e9);
        w = std::isnan(ns) ? 0 : ns >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(ns);
      }
    }
    w = std::max<int64_t>(w, 1);
    const int64_t spent = sh.clock->now_ns() - start;
    if (w > kMaxWait || spent + w > kMaxWait) return Wait::Busy;
    if (!sh.clock->sleep_ns(w, *sh.stop)) return Wait::Stopping;
  }
}

RequestOutcome run_request(FetchShared& sh, Sender<FetchReport>& reports, FundSource& src, std::string_view slug,
                           const FundRequest& req, FetchStatus& st) {
  FundResponse resp;
  std::optional<std::string> host;
  if (req.url.starts_with("static:")) {
    resp.status = 200;
    resp.received_ns = sh.clock->now_ns();
  } else {
    if (auto refusal = fund_check_address(req.url)) return {FetchError::blocked(*refusal), true};
    host = url_host(req.url);
    if (!host) return {FetchError::blocked("not a web address"), true};
    switch (budget_wait(sh, *host, req.cost)) {
      case Wait::Go:
        break;
      case Wait::Stop:
        return {FetchError::blocked("stopped by the host"), true};
      case Wait::Busy:
        // Only this request waits for a later run: the plan goes on with the next one,
        // which may well be for another host.
        return {FetchError::network("host is busy, will retry later"), false};
      case Wait::Stopping:
        return {std::nullopt, true, true};
    }
    std::vector<FundHeader> headers;
    headers.push_back({"User-Agent", fund_user_agent(sh.identity)});
    headers.push_back({"Accept", std::string(kFundAccept)});
    for (const auto& h : req.headers) headers.push_back(h);
    const bool revalidate = req.method == 0 && req.use_cache == 1;
    const fs::path meta = fund_cache_file_path(sh.cache_folder, slug, req.cache_key, "meta");
    const fs::path body_file = fund_cache_file_path(sh.cache_folder, slug, req.cache_key, "body");
    if (revalidate) {
      if (const auto text = read_whole(meta)) {
        const auto m = parse_cache_meta(*text);
        if (m) {
          if (!m->etag.empty()) headers.push_back({"If-None-Match", m->etag});
          if (!m->last_modified.empty()) headers.push_back({"If-Modified-Since", m->last_modified});
        }
      }
    }
    auto answer = sh.transport->fetch(req, headers, req.timeout_ms);
    const int64_t t = sh.clock->now_ns();
    if (!answer) return {FetchError::network(answer.error().text)};
    {
      std::lock_guard lock(sh.budgets->mutex);
      HostBudget& b = host_budget_get(*sh.budgets, *host, t);
      if (answer->status == 403) {
        std::erase_if(b.forbidden_times, [&](int64_t x) { return t - x >= 3600 * kSecond; });
        const bool earlier = !b.forbidden_times.empty();
        b.forbidden_times.push_back(t);
        if (earlier)
          b.stopped = true;
        else
          b.blocked_until_ns = t + 600 * kSecond;
      } else if (answer->status == 418) {
        b.stopped = true;
      } else if (answer->status == 429) {
        b.blocked_until_ns = t + retry_after_s(answer->headers) * kSecond;
        b.slow_until_ns = t + 3600 * kSecond;
      }
    }
    resp.headers = std::move(answer->headers);
    resp.received_ns = t;
    if (answer->status == 304) {
      auto kept = read_whole(body_file);
      if (!kept) return {FetchError::http_status(304)};
      resp.status = 200;
      resp.body = std::move(*kept);
      resp.from_cache = 1;
    } else if (answer->status < 200 || answer->status > 299) {
      return {FetchError::http_status(answer->status)};
    } else if (answer->too_large || answer->body.size() > kFundMaxBody) {
      return {FetchError::data("response too large")};
    } else {
      resp.status = answer->status;
      resp.body = std::move(answer->body);
      if (revalidate) {
        const std::string etag(first_header(resp.headers, "ETag"));
        const std::string modified(first_header(resp.headers, "Last-Modified"));
        std::error_code ec;
        fs::create_directories(body_file.parent_path(), ec);
        if (!ec && fund_write_replace(body_file.parent_path(), body_file.filename().string(), resp.body)) {
          const std::string m = strip_lf(req.url) + "\n" + strip_lf(etag) + "\n" + strip_lf(modified) + "\n" +
                                std::to_string(t) + "\n" + std::to_string(resp.status) + "\n";
          (void)fund_write_replace(meta.parent_path(), meta.filename().string(), m);
        }
      }
    }
  }
  core::FundBatch batch;
  auto parsed = src.parse(req, resp, resp.received_ns, batch);
  if (!parsed) return {parsed.error()};
  st.dropped += batch.skipped;
  if (batch.extra_cost != 0 && host) {
    std::lock_guard lock(sh.budgets->mutex);
    host_budget_get(*sh.budgets, *host, resp.received_ns).tokens -= batch.extra_cost;
  }
  if (!batch.events.empty()) {
    (void)reports.send(FetchBatch{std::move(batch), resp.received_ns});
    sh.store_wake->notify();
  }
  st.last_success_ns = resp.received_ns;
  return {};
}

}  // namespace

std::optional<CacheMeta> parse_cache_meta(std::string_view rest) {
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (lines.size() < 5) return std::nullopt;
  const auto received = read_i64(lines[3], true);
  const auto status = read_i64(lines[4], false);
  if (!received || !status || *status < 0 || *status > 65535) return std::nullopt;
  return CacheMeta{std::string(lines[0]), std::string(lines[1]), std::string(lines[2]), *received,
                   static_cast<uint16_t>(*status)};
}

HostBudget& host_budget_get(HostBudgetTable& t, const std::string& host, int64_t now_ns) {
  const auto a = t.aliases.find(host);
  const std::string& key = a != t.aliases.end() ? a->second : host;
  auto it = t.budgets.find(key);
  if (it == t.budgets.end()) {
    HostBudget b;
    b.last_refill_ns = now_ns;
    it = t.budgets.emplace(key, b).first;
  }
  return it->second;
}

std::pair<int64_t, bool> host_budget_blocked_until(HostBudgetTable& t, const std::string& host) {
  const auto a = t.aliases.find(host);
  const std::string& key = a != t.aliases.end() ? a->second : host;
  const auto it = t.budgets.find(key);
  if (it == t.budgets.end()) return {0, false};
  return {it->second.blocked_until_ns, it->second.stopped};
}

std::string fund_user_agent(const FundClientIdentity& id) {
  return "Ostrevo/0.1.0-beta.2 (" + id.product + " " + id.contact + " +" + id.web + ")";
}

fs::path fund_cache_file_path(const fs::path& cache, std::string_view folder, uint64_t key, std::string_view kind) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(key));
  return cache / std::string(folder) / (std::string(hex) + "." + std::string(kind));
}

void fund_cache_clean(const fs::path& cache, int64_t now_ns) {
  std::error_code ec;
  for (fs::directory_iterator d(cache, ec), e; !ec && d != e; d.increment(ec)) {
    std::error_code ec2;
    for (fs::directory_iterator f(d->path(), ec2), fe; !ec2 && f != fe; f.increment(ec2)) {
      struct stat sb {};
      if (::stat(f->path().c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
      if (sb.st_mtim.tv_sec < 0) continue;
      const __int128 m = static_cast<__int128>(sb.st_mtim.tv_sec) * kSecond + sb.st_mtim.tv_nsec;
      if (static_cast<__int128>(now_ns) - m > static_cast<__int128>(604'800) * kSecond) {
        std::error_code ec3;
        fs::remove(f->path(), ec3);
      }
    }
  }
}

FetchDone fund_fetch_job(FetchShared& sh, Sender<FetchReport>& reports, FetchJob job) {
  FetchStatus st;
  int64_t next = 0;
  try {
    FundSource& src = *job.source;
    st.source = src.id();
    const std::string_view slug = fund_source_slug(st.source);
    const int64_t now = sh.clock->now_ns();
    int64_t plan_next = now;
    std::optional<std::string> first_host;
    if (src.needs_contact() && !contact_usable(sh.identity.contact)) {
      st.last_error = "needs a contact address";
      plan_next = now + 30 * kSecond;
    } else {
      FundPlan plan = src.build_requests(now);
      plan_next = plan.next_due_ns;
      if (!plan.requests.empty()) first_host = url_host(plan.requests.front().url);
      for (const FundRequest& req : plan.requests) {
        // Once the hub stops, the rest of the plan is left for the next run of the program.
        if (sh.stop->is_set()) break;
        ++st.requests;
        RequestOutcome out = run_request(sh, reports, src, slug, req, st);
        if (out.stopped) break;
        if (out.error) {
          st.last_error = fetch_error_text(*out.error);
          src.reset();
          if (out.ends_plan) break;
        }
      }
    }
    if (first_host) {
      std::lock_guard lock(sh.budgets->mutex);
      st.blocked_until_ns = host_budget_blocked_until(*sh.budgets, *first_host).first;
    }
    const int64_t t = sh.clock->now_ns();
    next = std::max(plan_next, t + kSecond);
    if (st.last_error) next = std::max(std::min(next, t + 64 * kSecond), t + 8 * kSecond);
    next = std::max(next, st.blocked_until_ns);
    st.next_at_ns = next;
  } catch (...) {
    FetchStatus crash;
    crash.source = st.source;
    crash.last_error = "this source crashed and was switched off";
    crash.next_at_ns = std::numeric_limits<int64_t>::max();
    (void)reports.send(std::move(crash));
    sh.store_wake->notify();
    return FetchDone{std::move(job.source), job.slot, std::numeric_limits<int64_t>::max(), true};
  }
  (void)reports.send(std::move(st));
  sh.store_wake->notify();
  return FetchDone{std::move(job.source), job.slot, next, false};
}

void fund_fetch_worker(FetchShared sh, Sender<FetchDone> done, Sender<FetchReport> reports) {
  while (true) {
    std::optional<FetchJob> job;
    {
      std::lock_guard lock(*sh.job_mutex);
      job = sh.jobs->recv();
    }
    if (!job) return;
    (void)done.send(fund_fetch_job(sh, reports, std::move(*job)));
  }
}

}  // namespace qx::fund
