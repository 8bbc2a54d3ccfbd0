// The alerts folder:
//   symbols/<file name of the symbol>.json  rule files (see rule.cpp)
//   fired.jsonl                              the fired log (see fired_log.cpp)
//   events_rule_seeded                       the text "1": the calendar rule was offered once
// The webhook and phone-push addresses carry a token or a private topic, so they live
// in the credential store, not in this folder.
#include "alert/store.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "alert/evaluate.hpp"
#include "core/trim.hpp"
#include "core/utf8.hpp"
#include "keychain/keychain.hpp"
#include "shell/file_write.hpp"
#include "shell/names.hpp"

namespace qx::alert {

namespace fs = std::filesystem;

AlertStore::AlertStore() = default;
AlertStore::~AlertStore() = default;
AlertStore::AlertStore(AlertStore&&) noexcept = default;
AlertStore& AlertStore::operator=(AlertStore&&) noexcept = default;

namespace {

std::string symbols_dir(const std::string& folder) {
  return folder + "/symbols";
}

bool has_json_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "json") == 0;
}

void load_rules(AlertStore& s, const std::string& folder) {
  std::error_code ec;
  std::vector<fs::path> files;
  fs::directory_iterator it(symbols_dir(folder), ec);
  if (ec) return;
  for (const fs::directory_entry& e : it) {
    // Any entry named like a rule file is read, so one that is no file says so.
    if (has_json_extension(e.path().filename().string())) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::unordered_set<uint64_t> ids;
  for (const fs::path& p : files) {
    // A name that is not text cannot be shown in a message: "?" stands for it.
    std::string name = p.filename().string();
    if (!core::utf8_valid(name)) name = "?";
    auto text = shell::read_whole_file(p.string());
    if (!text) {
      s.messages.push_back("Could not read the alerts file " + name + ": " + text.error().text);
      continue;
    }
    auto read = alert_rule_file_read(*text, name, ids);
    for (AlertRule& r : read.rules) s.rules.push_back(std::move(r));
    if (read.message) s.messages.push_back(std::move(*read.message));
  }
  uint64_t max_id = 0;
  for (const AlertRule& r : s.rules) max_id = std::max(max_id, r.id);
  s.next_id = max_id + 1;
}

std::string read_address(keychain::Keychain& kc, std::string_view key) {
  auto secret = kc.read(key);
  if (!secret) return {};
  return std::string(core::trim_unicode_white(secret->view()));
}

void seed_calendar_rule(AlertStore& s, const std::string& folder, int64_t now_ns) {
  std::error_code ec;
  const std::string marker = folder + "/events_rule_seeded";
  if (fs::exists(marker, ec)) return;
  const bool have =
      std::any_of(s.rules.begin(), s.rules.end(), [](const AlertRule& r) { return r.kind.tag == AlertKindTag::event; });
  if (!have) {
    AlertKind k;
    k.tag = AlertKindTag::event;
    AlertRule r = alert_rule_new(kGlobalSymbol, "Economic events", 2, k);
    r.name = "Economic calendar reminders";
    r.channels.webhook = false;
    r.channels.push = false;
    alerts_add_rule(s, std::move(r), now_ns);
  }
  (void)write_file_atomically(marker, "1");
}

void mark_dirty(AlertStore& s, const std::string& symbol) {
  s.dirty.insert(symbol);
}

// Files written before names were made collision-free used "_" for every other
// character, so one old file may hold the rules of several symbols. It goes once every
// rule in it sits in its symbol's new file; until then it would load them twice.
void retire_legacy_file(const AlertStore& s, const std::string& symbol) {
  std::string legacy = shell::file_safe_name_legacy(symbol);
  if (legacy.empty() || legacy.front() == '.') legacy.insert(legacy.begin(), '_');
  legacy += ".json";
  if (legacy == alert_symbol_file_name(symbol)) return;
  const std::string dir = symbols_dir(*s.folder);
  auto text = shell::read_whole_file(dir + "/" + legacy);
  if (!text) return;
  std::unordered_set<uint64_t> ids;
  auto read = alert_rule_file_read(*text, legacy, ids);
  if (read.message || read.rules.empty()) return;
  for (const AlertRule& r : read.rules) {
    const bool held = std::any_of(s.rules.begin(), s.rules.end(),
                                  [&](const AlertRule& x) { return x.id == r.id && x.symbol == r.symbol; });
    std::error_code ec;
    if (!held || s.dirty.count(r.symbol) || !fs::is_regular_file(dir + "/" + alert_symbol_file_name(r.symbol), ec)) {
      return;
    }
  }
  std::error_code ec;
  fs::remove(dir + "/" + legacy, ec);
}

}  // namespace

