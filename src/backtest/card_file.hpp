#pragma once
// Card files in the cards folder: the save that keeps the owner's members and the load by id.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "backtest/card.hpp"
#include "backtest/error.hpp"

namespace qx::backtest {

// Writes the card (schema set, the owner's verdict and notes carried over
// from the file on disk) as pretty JSON; the path written.
std::expected<std::filesystem::path, BacktestError> card_save(const std::filesystem::path& folder,
                                                              const core::JsonValue& card);
// The card of an id, or none (no folder, no file, a file that does not read).
std::optional<core::JsonValue> card_load(const std::optional<std::filesystem::path>& folder, std::string_view id);

}  // namespace qx::backtest
