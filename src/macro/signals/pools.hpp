#pragma once
// pools.cfg: the sizing and cost assumptions behind the macro signals, the scenario pools
// (weighted baskets of funds) and text-only menus of instrument ideas per sector fund.
//
// Format (UTF-8 text, lines split at LF, a CR before the LF dropped, numbered from 1):
//   - "#" starts a comment to the end of the line (no escape); the rest is trimmed of
//     Unicode white space and skipped when empty;
//   - "[settings]", "[pool ID]" and "[menu NAME]" open sections (words after the second
//     are ignored; a second header of one pool is an error, of one menu continues it);
//   - every other line is "key = value" (the key is before the first "=");
//   - settings: equity_usd, risk_per_signal_pct, max_pool_weight_pct,
//     scenario_loss_cap_pct, top_k (truncated toward zero, negative is 0),
//     participation_pct, cost_bp, book_vol_target_pct, borrow_bp_annual, each a finite
//     decimal number;
//   - pool keys: title, members ("TICKER[:WEIGHT] ..." appending, weight above 0,
//     1 when left out), sector, etf, stocks, future, option, note;
//   - menu keys: etf, stocks, future, option.
// The first fault ends the parse with "{source}: {message}". The checksum is 64-bit
// FNV-1a over the text with CR bytes skipped, so LF and CR LF forms agree.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::macro {

struct MenuTexts {
  std::string etf, stocks, future, option;
  friend bool operator==(const MenuTexts&, const MenuTexts&) = default;
};

struct PoolMember {
  std::string ticker;
  double weight = 1;
  friend bool operator==(const PoolMember&, const PoolMember&) = default;
};

struct PoolSpec {
  std::string id;
  std::string title;
  std::vector<PoolMember> members;
  MenuTexts menu;
  std::string note;
  std::optional<std::string> sector;
  friend bool operator==(const PoolSpec&, const PoolSpec&) = default;
};

struct PoolsConfig {
  std::vector<PoolSpec> pools;
  std::string source;
  double equity_usd = 100000;
  double risk_per_signal_pct = 0.5;
  double max_pool_weight_pct = 10;
  double scenario_loss_cap_pct = 2;
  uint64_t top_k = 3;
  double participation_pct = 10;
  double cost_bp = 3;
  double book_vol_target_pct = 10;
  double borrow_bp_annual = 30;
  std::map<std::string, MenuTexts> menus;
  friend bool operator==(const PoolsConfig&, const PoolsConfig&) = default;
};

inline constexpr std::string_view kPoolsBuiltInLabel = "built-in copy of config/macro/pools.cfg";

// The text compiled into the program, the same bytes as config/macro/pools.cfg.
std::string_view pools_cfg_builtin_text();

// Parses a text under a source label; `source` becomes "{label} (checksum {16 hex})".
std::expected<PoolsConfig, std::string> pools_cfg_parse_text(std::string_view text, std::string_view label);

// The file's path for a lake folder: <parent of the lake's parent>/config/macro/pools.cfg
// ("." when the lake folder has no grandparent).
std::string pools_cfg_path(const std::string& lake_root);

// Reads the file beside the lake; a file that cannot be read as UTF-8 text is replaced
// by the built-in copy, a file that exists but is wrong is an error.
std::expected<PoolsConfig, std::string> pools_cfg_parse(const std::string& lake_root);

// A setting used to size or scale a book: below 0 counts as 0, so a mistyped sign can
// never flip positions.
inline double sizing_setting(double v) {
  return v > 0 ? v : 0;
}

}  // namespace qx::macro
