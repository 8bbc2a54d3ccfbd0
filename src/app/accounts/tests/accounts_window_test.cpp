// The accounts window's controller without a window: the field checks and the venue gate,
// the entry's id, label, tail and dates, saving and deleting through a credential store
// held in memory, key tests against the loopback mock venue, and the faults of the
// window as first described (an untested key saved as tested, a row that can never be
// deleted, an unwiped form, a silent test that blames the wrong venue).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/accounts/accounts_window.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "keychain/keychain.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

constexpr const char* kBinanceSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(KeyChecks, Fields) {
  struct Case {
    const char* field;
    std::string text;
    std::string want;  // the trimmed text, or the message
    bool ok;
  };
  const Case cases[] = {
      {"API key", "", "The API key is empty.", false},
      {"API key", " \t\n", "The API key is empty.", false},
      {"API key", "ab cd", "The API key has a space or a line break inside. Copy it again.", false},
      {"secret",
       "ab\x7f"
       "cd",
       "The secret has a space or a line break inside. Copy it again.", false},
      {"secret",
       "ab\xc2\xa0"
       "cd",
       "The secret has a space or a line break inside. Copy it again.", false},
      {"API key", "  abc \n", "abc", true},
      {"passphrase", "\xe3\x80\x80pp\xe2\x80\x83", "pp", true},
      {"secret", " " + std::string(512, 'x') + " ", std::string(512, 'x'), true},
      {"secret", std::string(513, 'x'), "The secret is far too long: copy only the secret.", false},
  };
  for (const Case& c : cases) {
    const auto r = check_key_field(c.field, c.text);
    ASSERT_EQ(bool(r), c.ok) << c.text;
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.text;
  }
}

TEST(KeyChecks, NamesSandboxAndGate) {
  EXPECT_EQ(key_venue_display_name("kraken"), "Kraken");
  EXPECT_EQ(key_venue_display_name("binanceus"), "Binance.US");
  EXPECT_EQ(key_venue_display_name("binance"), "Binance (public data)");
  EXPECT_EQ(key_venue_display_name("binanceusx"), "This exchange");
  EXPECT_EQ(key_venue_display_name("Kraken"), "This exchange");
  EXPECT_TRUE(is_coinbase_sandbox_key("coinbase", "My SANDBOX key"));
  EXPECT_FALSE(is_coinbase_sandbox_key("kraken", "My SANDBOX key"));
  EXPECT_FALSE(is_coinbase_sandbox_key("coinbase", "sand box"));

  // Nothing listens on port 1: a request would come back as "could not reach" (6).
  const auto venues = key_venues_at("http://127.0.0.1:1");
  EXPECT_EQ(run_key_test(*venues, "kraken", "KEY123", "c2VjcmV0", "", 0),
            key_refusal("Kraken: coming soon. Waiting for the exchange's permission."));
  EXPECT_EQ(run_key_test(*venues, "coinbase", "KEY123", "c2VjcmV0", "pp", 0).message,
            "Coinbase: coming soon. Waiting for the exchange's permission.");
  EXPECT_EQ(run_key_test(*venues, "coinbase", "KEY123", "c2VjcmV0", "", 0).message, "The passphrase is empty.");
  EXPECT_EQ(run_key_test(*venues, "kraken", " ", "c2VjcmV0", "", 0).message, "The API key is empty.");
  EXPECT_EQ(run_key_test(*venues, "gemini", "K", "S", "", 0).message, "This exchange cannot be tested yet.");
  EXPECT_EQ(run_key_test(*venues, "binanceus", "K", "S", "", 0).kind, 6);
}