AlertStore alerts_load_and_start(std::optional<std::string> folder, const AlertDeliveryConfig& config,
                                 keychain::Keychain* secrets, int64_t now_ns) {
  AlertStore s;
  s.folder = std::move(folder);
  if (s.folder) {
    load_rules(s, *s.folder);
    auto fired = fired_log_read(*s.folder, kFiredKeep);
    s.fired.assign(std::make_move_iterator(fired.begin()), std::make_move_iterator(fired.end()));
  }
  if (secrets) {
    AlertAddresses a = alert_addresses_read(*secrets);
    s.webhook_url = std::move(a.webhook);
    s.push_url = std::move(a.push);
  }
  s.link = std::make_shared<AlertDeliveryLink>();
  // A thread that cannot start leaves webhook and phone delivery off without a word at
  // start: each firing that would have gone out logs that its job was dropped.
  (void)alert_sender_start(s.link, config);
  if (s.folder) seed_calendar_rule(s, *s.folder, now_ns);
  return s;
}

uint64_t alerts_add_rule(AlertStore& s, AlertRule rule, int64_t now_ns) {
  const uint64_t id = s.next_id == 0 ? 1 : s.next_id;
  s.next_id = id + 1;
  rule.id = id;
  rule.created_ns = now_ns;
  alert_rule_reset(rule);
  mark_dirty(s, rule.symbol);
  s.rules.push_back(std::move(rule));
  alerts_rules_changed(s);
  return id;
}

void alerts_replace_rule(AlertStore& s, AlertRule rule) {
  auto it = std::find_if(s.rules.begin(), s.rules.end(), [&](const AlertRule& r) { return r.id == rule.id; });
  if (it == s.rules.end()) return;
  alert_rule_reset(rule);
  if (rule.enabled) rule.stopped.clear();
  mark_dirty(s, it->symbol);
  mark_dirty(s, rule.symbol);
  *it = std::move(rule);
  alerts_rules_changed(s);
}

void alerts_upsert_rule(AlertStore& s, AlertRule rule) {
  if (std::any_of(s.rules.begin(), s.rules.end(), [&](const AlertRule& r) { return r.id == rule.id; })) {
    alerts_replace_rule(s, std::move(rule));
    return;
  }
  // Ids are never given twice: the next new rule comes after this one.
  if (rule.id >= s.next_id) s.next_id = rule.id + 1;
  alert_rule_reset(rule);
  mark_dirty(s, rule.symbol);
  s.rules.push_back(std::move(rule));
  alerts_rules_changed(s);
}

void alerts_remove_rule(AlertStore& s, uint64_t id) {
  auto it = std::find_if(s.rules.begin(), s.rules.end(), [&](const AlertRule& r) { return r.id == id; });
  if (it == s.rules.end()) return;
  mark_dirty(s, it->symbol);
  s.rules.erase(it);
  alerts_rules_changed(s);
}

void alerts_rules_changed(AlertStore& s) {
  ++s.rules_version;
}

void alerts_save_rules(AlertStore& s, int64_t now_ns) {
  if (!s.folder) {
    s.dirty.clear();
    s.save_failed.clear();
    return;
  }
  // Symbols that failed wait for their retry time unless they changed again. A changed
  // symbol whose write fails is reported; a retry that fails again stays silent.
  std::set<std::string> todo;
  todo.swap(s.dirty);
  const std::set<std::string> changed = todo;
  if (!s.save_failed.empty() && now_ns >= s.save_retry_at_ns) {
    todo.insert(s.save_failed.begin(), s.save_failed.end());
    s.save_failed.clear();
  }
  if (todo.empty()) return;
  for (const std::string& sym : todo) {
    s.save_failed.erase(sym);
    std::vector<const AlertRule*> rules;
    for (const AlertRule& r : s.rules) {
      if (r.symbol == sym) rules.push_back(&r);
    }
    const std::string path = symbols_dir(*s.folder) + "/" + alert_symbol_file_name(sym);
    std::string error;
    if (!rules.empty()) {
      auto w = write_file_atomically(path, alert_rules_file_text(rules));
      if (!w)
        error = w.error();
      else
        retire_legacy_file(s, sym);
    } else {
      std::error_code ec;
      fs::remove(path, ec);
      if (ec) error = ec.message();
    }
    if (!error.empty()) {
      // Kept for a retry: a lost write of a "once" switch-off would fire the rule
      // again after a restart.
      s.save_failed.insert(sym);
      if (changed.contains(sym)) s.messages.push_back("Could not save your alerts: " + error);
    }
  }
  if (!s.save_failed.empty()) s.save_retry_at_ns = now_ns + kSaveRetryNs;
}

