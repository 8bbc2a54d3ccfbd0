#pragma once
// header.json of a day folder: the parsed header and its reader and writer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/instrument.hpp"
#include "store/error.hpp"
#include "store/format.hpp"

namespace qx::store {

// Seal values of a sealed day's header.
struct SealInfo {
  uint64_t events = 0;
  uint64_t trades = 0;
  uint64_t prices = 0;
  uint64_t minutes = 0;
  int64_t sealed_ns = 0;
};

// The parsed header.json.
struct DayHeader {
  std::optional<SealInfo> seal;
  core::Instrument instrument{};
  int64_t created_ns = 0;
  bool sealed = false;
  BookMode book = BookMode::None;
};

// Parses the bytes of a header.json.
std::expected<DayHeader, StoreError> store_parse_header_json(std::string_view bytes);
// The compact JSON text of a header.
std::string store_header_json_text(const DayHeader& header);
// Writes header.json of a day folder atomically.
std::expected<void, StoreError> store_write_header_json(const Path& day_folder, const DayHeader& header);

}  // namespace qx::store