TEST(KeyEntries, IdLabelTailAndDates) {
  std::vector<AccountEntry> list;
  EXPECT_EQ(new_entry_id(list, 1700000000), "a1700000000");
  list.push_back({"a1700000000", "binanceus", "", "", 0, 0});
  EXPECT_EQ(new_entry_id(list, 1700000000), "a17000000001");
  list.push_back({"a17000000001", "binanceus", "", "", 0, 0});
  EXPECT_EQ(new_entry_id(list, 1700000000), "a17000000002");

  EXPECT_EQ(entry_label(" \x01 \t\x7f", "Binance.US"), "Binance.US");
  EXPECT_EQ(entry_label(std::string(50, 'x'), "Binance.US"), std::string(40, 'x'));
  EXPECT_EQ(entry_label("  m\x1b"
                        "ain\n ",
                        "Binance.US"),
            "main");
  EXPECT_EQ(entry_label(std::string(45, 'x') + "\xc3\xa9", "B").size(), 40u);

  EXPECT_EQ(key_tail_of("ABCDEFGHIJK"), "...");
  EXPECT_EQ(key_tail_of("ABCDEFGHIJKL"), "...IJKL");
  EXPECT_EQ(
      key_tail_of("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
      "...\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");

  EXPECT_EQ(utc_date_text(-1), "1969-12-31");
  EXPECT_EQ(utc_date_text(1), "1970-01-01");
  EXPECT_EQ(utc_date_text(951782400), "2000-02-29");
  const auto venues = key_venues_at("http://127.0.0.1:1");
  EXPECT_EQ(key_row_text({"a1", "binanceus", "main", "...IJKL", 1709629620, 0}, *venues),
            "Binance.US   key ...IJKL   added 2024-03-05   not tested yet");
  EXPECT_EQ(key_row_text({"a1", "okx", "", "...", 0, 1}, *venues),
            "okx   key ...   added 1970-01-01   last good test 1970-01-01");
  EXPECT_TRUE(key_outcome_positive({"", 0, 0, 0}));
  EXPECT_TRUE(key_outcome_positive({"", 2, 1, 0}));
  EXPECT_FALSE(key_outcome_positive({"", 1, 1, 0}));
  EXPECT_FALSE(key_outcome_positive({"", 0, 0, 1}));
}

// "Paste" beside a key field (the accounts window's and the sign-in card's): the clipboard's
// text trimmed replaces the whole field, bytes that are not UTF-8 shown as U+FFFD; a
// secret's paste empties the clipboard, a key's keeps it; an empty clipboard changes nothing.
TEST(KeyFields, PasteTakesTheClipboardAsUtf8) {
  gui::test::HeadlessImGui imgui(400, 300);
  struct Case {
    const char* held;
    bool secret;
    bool read;
    const char* field;  // the field after the paste
    const char* left;   // the clipboard after it
  };
  const Case cases[] = {
      {"  key\xff"
       "9 \n",
       false, true,
       "key\xef\xbf\xbd"
       "9",
       "  key\xff"
       "9 \n"},
      {"\xe3\x80\x80s\xc3\xa9"
       "cr\xe9t\t",
       true, true,
       "s\xc3\xa9"
       "cr\xef\xbf\xbdt",
       ""},
      {"   ", true, true, "", ""},
      {"", true, false, "before", ""},
      {"", false, false, "before", ""},
  };
  for (const Case& c : cases) {
    SecretField f;
    f.set("before");
    ImGui::SetClipboardText(c.held);
    EXPECT_EQ(paste_into_field(f, c.secret), c.read) << c.held;
    EXPECT_EQ(f.view(), c.field) << c.held;
    EXPECT_EQ(std::string(ImGui::GetClipboardText() ? ImGui::GetClipboardText() : ""), c.left) << c.held;
  }
}

TEST(KeyEntries, FormVenueAndSaveRule) {
  const auto venues = key_venues_at("http://127.0.0.1:1");
  AccountsWindowState st;
  KeyForm& f = key_form_open(st, *venues, "kraken");
  EXPECT_EQ(f.venue_index, 2u);
  key_form_fix_venue(f, *venues);
  EXPECT_EQ(f.venue_index, 0u) << "a coming-soon venue moves to the first open one";
  f.venue_index = 9;
  key_form_fix_venue(f, *venues);
  EXPECT_EQ(f.venue_index, 0u);
  f.key.set("   ");
  f.secret.set(" ");
  EXPECT_FALSE(key_form_can_save(f, *venues));
  f.key.set("K");
  f.secret.set("S");
  EXPECT_TRUE(key_form_can_save(f, *venues));
  f.venue_index = 1;  // Coinbase Exchange asks for a passphrase
  EXPECT_FALSE(key_form_can_save(f, *venues));
  f.passphrase.set("p");
  EXPECT_TRUE(key_form_can_save(f, *venues));
  f.show = true;
  f.message = key_refusal("x");
  f.label = "kept";
  wipe_key_form(f);
  EXPECT_EQ(f.key.view(), "");
  EXPECT_EQ(f.secret.view(), "");
  EXPECT_EQ(f.passphrase.view(), "");
  EXPECT_FALSE(f.show || f.message);
  EXPECT_EQ(f.label, "kept");
  for (char c : f.secret.buf) ASSERT_EQ(c, 0) << "the whole buffer is cleared";
}

// A store in memory whose writes wait while it is held: a save started on it is still
// running when the window takes another answer.
class HeldBackend final : public keychain::CredentialBackend {
 public:
  std::expected<void, keychain::KeychainError> write(std::string_view name, std::span<const uint8_t> blob) override {
    std::unique_lock g(lock_);
    open_.wait(g, [&] { return !held_; });
    return inner_.write(name, blob);
  }
  std::expected<keychain::CredentialRecord, keychain::KeychainError> read(std::string_view name) override {
    return inner_.read(name);
  }
  std::expected<void, keychain::KeychainError> remove(std::string_view name) override { return inner_.remove(name); }
  std::expected<std::vector<std::string>, keychain::KeychainError> enumerate(std::string_view prefix) override {
    return inner_.enumerate(prefix);
  }
  void hold(bool on) {
    {
      std::lock_guard g(lock_);
      held_ = on;
    }
    open_.notify_all();
  }

 private:
  keychain::MemoryBackend inner_;
  std::mutex lock_;
  std::condition_variable open_;
  bool held_ = false;
};

// The window's state over a credential store in memory and a temporary data folder.
class AccountsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qx-accounts-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto backend = std::make_unique<keychain::MemoryBackend>();
    memory_ = backend.get();
    keychain::KeychainOptions o;
    o.lock_path = (dir_ / "kc.lock").string();
    kc_ = std::make_unique<keychain::Keychain>(std::move(backend), keychain::make_pass_through_sealer(), o);
    env_.data_folder = (dir_ / "data").string();
    env_.store = std::shared_ptr<keychain::VenueCredentialStore>(keychain::make_venue_credential_store(kc_.get()));
    env_.venues = key_venues_at("http://127.0.0.1:1");
    env_.now_s = 1700000000;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Frames until the window's threads have answered.
  void settle() {
    for (int i = 0; i < 500; ++i) {
      bool repaint = false;
      const bool ready = accounts_window_poll(st_, env_, repaint);
      if ((ready || !st_.open) && !st_.job && !st_.test_channel) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the window's threads did not answer";
  }
  void open() {
    accounts_window_command(st_, "accounts.open", *env_.venues);
    settle();
  }
  void fill(const char* key, const char* secret) {
    KeyListRequests add;
    add.add = true;
    accounts_window_apply(st_, env_, std::move(add));
    st_.form->key.set(key);
    st_.form->secret.set(secret);
  }
  void press_save() {
    KeyListRequests r;
    r.save = true;
    accounts_window_apply(st_, env_, std::move(r));
    settle();
  }
  // The window opened on the mock venue with one good Binance.US key saved.
  void save_one_good_key(const venue_test::MockVenue& mock) {
    env_.venues = key_venues_at(mock.http_base());
    open();
    fill("BINANCEKEY01", kBinanceSecret);
    press_save();
  }
  void press_delete(const std::string& id) {
    KeyListRequests r;
    r.delete_confirmed = id;
    accounts_window_apply(st_, env_, std::move(r));
    settle();
  }
  std::string file() { return read_all(fs::path(env_.data_folder) / "accounts.json"); }

  fs::path dir_;
  keychain::MemoryBackend* memory_ = nullptr;
  std::unique_ptr<keychain::Keychain> kc_;
  AccountsEnv env_;
  AccountsWindowState st_;
};

// An accounts file that cannot be read lists nothing and says nothing; the save that
// follows keeps the old bytes beside the new list and reports the save alone.
TEST_F(AccountsWindowTest, ASaveOverAnUnreadableListSaysOnlyThatItSaved) {
  const fs::path folder(env_.data_folder);
  fs::create_directories(folder);
  const std::string cut = "{\"version\": 1, \"accounts\": [{\"id\": \"k1\", \"ven";
  std::ofstream(folder / "accounts.json", std::ios::binary) << cut;
  open();
  ASSERT_TRUE(st_.entries && st_.entries->empty());
  EXPECT_EQ(st_.status, "") << "the unreadable file is not reported";
  fill("ABCDEFGHIJKL", kBinanceSecret);
  press_save();
  EXPECT_EQ(st_.status, kSavedText);
  EXPECT_EQ(read_all(folder / "accounts.json.bad"), cut);
  ASSERT_EQ(st_.entries->size(), 1u);
  EXPECT_EQ((*st_.entries)[0].key_tail, "...IJKL");
}

TEST_F(AccountsWindowTest, SaveTwiceInOneSecondThenDelete) {
  open();
  EXPECT_FALSE(fs::exists(fs::path(env_.data_folder) / "accounts.json")) << "opening creates no file";
  ASSERT_TRUE(st_.entries && st_.entries->empty());
  ASSERT_TRUE(st_.store_available);
  fill(" ABCDEFGHIJKL ", kBinanceSecret);
  st_.form->label = "  main\x01  ";
  press_save();
  EXPECT_FALSE(st_.form) << "a saved form closes";
  EXPECT_EQ(st_.status, kSavedText);
  fill("SECONDKEY123456", "another-secret");
  press_save();
  ASSERT_EQ(st_.entries->size(), 2u);
  EXPECT_EQ((*st_.entries)[0], (AccountEntry{"a1700000000", "binanceus", "main", "...IJKL", 1700000000, 0}));
  EXPECT_EQ((*st_.entries)[1].id, "a17000000001");
  EXPECT_EQ((*st_.entries)[1].label, "Binance.US");
  const std::string text = file();
  EXPECT_NE(text.find("\"key_tail\": \"...IJKL\""), std::string::npos) << text;
  EXPECT_EQ(text.find(kBinanceSecret), std::string::npos);
  const auto stored = env_.store->load("binanceus", "a1700000000");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::get<keychain::ApiKeyCredential>(*stored).key, "ABCDEFGHIJKL");
  EXPECT_EQ(std::get<keychain::ApiKeyCredential>(*stored).secret, kBinanceSecret);

  press_delete("a1700000000");
  EXPECT_EQ(st_.status, kDeletedText);
  ASSERT_EQ(st_.entries->size(), 1u);
  EXPECT_FALSE(env_.store->load("binanceus", "a1700000000"));
  EXPECT_EQ(file().find("a1700000000\""), std::string::npos);
}

