// The raw archive: raw/<source>/<64 hex digits of the SHA-256>.<kind> under the lake root,
// one file per distinct payload. A payload is written to "<hex>-<pid>-<ns>.partial"
// (created exclusively), flushed to disk, then hard-linked to its final name; a crash
// leaves at most a .partial file, never a partial file under the final name. Two writers
// of the same payload end with one file: the second link fails and its bytes are
// compared with the file already there.
#include "macro/quotes/chain_record.hpp"
#include "core/helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "macro/core/numbers.hpp"
#include "macro/quotes/chain_series.hpp"
#include "net/digest.hpp"

namespace qx::macro {

namespace {

std::string sys_error(int e) {
  return std::strerror(e);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Absent, NaN and infinite figures are left out, so the list can be shorter than the eight names
// or empty; an empty list makes the recording end early.
std::vector<OptionSeriesValue> option_series_values(const ChainAnalysis& a) {
  std::vector<OptionSeriesValue> out;
  const auto add = [&](std::string name, std::optional<double> v, std::string_view unit) {
    if (v && std::isfinite(*v)) out.push_back({std::move(name), *v, unit});
  };
  const auto iv30 = atm_iv_at_days(a.expiries, 30);
  for (int days : {30, 60, 90})
    add("ATM_IV_" + std::to_string(days) + "D", days == 30 ? iv30 : atm_iv_at_days(a.expiries, days), "percent");
  add("SKEW25_30D", skew25_at_days30(a.expiries), "pp");
  // An iv30 of 20 gives about 5.73; without iv30 the move is left out as well.
  add("SIGMA_MOVE_30D", iv30 ? std::optional<double>(*iv30 * 0.2865929580676452) : std::nullopt, "percent");
  add("PCR_VOLUME", a.put_call_volume_ratio, "fraction");
  add("PCR_OI", a.put_call_oi_ratio, "fraction");
  add("SPOT", a.spot, "usd");
  return out;
}

std::string option_series_native_id(std::string_view symbol) {
  std::string s(symbol);
  for (char& c : s)
    if (c == '/') c = '_';
  return s;
}

std::string option_series_name(std::string_view symbol, std::string_view series) {
  return std::string(symbol) + " option " + std::string(series);
}

// For /ES and SPOT this gives _ES|lin|I|SPOT|schwab|chain: the key takes the native id, while
// option_series_name keeps the slash.
std::string option_series_key(std::string_view symbol, std::string_view series) {
  return option_series_native_id(symbol) + "|lin|I|" + std::string(series) + "|schwab|chain";
}

std::string option_series_batch_url(std::string_view api_base, std::string_view symbol) {
  return std::string(api_base) + "/marketdata/v1/chains?symbol=" + std::string(symbol);
}

std::string option_series_note(const OptionChain& chain, const ChainAnalysis& a, bool archived) {
  return core::count_text(chain.contracts.size(), "line") + " " +
         core::count_text(a.expiries.size(), "expiry", "expiries") + "; rate " + format_shortest(a.rate_used) + " % (" +
         a.rate_source + "); " + (archived ? "raw archived" : "raw not archived (policy)");
}

std::string raw_payload_checksum(std::string_view body) {
  return "sha256:" + net::sha256_hex(body);
}

std::string_view raw_payload_kind(std::string_view body, std::string_view content_type) {
  // The bytes decide before the content type, so a JSON object sent as text/plain is still "json".
  // These four bytes are the signature of a ZIP local file header.
  if (body.size() >= 4 && body[0] == 'P' && body[1] == 'K' && body[2] == '\x03' && body[3] == '\x04') return "zip";
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (body[first] == '[' || body[first] == '{')) return "json";
  const std::string ct = lower(content_type);
  if (ct.find("json") != std::string::npos) return "json";
  if (ct.find("zip") != std::string::npos) return "zip";
  if (ct.find("csv") != std::string::npos || ct.rfind("text/", 0) == 0) return "csv";
  return body.find(',') != std::string_view::npos ? "csv" : "bin";
}

// The caller must pass the digest that belongs to body, as it is not recomputed here. Each return
// after the open unlinks the temporary file first.
std::expected<void, std::string> raw_archive_write(const std::string& folder, std::string_view hex,
                                                   std::string_view kind, std::string_view body, int64_t now_ns) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string final_path = folder + "/" + std::string(hex) + "." + std::string(kind);
  // Lies in the target folder because a hard link cannot cross file systems. The process id and
  // the time keep writers apart, and O_EXCL makes a clash fail instead of overwriting.
  const std::string tmp = folder + "/" + std::string(hex) + "-" + std::to_string(::getpid()) + "-" +
                          std::to_string(now_ns < 0 ? 0 : now_ns) + ".partial";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(sys_error(errno));
  size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    // A signal that arrives before any byte was written is no failure; the same range is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written counts as an error, or the loop could spin for ever.
    if (n <= 0) {
      // Kept first, as close and unlink may overwrite errno.
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(n == 0 ? std::string("write wrote zero bytes") : sys_error(e));
    }
    done += static_cast<size_t>(n);
  }
  // Has to come before the link, so that the final name cannot appear ahead of its data.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(sys_error(e));
  }
  // close can report a late write error; the descriptor is not closed a second time afterwards.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(sys_error(e));
  }
  std::expected<void, std::string> result;
  // link fails with EEXIST where rename would replace the file silently, which makes the
  // comparison below possible.
  if (::link(tmp.c_str(), final_path.c_str()) != 0) {
    const int e = errno;
    // An existing file is the normal case for a payload seen before, and a success when its bytes
    // match.
    if (e != EEXIST) {
      result = std::unexpected(sys_error(e));
    } else {
      std::ifstream in(final_path, std::ios::binary);
      if (!in) {
        result = std::unexpected(sys_error(errno));
      } else {
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str() != body) result = std::unexpected(std::string("existing raw payload does not match checksum"));
      }
    }
  }
  ::unlink(tmp.c_str());  // a failure to delete is ignored
  // A default-built expected means success. After a good link the data stays reachable by its
  // final name although the temporary one is gone.
  return result;
}

