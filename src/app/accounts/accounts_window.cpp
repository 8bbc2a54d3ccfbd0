#include "app/accounts/accounts_window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/accounts/detail/key_text.hpp"
#include "app/accounts/detail/one_shot.hpp"
#include "app/symbols/builtin.hpp"
#include "gui/clipboard.hpp"
#include "platform/thread.hpp"

namespace qx::app {

std::string_view SecretField::view() const {
  return std::string_view(buf.data(), strnlen(buf.data(), kCapacity));
}

void SecretField::set(std::string_view text) {
  wipe();
  if (!text.empty()) std::memcpy(buf.data(), text.data(), std::min(text.size(), kCapacity));
}

void SecretField::wipe() {
  venue_api::secure_wipe(buf.data(), buf.size());
}

bool paste_into_field(SecretField& field, bool secret) {
  std::optional<std::string> text = gui::clipboard_read_text(secret);
  if (!text) return false;
  field.set(key_text_trim(*text));
  wipe_text(*text);
  return true;
}

namespace {

constexpr const char* kSaveRefused = "The protected store refused to save the key. Nothing was saved.";
constexpr const char* kRemoveRefused = "The protected store would not remove the key, so it was kept in the list.";

// The list written again after a test marked an entry; the status names a failed
// write, so a tested date the file did not keep does not pass for a kept one.
std::string rewrite_after_test(const AccountsEnv& env, const std::vector<AccountEntry>& entries) {
  const AccountsSave saved = save_accounts(env.data_folder, entries);
  return saved.error ? " Could not write the list of keys (" + *saved.error + ")." : std::string();
}

// A copy of a secret on the heap (never in a string's inline buffer, which a move would
// leave behind unwiped).
std::string secret_copy(std::string_view text) {
  std::string s;
  s.reserve(std::max<size_t>(64, text.size()));
  s.assign(text);
  return s;
}

void poll_test(AccountsWindowState& st, const AccountsEnv& env, bool& repaint) {
  if (!st.test_channel) return;
  std::optional<KeyTestOutcome> got;
  const auto status = st.test_channel->try_recv(got);
  if (status == import::RecvStatus::Empty) return;
  st.test_channel.reset();
  PendingTest pending = std::exchange(st.pending_test, {});
  if (!got) {
    // The thread ended without an answer: name the venue that was being tested.
    const auto* v = env.venues->find(pending.venue);
    got = key_refusal(key_test_unreachable_text(v ? v->info().display_name : std::string_view(pending.venue)), 6);
  }
  repaint = true;
  if (pending.kind == PendingTest::Kind::form) {
    // An answer for fields that were changed since it was asked is not about this key.
    if (st.form && st.form->serial == pending.form_serial && st.form->edits == pending.form_edits)
      st.form->message = std::move(got);
    return;
  }
  if (pending.kind != PendingTest::Kind::entry) return;
  std::string unsaved;
  if (got->kind == 0 && st.entries) {
    auto it =
        std::find_if(st.entries->begin(), st.entries->end(), [&](const AccountEntry& e) { return e.id == pending.id; });
    if (it != st.entries->end()) {
      it->last_ok = std::max<int64_t>(0, env.now_s);
      if (st.job)
        st.list_dirty = true;  // written once the running job has written its list
      else
        unsaved = rewrite_after_test(env, *st.entries);
    }
  }
  st.status = got->message + unsaved;
}

void poll_job(AccountsWindowState& st, const AccountsEnv& env, bool& repaint) {
  if (!st.job) return;
  std::optional<AccountsJobResult> got;
  const auto status = st.job->try_recv(got);
  if (status == import::RecvStatus::Empty) return;
  st.job.reset();
  repaint = true;
  const bool saving = st.job_kind == AccountsWindowState::JobKind::save;
  // A job that ended without its answer did not change the store as far as anyone can
  // tell: the store's own refusal of that change.
  if (!got) got = AccountsJobResult{false, {}, saving ? kSaveRefused : kRemoveRefused};
  if (got->done) {
    // Keep what tests marked while the job ran.
    bool marked = false;
    if (st.entries)
      for (AccountEntry& e : got->entries)
        for (const AccountEntry& old : *st.entries)
          if (old.id == e.id && old.last_ok > e.last_ok) {
            e.last_ok = old.last_ok;
            marked = true;
          }
    st.entries = std::move(got->entries);
    const std::string unsaved = marked || st.list_dirty ? rewrite_after_test(env, *st.entries) : std::string();
    st.list_dirty = false;
    st.status = got->message + unsaved;
    if (saving && st.form && st.form->serial == st.job_form) {
      wipe_key_form(*st.form);
      st.form.reset();
    }
    return;
  }
  const std::string unsaved = st.list_dirty && st.entries ? rewrite_after_test(env, *st.entries) : std::string();
  st.list_dirty = false;
  if (!saving) {
    st.status = got->message + unsaved;
  } else if (st.form && st.form->serial == st.job_form) {
    st.form->message = key_refusal(got->message);
    if (!unsaved.empty()) st.status = unsaved.substr(1);
  } else {
    st.status = got->message + unsaved;
  }
}

template <class Body>
std::optional<import::OneShotReceiver<AccountsJobResult>> start_job(Body body) {
  return start_one_shot<AccountsJobResult>("qx-accounts-save", std::move(body));
}

// The list written whole after a store change: done with `done_text`, else the write's error.
AccountsJobResult write_list(const std::string& folder, std::vector<AccountEntry> list, const char* done_text) {
  AccountsJobResult r;
  const AccountsSave saved = save_accounts(folder, list);
  if (saved.error) {
    r.message = *saved.error;
    return r;
  }
  r.done = true;
  r.entries = std::move(list);
  r.message = done_text;
  return r;
}

void test_form(AccountsWindowState& st, const AccountsEnv& env) {
  KeyForm& f = *st.form;
  const auto* v = key_form_venue(f, *env.venues);
  const std::string venue = v ? std::string(v->info().id) : std::string();
  f.message.reset();
  if (is_coinbase_sandbox_key(venue, f.label)) {
    f.message = key_refusal(kSandboxKeyText);
    return;
  }
  auto rx = key_test_start_typed(env.venues, venue, secret_copy(f.key.view()), secret_copy(f.secret.view()),
                                 secret_copy(f.passphrase.view()));
  if (!rx) return;
  st.test_channel = std::move(rx);
  st.pending_test = {PendingTest::Kind::form, {}, venue, f.serial, f.edits};
}

void save_form(AccountsWindowState& st, const AccountsEnv& env) {
  KeyForm& f = *st.form;
  if (st.job) return;  // one save or delete at a time
  const auto refuse = [&](std::string text) { f.message = key_refusal(std::move(text)); };
  if (!st.store_available || !env.store) return refuse(kNoStoreText);
  const auto* v = key_form_venue(f, *env.venues);
  if (!v) return refuse("Pick an exchange first.");
  keychain::ApiKeyCredential cred;  // wipes its texts when it goes
  auto key = check_key_field("API key", f.key.view());
  if (!key) return refuse(key.error());
  cred.key = secret_copy(*key);
  wipe_text(*key);
  auto secret = check_key_field("secret", f.secret.view());
  if (!secret) return refuse(secret.error());
  cred.secret = secret_copy(*secret);
  wipe_text(*secret);
  if (venue_has_passphrase(*v)) {
    auto pass = check_key_field("passphrase", f.passphrase.view());
    if (!pass) return refuse(pass.error());
    cred.passphrase = secret_copy(*pass);
    wipe_text(*pass);
  }
  std::vector<AccountEntry> list = st.entries.value_or(std::vector<AccountEntry>{});
  AccountEntry e;
  e.id = new_entry_id(list, env.now_s);
  e.venue = std::string(v->info().id);
  e.label = entry_label(f.label, v->info().display_name);
  e.key_tail = key_tail_of(cred.key);
  e.added = env.now_s;
  // Tested only when the message is about these very fields (any edit drops it).
  e.last_ok = f.message && f.message->kind == 0 ? env.now_s : 0;
  list.push_back(e);
  auto job = start_job(
      [store = env.store, folder = env.data_folder, list = std::move(list), e, cred = std::move(cred)]() mutable {
        AccountsJobResult r;
        if (!store->save(e.venue, e.id, cred)) {
          r.message = kSaveRefused;
          return r;
        }
        r = write_list(folder, std::move(list), kSavedText);
        if (!r.done) {
          (void)store->remove(e.venue, e.id);
          r.message = "Could not write the list of keys (" + r.message + "). Nothing was saved.";
        }
        return r;
      });
  if (!job) return refuse(kSaveRefused);
  st.job = std::move(job);
  st.job_kind = AccountsWindowState::JobKind::save;
  st.job_form = f.serial;
}

void delete_entry(AccountsWindowState& st, const AccountsEnv& env, const std::string& id) {
  st.confirm_delete.reset();
  if (st.job || !env.store) return;
  std::vector<AccountEntry> list = st.entries.value_or(std::vector<AccountEntry>{});
  auto it = std::find_if(list.begin(), list.end(), [&](const AccountEntry& e) { return e.id == id; });
  if (it == list.end()) return;
  const AccountEntry gone = *it;
  list.erase(it);
  auto job = start_job([store = env.store, folder = env.data_folder, list = std::move(list), gone]() mutable {
    AccountsJobResult r;
    // A key already gone from the store counts as deleted: the row must not stay for ever.
    if (!store->remove(gone.venue, gone.id)) {
      r.message = kRemoveRefused;
      return r;
    }
    r = write_list(folder, std::move(list), kDeletedText);
    if (!r.done) r.message = "The key was deleted but the list could not be updated (" + r.message + ").";
    return r;
  });
  if (!job) {
    st.status = kRemoveRefused;
    return;
  }
  st.job = std::move(job);
  st.job_kind = AccountsWindowState::JobKind::remove;
  st.status = kSavingText;
}

std::optional<import::OneShotReceiver<AccountsLoaded>> load_start(const AccountsEnv& env) {
  return start_one_shot<AccountsLoaded>("qx-accounts-load", [folder = env.data_folder, store = env.store] {
    AccountsLoaded out;
    out.read = load_accounts(folder);
    // Asking the store can wait on the session's keyring: here, never in the frame.
    out.store_available = store && store->available();
    return out;
  });
}

}  // namespace

void accounts_window_command(AccountsWindowState& st, std::string_view id, const KeyVenues& venues) {
  st.open = true;
  st.status.clear();
  st.entries.reset();
  st.loader.reset();
  // The window opens without an earlier key test: a result it still holds goes, and a
  // test still running is no longer listened to (it would write its message and mark
  // its entry over the window just opened).
  if (st.form) st.form->message.reset();
  st.test_channel.reset();
  st.pending_test = {};
  if (!id.starts_with("accounts.add_form")) return;
  const std::string_view venue = id.size() > 18 && id[17] == ':' ? id.substr(18) : std::string_view();
  key_form_open(st, venues, venue);
}

bool accounts_window_poll(AccountsWindowState& st, const AccountsEnv& env, bool& repaint) {
  poll_test(st, env, repaint);
  poll_job(st, env, repaint);
  if (!st.open) return false;
  if (st.loader) {
    std::optional<AccountsLoaded> got;
    const auto status = st.loader->try_recv(got);
    if (status != import::RecvStatus::Empty) {
      st.loader.reset();
      st.entries = got ? std::move(got->read.entries) : std::vector<AccountEntry>{};
      st.store_available = got && got->store_available;
    }
  }
  if (st.entries) return true;
  if (!st.loader) {
    st.loader = load_start(env);
    if (!st.loader) {
      st.entries.emplace();
      return true;
    }
  }
  return false;
}

void accounts_window_apply(AccountsWindowState& st, const AccountsEnv& env, KeyListRequests req) {
  if (req.confirm_delete) st.confirm_delete = *req.confirm_delete;
  if (req.add) {
    key_form_open(st, *env.venues);
    st.status.clear();
  }
  if (req.cancel && st.form) {
    wipe_key_form(*st.form);
    st.form.reset();
  }
  if (req.form_test && st.form && !st.test_channel) test_form(st, env);
  if (req.save && st.form) save_form(st, env);
  if (req.row_test && !st.test_channel) {
    st.status = "Testing...";
    if (auto rx = key_test_start_stored(env.venues, *req.row_test, env.store)) {
      st.test_channel = std::move(rx);
      st.pending_test = {PendingTest::Kind::entry, req.row_test->id, req.row_test->venue, 0, 0};
    }
  }
  if (req.delete_confirmed) delete_entry(st, env, *req.delete_confirmed);
  if (req.close) accounts_window_hide(st);
}

void accounts_window_hide(AccountsWindowState& st) {
  st.open = false;
  if (st.form) {
    wipe_key_form(*st.form);
    st.form.reset();
  }
}

void key_form_fix_venue(KeyForm& form, const KeyVenues& venues) {
  const auto& list = venues.catalogue.entries();
  if (list.empty()) return;
  form.venue_index = std::min<uint32_t>(form.venue_index, uint32_t(list.size() - 1));
  if (venue_available(list[form.venue_index].account->info().id)) return;
  for (uint32_t i = 0; i < list.size(); ++i)
    if (venue_available(list[i].account->info().id)) {
      form.venue_index = i;
      return;
    }
}

const venue_keytest::VenueAccount* key_form_venue(const KeyForm& form, const KeyVenues& venues) {
  const auto& list = venues.catalogue.entries();
  if (list.empty()) return nullptr;
  return list[std::min<size_t>(form.venue_index, list.size() - 1)].account.get();
}

bool key_form_can_save(const KeyForm& form, const KeyVenues& venues) {
  const auto* v = key_form_venue(form, venues);
  if (!v || key_trim_space(form.key.view()).empty() || key_trim_space(form.secret.view()).empty()) return false;
  return !venue_has_passphrase(*v) || !key_trim_space(form.passphrase.view()).empty();
}

void key_form_edited(KeyForm& form) {
  ++form.edits;
  form.message.reset();
}

void wipe_key_form(KeyForm& form) {
  form.key.wipe();
  form.secret.wipe();
  form.passphrase.wipe();
  form.show = false;
  form.message.reset();
}

KeyForm& key_form_open(AccountsWindowState& st, const KeyVenues& venues, std::string_view venue) {
  if (st.form) wipe_key_form(*st.form);
  KeyForm& f = st.form.emplace();
  f.serial = st.next_serial++;
  const auto& list = venues.catalogue.entries();
  for (uint32_t i = 0; i < list.size() && !venue.empty(); ++i)
    if (list[i].account->info().id == venue) f.venue_index = i;
  return f;
}

std::string new_entry_id(const std::vector<AccountEntry>& entries, int64_t now_s) {
  const std::string base = "a" + std::to_string(now_s);
  const auto used = [&](const std::string& id) {
    return std::any_of(entries.begin(), entries.end(), [&](const AccountEntry& e) { return e.id == id; });
  };
  std::string id = base;
  for (uint64_t n = 1; used(id); ++n) id = base + std::to_string(n);
  return id;
}

std::string entry_label(std::string_view label, std::string_view venue_name) {
  const std::string clean = strip_controls(label);
  const std::string_view cut = first_chars(key_trim_space(clean), 40);
  return cut.empty() ? std::string(venue_name) : std::string(cut);
}

std::string key_tail_of(std::string_view key) {
  return char_count(key) >= 12 ? "..." + std::string(last_chars(key, 4)) : std::string("...");
}

std::string utc_date_text(int64_t unix_s) {
  int64_t days = unix_s / 86400;
  if (unix_s % 86400 < 0) --days;
  // Days to a proleptic Gregorian date (H. Hinnant's civil_from_days).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", (long long)y, (long long)m, (long long)d);
  const std::string out = buf;
  return out.size() >= 10 ? out.substr(0, 10) : std::string();
}

KeyRowButtons key_row_buttons(const AccountsWindowState& st) {
  KeyRowButtons b;
  b.test = !st.test_channel;
  // One save or delete writes the accounts file at a time: the confirmation waits for
  // the one under way. Moving or dropping the confirmation writes nothing.
  b.confirm = !st.job;
  return b;
}

std::string key_row_text(const AccountEntry& e, const KeyVenues& venues) {
  const auto* v = venues.find(e.venue);
  std::string out = v ? std::string(v->info().display_name) : e.venue;
  out += "   key " + e.key_tail + "   added " + utc_date_text(e.added) + "   ";
  out += e.last_ok < 1 ? std::string("not tested yet") : "last good test " + utc_date_text(e.last_ok);
  return out;
}

bool key_outcome_positive(const KeyTestOutcome& o) {
  return o.kind == 0 && o.can_withdraw != 1;
}

}  // namespace qx::app