// While a key is saved only the confirming delete waits for it; Delete and the
// confirmation's Cancel, which write nothing, stay usable, and so does Test connection.
TEST_F(AccountsWindowTest, OnlyTheConfirmingDeleteWaitsForASave) {
  open();
  const KeyRowButtons idle = key_row_buttons(st_);
  EXPECT_TRUE(idle.test && idle.confirm && idle.cancel && idle.remove);
  fill("ABCDEFGHIJKL", kBinanceSecret);
  KeyListRequests r;
  r.save = true;
  accounts_window_apply(st_, env_, std::move(r));
  ASSERT_TRUE(st_.job) << "the save runs until the window takes its answer";
  const KeyRowButtons saving = key_row_buttons(st_);
  EXPECT_FALSE(saving.confirm);
  EXPECT_TRUE(saving.remove);
  EXPECT_TRUE(saving.cancel);
  EXPECT_TRUE(saving.test);
  settle();
  EXPECT_TRUE(key_row_buttons(st_).confirm);
}

TEST_F(AccountsWindowTest, RefusalsKeepTheFormAndTheStore) {
  open();
  fill("ABCDEFGHIJKL", "two words");
  press_save();
  ASSERT_TRUE(st_.form && st_.form->message);
  EXPECT_EQ(st_.form->message->message, "The secret has a space or a line break inside. Copy it again.");
  EXPECT_EQ(st_.form->key.view(), "ABCDEFGHIJKL") << "what was typed stays";

  memory_->fail_all(keychain::MemoryBackend::Op::Write,
                    keychain::keychain_error(keychain::KeychainErrorKind::AccessDenied));
  st_.form->secret.set("S");
  press_save();
  ASSERT_TRUE(st_.form && st_.form->message);
  EXPECT_EQ(st_.form->message->message, "The protected store refused to save the key. Nothing was saved.");
  memory_->clear_failures();

  // The list cannot be written (a folder stands in its place): the key just stored is
  // taken out again.
  fs::create_directories(dir_ / "data" / "accounts.json" / "x");
  press_save();
  ASSERT_TRUE(st_.form && st_.form->message);
  // The I/O error inside the brackets is the platform's own.
  EXPECT_EQ(st_.form->message->message,
            "Could not write the list of keys (Is a directory (os error 21)). Nothing was saved.");
  EXPECT_TRUE(st_.entries->empty());
  EXPECT_TRUE(memory_->entries().empty()) << "no key is left in the store";

  st_.store_available = false;
  press_save();
  ASSERT_TRUE(st_.form);
  EXPECT_EQ(st_.form->message->message, kNoStoreText);
}

