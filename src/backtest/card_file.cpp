#include <fstream>

#include "backtest/card_file.hpp"
#include "backtest/text.hpp"
#include "shell/file_write.hpp"

namespace qx::backtest {

using core::JsonValue;

std::expected<std::filesystem::path, BacktestError> card_save(const std::filesystem::path& folder,
                                                              const JsonValue& card) {
  std::string id;
  if (card.is_object())
    for (const core::JsonMember& m : card.obj)
      if (m.key == "id") {
        if (m.value.is_string()) id = m.value.s;
        break;
      }
  if (!card_id_is_valid(id))
    return std::unexpected(
        BacktestError::config("a card id is capital letters, digits and _ only, not " + quoted_literal(id)));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(BacktestError::io_text(ec.message()));
  const std::filesystem::path path = card_file_path(folder, id);
  std::optional<JsonValue> previous;
  if (std::filesystem::exists(path, ec)) {
    auto old = card_read(path);
    if (!old)
      return std::unexpected(old.error().io ? BacktestError::io_text(old.error().text)
                                            : BacktestError::message(old.error().text));
    previous = std::move(*old);
  }
  JsonValue out = card;
  core::json_object_insert(out, "schema", JsonValue::string("qx.card/1"));
  std::erase_if(out.obj, [](const core::JsonMember& m) { return m.key == "owner_verdict" || m.key == "owner_notes"; });
  if (previous) {
    // The owner's verdict and notes are theirs: they come from the file, never from the form.
    if (const JsonValue* v = core::json_object_get(*previous, "owner_verdict"))
      out.obj.emplace_back("owner_verdict", *v);
    if (const JsonValue* v = core::json_object_get(*previous, "owner_notes")) out.obj.emplace_back("owner_notes", *v);
  }
  // The card's own temporary name beside it, so a save left half done is
  // found (and replaced by the next save) under a name tied to its card.
  const std::filesystem::path tmp = folder / (id + ".card.json.tmp");
  auto written = shell::write_file_through(path.string(), tmp.string(), core::json_to_string_pretty(out) + "\n");
  if (!written) return std::unexpected(BacktestError::io_text(shell::shell_error_text(written.error())));
  return path;
}

std::optional<JsonValue> card_load(const std::optional<std::filesystem::path>& folder, std::string_view id) {
  if (!folder) return std::nullopt;
  auto card = card_read(card_file_path(*folder, id));
  if (!card) return std::nullopt;
  return std::move(*card);
}

}  // namespace qx::backtest
