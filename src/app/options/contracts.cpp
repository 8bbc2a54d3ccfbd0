// schwab_contracts.json, beside settings.json in the data folder, written compactly:
//
//   {"recent":["SPY   250117C00450000",...],"favourites":[...]}
//
// "recent" newest first, "favourites" in byte order. Reading: the first member of each
// name counts, a member that is not an array is an empty list, items that are not texts
// are skipped, favourites sorted and without repeats; a root that is not an object gives
// two empty lists; a file that is not UTF-8 or not one JSON value (white space around it
// allowed) gives nothing.
#include "app/options/contracts.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "feed_schwab/occ.hpp"
#include "platform/thread.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace fs = std::filesystem;
using core::JsonValue;

std::string contracts_path(const std::string& data_folder) {
  return (fs::path(data_folder) / "schwab_contracts.json").string();
}

std::optional<ContractLists> contracts_parse(std::string_view text) {
  if (!core::utf8_valid(text)) return std::nullopt;
  auto v = core::json_parse(text);
  if (!v) return std::nullopt;
  // A root of another kind is read, as empty lists: only unreadable text gives nothing.
  ContractLists out;
  if (!v->is_object()) return out;
  const auto texts = [&](const char* name, auto add) {
    const JsonValue* list = core::json_object_get(*v, name);
    if (!list || !list->is_array()) return;
    for (const JsonValue& item : list->arr)
      if (item.is_string()) add(item.s);
  };
  texts("recent", [&](const std::string& s) { out.recent.push_back(s); });
  texts("favourites", [&](const std::string& s) { out.favourites.insert(s); });
  return out;
}

std::string contracts_text(const ContractLists& lists) {
  JsonValue recent = JsonValue::array(), favourites = JsonValue::array();
  for (const std::string& s : lists.recent) recent.arr.push_back(JsonValue::string(s));
  for (const std::string& s : lists.favourites) favourites.arr.push_back(JsonValue::string(s));
  JsonValue root = JsonValue::object();
  root.obj.emplace_back("recent", std::move(recent));
  root.obj.emplace_back("favourites", std::move(favourites));
  return core::json_to_string(root);
}

void contracts_load_start(OptionContractState& st, const std::string& data_folder) {
  if (st.loader_started) return;
  st.loader_started = true;
  st.path = contracts_path(data_folder);
  st.slot = std::make_shared<ContractsLoadSlot>();
  try {
    std::thread([path = *st.path, slot = st.slot] {
      platform::set_current_thread_name("qx-schwab-load");
      std::optional<ContractLists> lists;
      if (std::ifstream in{path, std::ios::binary}) {
        std::stringstream ss;
        ss << in.rdbuf();
        lists = contracts_parse(ss.str());
      }
      std::lock_guard lock(slot->mu);
      slot->lists = std::move(lists);
      slot->done = true;
    }).detach();
  } catch (const std::system_error&) {
    contracts_loader_refused(st);
  }
}

void contracts_loader_refused(OptionContractState& st) {
  // Nothing is loaded and nothing is retried; the file keeps what it holds, so every save
  // stays held rather than replacing entries nobody read.
  st.slot.reset();
  st.loaded = false;
}

void contracts_merge(OptionContractState& st) {
  if (st.loaded || !st.slot) return;
  std::optional<ContractLists> got;
  {
    std::lock_guard lock(st.slot->mu);
    if (!st.slot->done) return;
    got = std::move(st.slot->lists);
  }
  st.loaded = true;
  if (got) {
    for (std::string& s : got->recent)
      if (std::find(st.lists.recent.begin(), st.lists.recent.end(), s) == st.lists.recent.end())
        st.lists.recent.push_back(std::move(s));
    // The ones opened before the file answered come first. The list is cut to its limit only
    // when a contract is added, so nothing the file holds is dropped by reading it.
    st.lists.favourites.merge(got->favourites);
  }
  if (std::exchange(st.save_pending, false)) contracts_save(st);
}

void contracts_save(OptionContractState& st) {
  if (!st.path) return;
  if (!st.loaded) {
    st.save_pending = true;
    return;
  }
  shell::file_writer_enqueue(*st.path, contracts_text(st.lists));
}

std::string option_contract_of(std::string_view text) {
  // What follows a ':' is the user's note on the contract ("SPY   250117C00450000 : hedge").
  return std::string(core::trim_unicode_white(text.substr(0, text.find(':'))));
}

bool contract_remember(OptionContractState& st, std::string_view contract) {
  auto& recent = st.lists.recent;
  if (contract.empty() || std::find(recent.begin(), recent.end(), contract) != recent.end()) return false;
  if (!feed_schwab::parse_occ_option_symbol(contract)) return false;
  recent.insert(recent.begin(), std::string(contract));
  if (recent.size() > kRecentContractsMax) recent.resize(kRecentContractsMax);
  contracts_save(st);
  return true;
}

void favourite_toggle(OptionContractState& st, const std::string& contract) {
  if (!st.lists.favourites.erase(contract)) st.lists.favourites.insert(contract);
  contracts_save(st);
}

std::string contract_title(std::string_view text) {
  const auto c = feed_schwab::parse_occ_option_symbol(text);
  if (!c) return std::string(text);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char strike[64];
  std::snprintf(strike, sizeof strike, "%.15g", c->strike);
  char yy[8];
  std::snprintf(yy, sizeof yy, "%02d", ((c->year % 100) + 100) % 100);
  const char* month = c->month >= 1 && c->month <= 12 ? kMonths[c->month - 1] : "?";
  return c->root + " " + month + " " + std::to_string(c->day) + " '" + yy + " " + strike + (c->put ? " P" : " C");
}

}  // namespace qx::app