// Any edit after a good test drops its message, so the key saved is not marked tested.
TEST_F(AccountsWindowTest, AnEditAfterATestMakesTheKeyUntested) {
  open();
  fill("ABCDEFGHIJKL", kBinanceSecret);
  st_.form->message = KeyTestOutcome{"works", 0, 1, 0};
  st_.form->secret.set("a-different-secret");
  key_form_edited(*st_.form);
  press_save();
  ASSERT_EQ(st_.entries->size(), 1u);
  EXPECT_EQ((*st_.entries)[0].last_ok, 0) << "saved as tested although the secret changed after the test";

  fill("ABCDEFGHIJKM", kBinanceSecret);
  st_.form->message = KeyTestOutcome{"works", 0, 1, 0};
  env_.now_s += 30;
  press_save();
  EXPECT_EQ(st_.entries->back().last_ok, 1700000030) << "a tested form's key is marked at the save";
}

// A key the keyring no longer has is deleted from the list all the same.
TEST_F(AccountsWindowTest, AKeyAlreadyGoneFromTheStoreIsDeleted) {
  open();
  fill("ABCDEFGHIJKL", kBinanceSecret);
  press_save();
  ASSERT_EQ(st_.entries->size(), 1u);
  ASSERT_TRUE(env_.store->remove("binanceus", "a1700000000"));  // the user cleared it elsewhere
  press_delete("a1700000000");
  EXPECT_EQ(st_.status, kDeletedText);
  EXPECT_TRUE(st_.entries->empty()) << "the row stays for ever";

  // A store that refuses keeps the row.
  fill("ABCDEFGHIJKL", kBinanceSecret);
  press_save();
  memory_->fail_all(keychain::MemoryBackend::Op::Remove,
                    keychain::keychain_error(keychain::KeychainErrorKind::AccessDenied));
  memory_->fail_all(keychain::MemoryBackend::Op::Enumerate,
                    keychain::keychain_error(keychain::KeychainErrorKind::AccessDenied));
  press_delete(st_.entries->front().id);
  EXPECT_EQ(st_.status, "The protected store would not remove the key, so it was kept in the list.");
  EXPECT_EQ(st_.entries->size(), 1u);
}

