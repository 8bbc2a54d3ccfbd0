#pragma once
// The broker's option contracts a trader keeps: the recent contracts (newest first,
// at most 12 when one is added) and the favourites, kept in schwab_contracts.json
// beside settings.json, and a contract's title.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

inline constexpr size_t kRecentContractsMax = 12;

struct ContractLists {
  std::vector<std::string> recent;   // newest first
  std::set<std::string> favourites;  // byte order
  friend bool operator==(const ContractLists&, const ContractLists&) = default;
};

// What the loader thread ("qx-schwab-load") hands over once.
struct ContractsLoadSlot {
  std::mutex mu;
  std::optional<ContractLists> lists;
  bool done = false;  // the thread has ended, with or without lists
};

struct OptionContractState {
  std::optional<std::string> path;  // known from the first frame on
  ContractLists lists;
  bool loader_started = false;
  std::shared_ptr<ContractsLoadSlot> slot;
  bool loaded = false;        // the loader has answered
  bool save_pending = false;  // a save asked for before the loader answered
};

// <data folder>/schwab_contracts.json.
std::string contracts_path(const std::string& data_folder);
// The lists of a file's text; none for anything but one JSON object (white space around it allowed).
std::optional<ContractLists> contracts_parse(std::string_view text);
// {"recent":[...],"favourites":[...]} without white space.
std::string contracts_text(const ContractLists& lists);

// First frame: the path and the loader thread (once per program run).
void contracts_load_start(OptionContractState& st, const std::string& data_folder);
// A loader thread that could not start: the lists stay as they are and saves stay held,
// so the file is never replaced unread.
void contracts_loader_refused(OptionContractState& st);
// Every frame: the loaded lists appended behind what was added meanwhile; a save asked for
// before the file was read runs now, so it never drops entries not yet loaded.
void contracts_merge(OptionContractState& st);
// Writes the lists through the program's background file writer (in order, whole file by a
// temporary name and a rename: the last save wins); deferred until the loader answered.
void contracts_save(OptionContractState& st);

// The contract of a typed text: the part before the first ':' (all of it without one), trimmed.
std::string option_contract_of(std::string_view text);
// Puts a new OCC contract first among the recent ones (12 kept) and saves; true when it
// did. A contract already listed stays where it is.
bool contract_remember(OptionContractState& st, std::string_view contract);
// Adds or removes a favourite and saves.
void favourite_toggle(OptionContractState& st, const std::string& contract);
// "SPY Jan 17 '25 450 C" for an OCC symbol, else the text itself.
std::string contract_title(std::string_view text);

}  // namespace qx::app
