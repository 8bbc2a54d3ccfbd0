#pragma once
// What an analysed chain gives the lake: the derived chain-wide series (constant-maturity
// volatility, skew, expected move, put/call ratios, spot), the batch note, and the raw
// reply archived under its SHA-256 checksum at most once an hour per symbol.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "macro/quotes/analysis.hpp"
#include "macro/quotes/board.hpp"
#include "macro/quotes/chain.hpp"

namespace qx::macro {

// The source the program itself records into.
inline constexpr std::string_view kOptionSeriesSource = "schwab_opt";
// Least time between two archived payloads of one symbol.
inline constexpr int64_t kRawArchiveIntervalMs = 3'600'000;

struct OptionSeriesValue {
  std::string name;  // ATM_IV_30D, ..., SPOT
  double value = 0;
  std::string_view unit;  // "percent", "pp", "fraction", "usd"
};

// The derived values in series order, each only when present and finite.
std::vector<OptionSeriesValue> option_series_values(const ChainAnalysis& analysis);
// The chain's symbol with every "/" replaced by "_" (a futures root /ES is _ES).
std::string option_series_native_id(std::string_view symbol);
// "{symbol} option {series}".
std::string option_series_name(std::string_view symbol, std::string_view series);
// "SYMBOL|lin|I|SERIES|schwab|chain".
std::string option_series_key(std::string_view symbol, std::string_view series);
// The period convention of every derived series.
inline constexpr std::string_view kOptionSeriesConvention =
    "snapshot instant = retrieval time; recorded, not reconstructable";
// "<base>/marketdata/v1/chains?symbol=<symbol>", the symbol as it is.
std::string option_series_batch_url(std::string_view api_base, std::string_view symbol);
// "{contracts} lines {expiries} expiries; rate {} % ({source}); raw archived|raw not archived (policy)".
std::string option_series_note(const OptionChain& chain, const ChainAnalysis& analysis, bool archived);
// "sha256:" and the 64 hexadecimal digits of the body's SHA-256.
std::string raw_payload_checksum(std::string_view body);
// json, zip or csv (or bin) by the bytes first, then the content type.
std::string_view raw_payload_kind(std::string_view body, std::string_view content_type);

// The worker's archive record: when each symbol's payload was last archived.
struct RawArchiveState {
  std::string lake_root;
  std::map<std::string, int64_t> last_archived_ms;
  int64_t min_interval_ms = kRawArchiveIntervalMs;
  std::function<int64_t()> clock_ns;  // names the temporary file; the wall clock when empty
};

// Archives the chain's reply under raw/schwab_opt/<hex>.json unless one of the symbol
// was archived less than the interval before; true when archived (or found identical).
// Errors: "existing raw payload does not match checksum" or the system's text.
std::expected<bool, std::string> raw_archive_chain_payload(RawArchiveState& state, const OptionChain& chain);

// Writes a payload under folder/<hex>.<kind> through an exclusive temporary file, flushed
// to disk and hard-linked into place; an existing file of that name must hold the same
// bytes.
std::expected<void, std::string> raw_archive_write(const std::string& folder, std::string_view hex,
                                                   std::string_view kind, std::string_view body, int64_t now_ns);

// One batch of derived series as the lake is to receive it: the writer turns each value
// into its series definition (source, native id, name, unit, frequency I, transform lin,
// revision never, the period convention, dimensions series/"schwab"/"chain") and its row
// (all five instants the retrieval time, publication kind 1, the batch URL cleaned of
// secrets), checks them and appends the batch.
struct OptionSeriesBatch {
  std::string_view source = kOptionSeriesSource;
  std::string_view kind = "snapshot";
  std::string url;
  std::string checksum;
  std::string_view content_type = "application/json";
  int64_t retrieved_at_ns = 0;
  std::string symbol;
  std::string native_id;
  std::vector<OptionSeriesValue> values;
  std::string note;
};

// Appends a batch to the lake: the rows written, or the lake's error text.
using OptionSeriesAppend = std::function<std::expected<int64_t, std::string>(const OptionSeriesBatch&)>;

// Records one analysed chain: derives the values, archives the reply when due, and hands
// the batch to the lake writer. A failed archive ends the call before anything is
// appended.
std::expected<ChainLakeOutcome, std::string> quotes_record_option_series(RawArchiveState& state,
                                                                         std::string_view api_base,
                                                                         const OptionChain& chain,
                                                                         const ChainAnalysis& analysis,
                                                                         const OptionSeriesAppend& append);

// The quote worker's recorder for a lake root: its own archive record lives as long as
// the worker that holds it.
std::function<std::expected<ChainLakeOutcome, std::string>(const OptionChain&, const ChainAnalysis&)>
chain_recorder_new(std::string lake_root, std::string api_base, OptionSeriesAppend append);

}  // namespace qx::macro
