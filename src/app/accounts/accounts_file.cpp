// accounts.json, written whole (through accounts.json.tmp, flushed, renamed) as pretty JSON:
//
//   { "version": 1,                       not read back
//     "accounts": [ { "id": text,          required, not empty; the first "id" member counts
//                     "venue": text,       required, not empty
//                     "label": text,       missing or not a text: ""
//                     "key_tail": text,    missing or not a text: ""
//                     "added": int,        seconds since 1970; missing or not whole: 0
//                     "last_ok": int } ] } seconds since 1970, 0 never; as "added"
//
// A reader never fails: an element it cannot use is skipped, and a file that is not one JSON
// value (white space around it allowed) or has no non-empty "accounts" array gives no entries.
// Such a file is damaged; the next save keeps it as accounts.json.bad before writing.
#include "app/accounts/accounts_file.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/json.hpp"
#include "platform/thread.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace fs = std::filesystem;
using core::JsonValue;

namespace {

std::string text_or_empty(const JsonValue* v) {
  return v && v->is_string() ? v->s : std::string();
}

int64_t whole_or_zero(const JsonValue* v) {
  if (!v) return 0;
  return core::json_as_i64(*v).value_or(0);
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

AccountsRead accounts_parse(std::string_view text) {
  AccountsRead out;
  auto v = core::json_parse(text);
  const JsonValue* list = v ? core::json_object_get(*v, "accounts") : nullptr;
  if (!list || !list->is_array()) {
    // Only white space (an empty file) or a readable object without a list is not damage.
    bool blank = true;
    for (char c : text) blank = blank && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    out.damaged = !blank && !(v && v->is_object());
    return out;
  }
  for (const JsonValue& e : list->arr) {
    if (!e.is_object()) continue;
    const JsonValue* id = core::json_object_get(e, "id");
    const JsonValue* venue = core::json_object_get(e, "venue");
    if (!id || !id->is_string() || id->s.empty()) continue;
    if (!venue || !venue->is_string() || venue->s.empty()) continue;
    AccountEntry a;
    a.id = id->s;
    a.venue = venue->s;
    a.label = text_or_empty(core::json_object_get(e, "label"));
    a.key_tail = text_or_empty(core::json_object_get(e, "key_tail"));
    a.added = whole_or_zero(core::json_object_get(e, "added"));
    a.last_ok = whole_or_zero(core::json_object_get(e, "last_ok"));
    out.entries.push_back(std::move(a));
  }
  return out;
}

AccountsRead load_accounts(const std::string& data_folder) {
  const auto text = read_file(fs::path(data_folder) / "accounts.json");
  if (!text) return {};
  return accounts_parse(*text);
}

std::string accounts_text(const std::vector<AccountEntry>& entries) {
  JsonValue list = JsonValue::array();
  for (const AccountEntry& a : entries) {
    JsonValue e = JsonValue::object();
    e.obj.emplace_back("id", JsonValue::string(a.id));
    e.obj.emplace_back("venue", JsonValue::string(a.venue));
    e.obj.emplace_back("label", JsonValue::string(a.label));
    e.obj.emplace_back("key_tail", JsonValue::string(a.key_tail));
    e.obj.emplace_back("added", JsonValue::integer(a.added));
    e.obj.emplace_back("last_ok", JsonValue::integer(a.last_ok));
    list.arr.push_back(std::move(e));
  }
  JsonValue root = JsonValue::object();
  root.obj.emplace_back("version", JsonValue::integer(1));
  root.obj.emplace_back("accounts", std::move(list));
  return core::json_to_string_pretty(root);
}

AccountsSave save_accounts(const std::string& data_folder, const std::vector<AccountEntry>& entries) {
  AccountsSave out;
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  const fs::path file = fs::path(data_folder) / "accounts.json";
  if (auto old = read_file(file); old && accounts_parse(*old).damaged) {
    // Keep what could not be read: it may still name accounts whose keys sit in the credential store.
    fs::rename(file, fs::path(data_folder) / "accounts.json.bad", ec);
    out.kept_damaged = !ec;
  }
  // Through "accounts.json.tmp": a leftover of a save that was cut short is replaced, not left beside the list.
  const fs::path tmp = fs::path(data_folder) / "accounts.json.tmp";
  if (auto r = shell::write_file_through(file.string(), tmp.string(), accounts_text(entries)); !r)
    out.error = shell::shell_error_text(r.error());
  return out;
}

void accounts_load_thread_main(std::string data_folder, import::OneShotSender<AccountsRead> reply) {
  platform::set_current_thread_name("qx-accounts-load");
  reply.send(load_accounts(data_folder));
}

std::optional<import::OneShotReceiver<AccountsRead>> accounts_load_start(const std::string& data_folder) {
  auto [tx, rx] = import::one_shot_channel<AccountsRead>();
  try {
    std::thread(accounts_load_thread_main, data_folder, std::move(tx)).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return std::move(rx);
}

}  // namespace qx::app