TEST_F(AccountsWindowTest, AddWipesTheOpenFormAndCancelLeavesNone) {
  open();
  fill("ABCDEFGHIJKL", kBinanceSecret);
  const SecretField* old = &st_.form->secret;
  KeyListRequests again;
  again.add = true;
  again.cancel = true;
  accounts_window_apply(st_, env_, std::move(again));
  EXPECT_FALSE(st_.form) << "Add and Cancel in one frame leave no form";
  (void)old;

  // A replaced form is wiped before the new one takes its place.
  fill("ABCDEFGHIJKL", kBinanceSecret);
  KeyForm& f = *st_.form;
  const char* bytes = f.secret.buf.data();
  accounts_window_command(st_, "accounts.add_form:binanceus", *env_.venues);
  EXPECT_EQ(std::string_view(bytes, 8), std::string_view("\0\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(st_.form->secret.view(), "");
}

// Putting the window away (the rail's tab) drops a half-filled form, its secret wiped first.
TEST_F(AccountsWindowTest, HidingDropsTheHalfFilledFormWiped) {
  open();
  fill("ABCDEFGHIJKL", kBinanceSecret);
  const char* bytes = st_.form->secret.buf.data();
  ASSERT_EQ(std::string_view(bytes, 8), std::string_view(kBinanceSecret).substr(0, 8));
  accounts_window_hide(st_);
  EXPECT_FALSE(st_.open);
  EXPECT_FALSE(st_.form);
  // The form lived inside the state, so its bytes are still there to look at.
  EXPECT_EQ(std::string_view(bytes, 8), std::string_view("\0\0\0\0\0\0\0\0", 8));
  // Shown again, the window starts without a form.
  accounts_window_command(st_, "accounts.open", *env_.venues);
  EXPECT_TRUE(st_.open);
  EXPECT_FALSE(st_.form);
}

// A test thread that ends without an answer names the venue it was testing.
TEST_F(AccountsWindowTest, ASilentTestNamesItsVenue) {
  open();
  auto [tx, rx] = import::one_shot_channel<KeyTestOutcome>();
  st_.test_channel = std::move(rx);
  st_.pending_test = {PendingTest::Kind::entry, "a1", "coinbase", 0, 0};
  { auto gone = std::move(tx); }
  settle();
  EXPECT_EQ(st_.status, key_test_unreachable_text("Coinbase Exchange"));
}

// A save or delete whose thread ends without an answer tells the store's own refusal of
// that change: the form keeps what was typed, the list keeps its rows.
TEST_F(AccountsWindowTest, ASilentSaveOrDeleteIsTheStoresRefusal) {
  open();
  fill("ABCDEFGHIJKL", kBinanceSecret);
  const struct {
    AccountsWindowState::JobKind kind;
    const char* text;
  } cases[] = {{AccountsWindowState::JobKind::save, "The protected store refused to save the key. Nothing was saved."},
               {AccountsWindowState::JobKind::remove,
                "The protected store would not remove the key, so it was kept in the list."}};
  for (const auto& c : cases) {
    auto [tx, rx] = import::one_shot_channel<AccountsJobResult>();
    st_.job = std::move(rx);
    st_.job_kind = c.kind;
    st_.job_form = st_.form->serial;
    st_.status.clear();
    st_.form->message.reset();
    { auto gone = std::move(tx); }
    settle();
    const std::string told =
        c.kind == AccountsWindowState::JobKind::save && st_.form->message ? st_.form->message->message : st_.status;
    EXPECT_EQ(told, c.text);
    ASSERT_TRUE(st_.form);
    EXPECT_EQ(st_.form->key.view(), "ABCDEFGHIJKL");
    EXPECT_TRUE(st_.entries && st_.entries->empty());
  }
}

// Opening the window again drops a key test still running and the result the form held.
TEST_F(AccountsWindowTest, OpeningAgainDropsAKeyTestInFlight) {
  for (const char* id : {"accounts.open", "accounts.add_form"}) {
    open();
    fill("ABCDEFGHIJKL", kBinanceSecret);
    st_.form->message = KeyTestOutcome{};
    auto [tx, rx] = import::one_shot_channel<KeyTestOutcome>();
    st_.test_channel = std::move(rx);
    st_.pending_test = {PendingTest::Kind::entry, "a1", "coinbase", 0, 0};
    accounts_window_command(st_, id, *env_.venues);
    EXPECT_FALSE(st_.test_channel) << id;
    EXPECT_EQ(st_.pending_test.kind, PendingTest::Kind::nothing) << id;
    ASSERT_TRUE(st_.form) << id;
    EXPECT_FALSE(st_.form->message) << id;
    KeyTestOutcome late;
    late.message = "Works";
    tx.send(std::move(late));
    settle();
    EXPECT_EQ(st_.status, "") << id << ": the late answer is not shown";
    st_.form.reset();
  }
}

// A Binance.US account reply that knows the test key, trades and may withdraw.
std::string binance_account_scenario(bool can_withdraw) {
  return std::string(R"({"secrets": {"binanceus": ")") + kBinanceSecret +
         R"(", "keys": {"binanceus": "BINANCEKEY01"}}, "routes": {"/api/v3/account": [)"
         R"({"status": 200, "json": {"canTrade": true, "canWithdraw": )" +
         (can_withdraw ? "true" : "false") + "}}]}}";
}

// Tests through the guarded client against the mock venue, which checks the signature.
TEST_F(AccountsWindowTest, KeyTestsAgainstTheMockVenue) {
  venue_test::MockVenue mock(binance_account_scenario(true));
  ASSERT_NE(mock.port(), 0);
  env_.venues = key_venues_at(mock.http_base());
  open();
  fill("BINANCEKEY01", kBinanceSecret);
  const auto test_form = [&] {
    KeyListRequests r;
    r.form_test = true;
    accounts_window_apply(st_, env_, std::move(r));
    settle();
    return st_.form->message.value_or(KeyTestOutcome{});
  };
  const KeyTestOutcome withdraw = test_form();
  EXPECT_EQ(withdraw.kind, 0);
  EXPECT_EQ(withdraw.can_withdraw, 1);
  EXPECT_FALSE(key_outcome_positive(withdraw)) << "a key that can withdraw is drawn as a warning";
  const KeyTestOutcome works = test_form();
  EXPECT_EQ(works.kind, 0);
  EXPECT_EQ(works.can_withdraw, 0);
  EXPECT_TRUE(key_outcome_positive(works));
  press_save();
  ASSERT_EQ(st_.entries->size(), 1u);
  EXPECT_EQ(st_.entries->front().last_ok, env_.now_s);

  // The stored key, tested from its row a day later.
  env_.now_s += 86400;
  KeyListRequests row;
  row.row_test = st_.entries->front();
  accounts_window_apply(st_, env_, std::move(row));
  EXPECT_EQ(st_.status, "Testing...");
  settle();
  EXPECT_EQ(st_.entries->front().last_ok, env_.now_s);
  EXPECT_NE(file().find("\"last_ok\": " + std::to_string(env_.now_s)), std::string::npos);

  fill("BINANCEKEY01", "wrong-secret");
  EXPECT_EQ(test_form().kind, 1);
  EXPECT_EQ(mock.log().find(kBinanceSecret), std::string::npos);

  // Closing the window while a row test runs: the outcome still lands in the list.
  env_.venues = key_venues_at("http://127.0.0.1:1");
  KeyListRequests close;
  close.row_test = st_.entries->front();
  close.close = true;
  accounts_window_apply(st_, env_, std::move(close));
  EXPECT_FALSE(st_.open || st_.form);
  settle();
  EXPECT_EQ(st_.status.rfind("Could not reach Binance.US.", 0), 0u) << st_.status;
}

// A good row test whose date the file cannot keep says so: the row's date is not stored.
TEST_F(AccountsWindowTest, ARowTestWhoseDateCannotBeWrittenSaysSo) {
  venue_test::MockVenue mock(binance_account_scenario(false));
  ASSERT_NE(mock.port(), 0);
  save_one_good_key(mock);
  ASSERT_EQ(st_.entries->size(), 1u);
  const std::string before = file();
  // The file's temporary name taken by a folder that holds something: the write fails.
  fs::create_directories(fs::path(env_.data_folder) / "accounts.json.tmp" / "held");
  env_.now_s += 86400;
  KeyListRequests row;
  row.row_test = st_.entries->front();
  accounts_window_apply(st_, env_, std::move(row));
  settle();
  EXPECT_EQ(file(), before) << "the old list stays";
  const std::string_view note = " Could not write the list of keys (";
  const size_t at = st_.status.find(note);
  ASSERT_NE(at, std::string::npos) << st_.status;
  EXPECT_GT(at, 0u) << "the test's own words come first";
  EXPECT_TRUE(st_.status.ends_with(").")) << st_.status;
}

// A row test that ends while a save runs is written with the save's list; when that
// second write fails, the save's words are followed by the failure, not left alone.
TEST_F(AccountsWindowTest, ARowTestEndingDuringASaveSaysWhenItsDateCannotBeWritten) {
  venue_test::MockVenue mock(binance_account_scenario(false));
  ASSERT_NE(mock.port(), 0);
  save_one_good_key(mock);
  ASSERT_EQ(st_.entries->size(), 1u);
  const AccountEntry tested = st_.entries->front();

  // The second key's save waits in a store of its own; the row test reads the first key
  // from the window's store meanwhile.
  auto backend = std::make_unique<HeldBackend>();
  HeldBackend& held = *backend;
  keychain::KeychainOptions o;
  o.lock_path = (dir_ / "held.lock").string();
  keychain::Keychain held_kc(std::move(backend), keychain::make_pass_through_sealer(), o);
  // Released on every way out and the save's answer taken, before its store goes.
  struct AtExit {
    std::function<void()> f;
    ~AtExit() { f(); }
  } release{[&] {
    held.hold(false);
    settle();
  }};
  const KeyStorePtr own_store = env_.store;
  env_.store = std::shared_ptr<keychain::VenueCredentialStore>(keychain::make_venue_credential_store(&held_kc));
  held.hold(true);
  fill("SECONDKEY123456", "another-secret");
  KeyListRequests save;
  save.save = true;
  accounts_window_apply(st_, env_, std::move(save));
  ASSERT_TRUE(st_.job);
  env_.store = own_store;

  env_.now_s += 86400;
  KeyListRequests row;
  row.row_test = tested;
  accounts_window_apply(st_, env_, std::move(row));
  ASSERT_TRUE(st_.test_channel);
  for (int i = 0; i < 500 && st_.test_channel; ++i) {
    bool repaint = false;
    (void)accounts_window_poll(st_, env_, repaint);
    if (st_.test_channel) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(st_.test_channel) << "the row test answered";
  ASSERT_TRUE(st_.job) << "the save still waits in its store";

  // The save writes its list; then the file's temporary name is taken before the window
  // reads the save's answer, so the list with the test's date cannot be written.
  held.hold(false);
  for (int i = 0; i < 500 && file().find("a17000000001") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(file().find("a17000000001"), std::string::npos) << "the save wrote its list";
  const std::string saved = file();
  fs::create_directories(fs::path(env_.data_folder) / "accounts.json.tmp" / "held");
  settle();
  EXPECT_EQ(file(), saved) << "the save's list stays";
  EXPECT_EQ(st_.status.rfind(kSavedText, 0), 0u) << st_.status;
  EXPECT_NE(st_.status.find(" Could not write the list of keys ("), std::string::npos) << st_.status;
  EXPECT_TRUE(st_.status.ends_with(").")) << st_.status;
}

}  // namespace
}  // namespace qx::app