std::optional<std::string> alert_addresses_save(AlertStore& s, keychain::Keychain& kc, std::string_view webhook,
                                                std::string_view push) {
  const std::string hook(core::trim_space_tab_newline(webhook)), topic(core::trim_space_tab_newline(push));
  for (const std::string* a : {&hook, &topic}) {
    if (a->empty()) continue;
    if (auto why = webhook_address_check(*a)) return why;
  }
  for (auto [key, value] : {std::pair{kWebhookSecretKey, &hook}, std::pair{kPushSecretKey, &topic}}) {
    if (value->empty()) {
      auto r = kc.remove(key);
      if (!r && r.error().kind != keychain::KeychainErrorKind::NotFound)
        return keychain::keychain_error_text(r.error());
      continue;
    }
    if (auto r = kc.store(key, *value); !r) return keychain::keychain_error_text(r.error());
  }
  s.webhook_url = hook;
  s.push_url = topic;
  return std::nullopt;
}

AlertAddresses alert_addresses_read(keychain::Keychain& kc) {
  return {read_address(kc, kWebhookSecretKey), read_address(kc, kPushSecretKey)};
}

void alerts_store_end(AlertStore& s, int64_t now_ns) {
  s.save_retry_at_ns = 0;
  alerts_save_rules(s, now_ns);
  if (s.link) {
    s.link->stop.store(true, std::memory_order_release);
    {
      std::lock_guard lock(s.link->mu);
      s.link->sender_closed = true;
      s.link->jobs.clear();
      s.link->outcomes.clear();
    }
    s.link->cv.notify_all();
    s.link.reset();
  }
}

void fired_log_append(AlertStore& s, FiredAlert e) {
  if (s.folder) fired_log_append_file(*s.folder, e);
  fired_list_push(s.fired, std::move(e));
}

void fired_log_problem(AlertStore& s, uint64_t alert_id, std::string title, std::string_view reason, int64_t now_ns) {
  fired_log_append(s,
                   FiredAlert{std::move(title), "Not delivered: " + std::string(reason), {}, now_ns, alert_id, true});
}

void fired_log_clear(AlertStore& s) {
  s.fired.clear();
  if (s.folder) fired_log_delete(*s.folder);
}

void alerts_upkeep(AlertStore& s, int64_t now_ns) {
  for (AlertRule& r : s.rules) {
    if (r.stopped.empty() && r.expires_ns && *r.expires_ns <= now_ns) {
      r.stopped = "Expired";
      r.enabled = false;
      mark_dirty(s, r.symbol);
    }
  }
  if (s.link) {
    for (AlertOutcome& o : alert_outcomes_take(*s.link)) {
      const std::string_view ch = alert_channel_name(o.channel);
      if (o.alert_id == 0) {
        s.test_result = o.delivered ? "Test sent to your " + std::string(ch) + "."
                                    : "Test to your " + std::string(ch) + " failed: " + o.reason;
        continue;
      }
      if (o.delivered) continue;
      std::string title;
      for (const AlertRule& r : s.rules) {
        if (r.id == o.alert_id) {
          title = alert_rule_title(r);
          break;
        }
      }
      fired_log_problem(s, o.alert_id, std::move(title), std::string(ch) + ": " + o.reason, now_ns);
    }
  }
  if (!s.dirty.empty() || !s.save_failed.empty()) alerts_save_rules(s, now_ns);
}

}  // namespace qx::alert