std::expected<bool, std::string> raw_archive_chain_payload(RawArchiveState& st, const OptionChain& chain) {
  const auto it = st.last_archived_ms.find(chain.symbol);
  // Measured between retrieval times, not by the clock below: with the default interval, 3,599,999
  // ms after the last archive is too soon and 3,600,000 ms is due. A symbol without an entry is
  // due at once.
  if (it != st.last_archived_ms.end() && chain.retrieved_at_ms - it->second < st.min_interval_ms) return false;
  const std::string hex = net::sha256_hex(chain.raw_body);
  const int64_t now_ns =
      st.clock_ns
          ? st.clock_ns()
          : std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  const std::string folder = (std::filesystem::path(st.lake_root) / "raw" / kOptionSeriesSource).string();
  auto w = raw_archive_write(folder, hex, raw_payload_kind(chain.raw_body, "application/json"), chain.raw_body, now_ns);
  if (!w) return std::unexpected(w.error());
  // Set only after a successful write, so a failed one is tried again with the symbol's next
  // chain.
  st.last_archived_ms[chain.symbol] = chain.retrieved_at_ms;
  return true;
}

std::expected<ChainLakeOutcome, std::string> quotes_record_option_series(RawArchiveState& state,
                                                                         std::string_view api_base,
                                                                         const OptionChain& chain,
                                                                         const ChainAnalysis& analysis,
                                                                         const OptionSeriesAppend& append) {
  OptionSeriesBatch b;
  b.values = option_series_values(analysis);
  // Leaves before the archive, so a chain without figures neither writes its payload nor starts
  // the interval.
  if (b.values.empty()) return ChainLakeOutcome{};
  b.checksum = raw_payload_checksum(chain.raw_body);
  // A result of false is not an error: the symbol was archived too recently, and the batch still
  // goes to the lake writer with its checksum.
  auto archived = raw_archive_chain_payload(state, chain);
  if (!archived) return std::unexpected(archived.error());
  b.url = option_series_batch_url(api_base, chain.symbol);
  b.retrieved_at_ns = chain.retrieved_at_ms * 1'000'000;
  b.symbol = chain.symbol;
  b.native_id = option_series_native_id(chain.symbol);
  b.note = option_series_note(chain, analysis, *archived);
  // Calling an empty std::function would throw, so it becomes an error text.
  if (!append) return std::unexpected(std::string("no lake writer"));
  auto rows = append(b);
  if (!rows) return std::unexpected(rows.error());
  return ChainLakeOutcome{*rows, b.values.size(), *archived};
}

std::function<std::expected<ChainLakeOutcome, std::string>(const OptionChain&, const ChainAnalysis&)>
chain_recorder_new(std::string lake_root, std::string api_base, OptionSeriesAppend append) {
  // Shared by every copy of the returned function, so the hourly limit holds across them. The
  // state has no lock, so calls must not overlap.
  auto state = std::make_shared<RawArchiveState>();
  state->lake_root = std::move(lake_root);
  return [state, api_base = std::move(api_base), append = std::move(append)](const OptionChain& c,
                                                                             const ChainAnalysis& a) {
    return quotes_record_option_series(*state, api_base, c, a, append);
  };
}

}  // namespace qx::macro
