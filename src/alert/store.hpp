#pragma once
// The alert store: every rule, the delivery addresses, the recent fired alerts,
// messages for the user and the link to the delivery thread. Used only on the
// user-interface thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "alert/delivery.hpp"
#include "alert/fired_log.hpp"
#include "alert/rule.hpp"

namespace qx::keychain {
class Keychain;
}

namespace qx::alert {

// Credential-store keys of the two addresses (they carry a token or a private topic).
inline constexpr std::string_view kWebhookSecretKey = "Ostrevo/alerts/webhook";
inline constexpr std::string_view kPushSecretKey = "Ostrevo/alerts/push";
// A failed save is tried again after this long.
inline constexpr int64_t kSaveRetryNs = 5'000'000'000;

// Where each symbol's rules sit in the store's list (positions ascending), so that an
// observation visits only the rules of its symbol. Rebuilt when the list moved, grew or
// shrank, or `alerts_rules_changed` was called.
struct AlertRuleIndex {
  std::map<std::string, std::vector<uint32_t>, std::less<>> by_symbol;
  std::vector<uint32_t> global_scripts;  // script rules of every symbol ("_global")
  const void* data = nullptr;
  size_t size = SIZE_MAX;
  uint64_t version = UINT64_MAX;
};

struct AlertStore {
  std::shared_ptr<AlertDeliveryLink> link;  // jobs to and outcomes from the delivery thread
  std::vector<AlertRule> rules;             // load order; new rules at the end
  uint64_t next_id = 1;
  std::string webhook_url;  // empty: no webhook
  std::string push_url;     // empty: no phone push
  std::deque<FiredAlert> fired;
  std::vector<std::string> messages;  // only appended to; shown once each
  std::string test_result;
  std::optional<std::string> folder;  // the alerts folder; none: nothing on disk
  std::set<std::string> dirty;        // symbols whose files must be written
  // Saving: symbols whose last write failed, and when to try again.
  std::set<std::string> save_failed;
  int64_t save_retry_at_ns = 0;
  // Bumped by `alerts_rules_changed`; the index follows it.
  uint64_t rules_version = 0;
  AlertRuleIndex index;

  AlertStore();
  ~AlertStore();
  AlertStore(AlertStore&&) noexcept;
  AlertStore& operator=(AlertStore&&) noexcept;
};

// Reads the folder (rule files, fired log), the addresses from the credential store
// when one is given, starts the delivery thread and offers the calendar rule once.
AlertStore alerts_load_and_start(std::optional<std::string> folder, const AlertDeliveryConfig& config,
                                 keychain::Keychain* secrets, int64_t now_ns);

// Gives the rule the next id and the creation time and appends it; returns the id.
uint64_t alerts_add_rule(AlertStore& store, AlertRule rule, int64_t now_ns);
// Replaces the rule with the same id; nothing when there is none.
void alerts_replace_rule(AlertStore& store, AlertRule rule);
// Replaces the rule with the same id, or appends it under its own id when none has it
// (fire state reset either way).
void alerts_upsert_rule(AlertStore& store, AlertRule rule);
// Removes the rule with that id; nothing when there is none.
void alerts_remove_rule(AlertStore& store, uint64_t id);
// To be called after a stored rule's symbol or kind was changed in place.
void alerts_rules_changed(AlertStore& store);
// Writes the file of every dirty symbol. A symbol whose write failed stays dirty and
// is tried again 5 s later; one message per streak of failures.
void alerts_save_rules(AlertStore& store, int64_t now_ns);
// Checks and keeps the two addresses (empty: none) in the credential store, then uses
// them; on a refused address or a failed write nothing changes and the reason is returned.
std::optional<std::string> alert_addresses_save(AlertStore& store, keychain::Keychain& secrets,
                                                std::string_view webhook, std::string_view push);
// The two saved addresses (empty: none), without white space at either end. They are used
// as they were stored: the check belongs to the save.
struct AlertAddresses {
  std::string webhook;
  std::string push;
};
AlertAddresses alert_addresses_read(keychain::Keychain& secrets);
// Saves, stops the delivery thread (not waited for) and closes the channels.
void alerts_store_end(AlertStore& store, int64_t now_ns);

// Appends to the fired log (file and list); failures are dropped.
void fired_log_append(AlertStore& store, FiredAlert e);
// Appends a problem entry: "Not delivered: " + reason.
void fired_log_problem(AlertStore& store, uint64_t alert_id, std::string title, std::string_view reason,
                       int64_t now_ns);
// Empties the list and deletes the file.
void fired_log_clear(AlertStore& store);

// Each frame: expiry, delivery outcomes, saving dirty rule files.
void alerts_upkeep(AlertStore& store, int64_t now_ns);

}  // namespace qx::alert
