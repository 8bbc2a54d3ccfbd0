// The broker login's stored text, the credential-store round trip through an in-memory
// manager, the store's failure texts, the registered store and the token load, and the
// wipe of old token files (absent, empty, pipe, link).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "feed_schwab/login.hpp"
#include "feed_schwab/token.hpp"
#include "keychain/keychain.hpp"

namespace qx::feed_schwab {
namespace {

// The token is optional because the stored text has two forms, four lines without it and eight
// with it. The negative issued_at makes sure the sign survives writing and reading.
SchwabLogin sample_login(bool with_token) {
  SchwabLogin l;
  l.app_key = "KEY123";
  l.app_secret = "SECRET456";
  l.redirect_uri = "https://127.0.0.1:8182/cb";
  if (with_token) {
    LoginToken t;
    t.access = "ACC";
    t.refresh = "REF";
    t.access_expires_at = 1700000000;
    t.issued_at = -5;
    l.token = t;
  }
  return l;
}

// Pins the exact bytes of both written forms, then checks that reading them gives an equal login,
// and last that values which would break the line format are refused.
TEST(LoginText, WrittenFormAndRoundTrip) {
  auto four = schwab_login_text(sample_login(false));
  ASSERT_TRUE(four);
  EXPECT_EQ(*four, "v1 schwab-login\napp_key=KEY123\napp_secret=SECRET456\nredirect_uri=https://127.0.0.1:8182/cb\n");
  SchwabLogin with = sample_login(true);
  // An empty access token is allowed, unlike an empty app secret: it is written as "-" and must
  // come back as empty in the loop below.
  with.token->access.clear();
  auto eight = schwab_login_text(with);
  ASSERT_TRUE(eight);
  EXPECT_EQ(*eight,
            "v1 schwab-login\napp_key=KEY123\napp_secret=SECRET456\nredirect_uri=https://127.0.0.1:8182/cb\n"
            "access=-\naccess_expires_at=1700000000\nrefresh=REF\nissued_at=-5\n");
  for (const SchwabLogin& l : {sample_login(false), sample_login(true), with}) {
    auto text = schwab_login_text(l);
    ASSERT_TRUE(text);
    auto back = schwab_login_parse(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(login_equal(l, *back));
  }
  // A line break inside a value would start a new line in the stored text, so "\n" and "\r" are
  // both refused, as is an empty secret.
  for (const char* bad : {"", "a\nb", "a\rb"}) {
    SchwabLogin l = sample_login(true);
    l.app_secret = bad;
    auto t = schwab_login_text(l);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "a value is empty or has a line break");
  }
  SchwabLogin nul = sample_login(true);
  // The explicit length of 3 keeps the zero byte and the "b"; built from the literal alone, the
  // string would end after "a".
  nul.token->refresh = std::string("a\0b", 3);
  EXPECT_FALSE(schwab_login_text(nul));
}

// Each row is a stored text with either the error it must give or the values it must load. Rows
// with an error leave the other members at their defaults, which are not looked at.
TEST(LoginText, ReadingTable) {
  struct Case {
    std::string text;
    const char* error = nullptr;  // nullptr: loads
    const char* app_key = nullptr;
    const char* redirect = nullptr;
    bool token = false;
    const char* access = nullptr;
    int64_t expires = 0, issued = 0;
  };
  const Case cases[] = {
      {"v1 schwab-login\r\napp_key=a=b\r\napp_secret=s\r\n", nullptr, "a=b", "https://127.0.0.1", false, "", 0, 0},
      {"v1 schwab-login\napp_key=k\napp_secret=s\nredirect_uri=https://x\naccess=-\nrefresh=r\nissued_at=+7", nullptr,
       "k", "https://x", true, "", 0, 7},
      {"v1 schwab-login\napp_key=k\napp_key=second\napp_secret=s\nzzz=1\naccess=A\naccess_expires_at=x\nrefresh=r\n"
       "issued_at=-3\n",
       nullptr, "k", "https://127.0.0.1", true, "A", 0, -3},
      {"v1 schwab-login\napp_key=k\napp_secret=s\nrefresh=r\n", "the stored sign-in time is missing"},
      {"v1 schwab-login\napp_key=k\napp_secret=s\nrefresh=r\nissued_at=99999999999999999999\n",
       "the stored sign-in time is missing"},
      {"v1 schwab-login\napp_key=k\napp_secret=s\nrefresh=r\nissued_at=+-1\n", "the stored sign-in time is missing"},
      {"v1 schwab-login\napp_secret=s\n", "the stored app key is missing"},
      {"v1 schwab-login\n", "the stored app key is missing"},
      {"v1 schwab-login\napp_key=k\n", "the stored app secret is missing"},
      {"v1 schwab-login\napp_key=k\n\napp_secret=s\n", "a stored line has no '='"},
      {"", "the stored Schwab login has an unknown format"},
      {"v1 oauth\napp_key=k\n", "the stored Schwab login has an unknown format"},
      {"v1 schwab-login\napp_key=\xff\n", "the stored Schwab login is not text"},
  };
  for (const Case& c : cases) {
    auto r = schwab_login_parse(c.text);
    if (c.error) {
      // ASSERT rather than EXPECT, because error() on the next line may be used only when the
      // result holds no value.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->app_key, c.app_key);
    EXPECT_EQ(r->redirect_uri, c.redirect);
    // Stops the test when the token's presence differs, as the checks below dereference it.
    ASSERT_EQ(r->token.has_value(), c.token);
    if (c.token) {
      EXPECT_EQ(r->token->access, c.access);
      EXPECT_EQ(r->token->access_expires_at, c.expires);
      EXPECT_EQ(r->token->issued_at, c.issued);
    }
  }
}

// Gives each test its own temporary folder, in-memory backend, keychain and login store, so no
// login carries over between tests. The store is not registered here; a test that wants
// schwab_token_load to see it calls schwab_login_store_set itself.
class KeychainLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/qx-schwab-kc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto backend = std::make_unique<keychain::MemoryBackend>();
    // Taken before the move below, after which `backend` is null. The keychain owns the object, so
    // this pointer is good only while kc_ lives.
    mem_ = backend.get();
    kc_ = std::make_unique<keychain::Keychain>(std::move(backend), keychain::make_pass_through_sealer(),
                                               keychain::KeychainOptions{dir_ + "/lock", 30000});
    store_ = make_keychain_login_store(kc_.get());
  }
  void TearDown() override {
    // The registered store is shared by the whole process, so it is cleared first; otherwise a
    // later test would find this one. The store goes before the keychain because it was made from
    // a plain pointer to it.
    schwab_login_store_set(nullptr);
    store_.reset();
    kc_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  keychain::MemoryBackend* mem_ = nullptr;
  std::unique_ptr<keychain::Keychain> kc_;
  std::shared_ptr<SchwabLoginStore> store_;
};

// Walks one login through its life: nothing stored, saved, a refused replacement, a failing
// backend, and removal. An absent login is a successful load without a value, which is different
// from a failed load.
TEST_F(KeychainLogin, SaveLoadDeleteAndFailures) {
  auto none = store_->load();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(store_->remove());  // nothing there counts as removed

  ASSERT_TRUE(store_->save(sample_login(true)));
  auto got = store_->load();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_TRUE(login_equal(**got, sample_login(true)));
  // Reads through the keychain itself, past the login store, to see the stored bytes. The header
  // "v1 schwab-login" has 15 characters and the line break makes 16.
  auto direct = kc_->read(kSchwabLoginTarget);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->view().substr(0, 16), "v1 schwab-login\n");

  // A bad value never reaches the store; the stored login stays.
  SchwabLogin bad = sample_login(true);
  bad.app_secret = "two\nlines";
  // Equal counts before and after show that the bad value was refused before the backend was
  // called at all. No other call that uses the backend may stand between the two readings.
  const uint64_t ops = mem_->operations();
  auto refused = store_->save(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a value is empty or has a line break");
  EXPECT_EQ(mem_->operations(), ops);
  EXPECT_TRUE(login_equal(**store_->load(), sample_login(true)));

  // The failure stays in force until clear_failures, so it is cleared before the read failure is
  // set up and each error text is seen on its own.
  mem_->fail_all(keychain::MemoryBackend::Op::Write,
                 keychain::keychain_error(keychain::KeychainErrorKind::AccessDenied));
  auto no_save = store_->save(sample_login(false));
  ASSERT_FALSE(no_save);
  EXPECT_EQ(no_save.error(), "the protected store refused to save it (keychain access denied)");
  mem_->clear_failures();
  mem_->fail_all(keychain::MemoryBackend::Op::Read,
                 keychain::keychain_error(keychain::KeychainErrorKind::AccessDenied));
  auto no_load = store_->load();
  ASSERT_FALSE(no_load);
  EXPECT_EQ(no_load.error(), "the protected store could not be read (keychain access denied)");
  mem_->clear_failures();
  // The login from the first save is still there to remove, since neither the refused nor the
  // failed save replaced it.
  ASSERT_TRUE(store_->remove());
  EXPECT_FALSE(store_->load()->has_value());
}

// Goes through the sources in order: no store, a store with a login but no token, a store with a
// token, and then a failing store, where the settings in the folder are consulted.
TEST_F(KeychainLogin, TokenLoadTakesTheRegisteredStore) {
  const std::string folder = dir_ + "/schwab";
  // No store and no settings file: the legacy lookup's first reason.
  schwab_login_store_set(nullptr);
  auto none = schwab_token_load(folder);
  ASSERT_FALSE(none);
  EXPECT_EQ(schwab_error_text(none.error()), "auth: no app key: this program has none configured");

  schwab_login_store_set(store_);
  ASSERT_TRUE(store_->save(sample_login(false)));
  // A stored login without a token ends the lookup with its own message, so the user is told to
  // sign in and not that the app key is missing.
  auto unsigned_in = schwab_token_load(folder);
  ASSERT_FALSE(unsigned_in);
  EXPECT_EQ(schwab_error_text(unsigned_in.error()), "auth: Schwab is set up but not signed in: sign in to Schwab");

  ASSERT_TRUE(store_->save(sample_login(true)));
  std::filesystem::create_directories(folder);
  // The file holds other values than the store ("Y" and 2 against "REF" and -5), so the checks
  // below show which source was used. The temporary stream closes at the end of the statement, so
  // the text is on disk before the load.
  std::ofstream(folder + "/token.json") << R"({"access":"X","access_expires_at":1,"refresh":"Y","issued_at":2})";
  auto t = schwab_token_load(folder);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->refresh, "REF");
  EXPECT_EQ(t->issued_at, -5);
  // The loaded token carries the store it came from.
  EXPECT_EQ(t->store, store_);

  // A failing store behaves as if nothing were stored; the folder's settings decide.
  mem_->fail_all(keychain::MemoryBackend::Op::Read,
                 keychain::keychain_error(keychain::KeychainErrorKind::AccessDenied));
  // Only the key zud3_env names the app-key file.
  std::ofstream(folder + "/settings.cfg") << "orb4_env = \"" << folder << "/env\"\n";
  EXPECT_EQ(schwab_error_text(schwab_token_load(folder).error()), "auth: no app key: this program has none configured");
  // Replaces the earlier settings. The comment line and the blank before the name must not get in
  // the way; the error now moves on from "no app key" to the file it names, which does not exist
  // yet.
  std::ofstream(folder + "/settings.cfg") << "# old\n zud3_env = \"" << folder << "/env\"\n";
  auto missing = schwab_token_load(folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(schwab_error_text(missing.error()), "auth: app key file unreadable (entity not found)");
  // With the file in place the lookup gets one step further: it can be read, but no app key is
  // found in it.
  std::ofstream(folder + "/env") << "APP_KEY=x\n";
  EXPECT_EQ(schwab_error_text(schwab_token_load(folder).error()), "auth: app key file has no app key");
  // Nothing was written to the folder by any of this.
  EXPECT_FALSE(std::filesystem::exists(folder + "/token.json.tmp"));
}

// Tests two steps with each row: the path taken from the settings file, and the error text when
// that path is then followed. The files made first give the second step something to read, to
// reject as text, or to fail on.
TEST(LegacyFiles, SettingsFileAndAppKeyLookupTable) {
  char tmpl[] = "/tmp/qx-schwab-settings-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string d = tmpl;
  std::ofstream(d + "/key") << "APP_KEY=x\n";
  std::ofstream(d + "/binary") << "\xff not even text";
  std::ofstream(d + "/plain") << "x";
  std::filesystem::create_directories(d + "/a folder");
  // The 1,048,575 letters place the two-byte character across the 1 MiB mark, so a read that stops
  // there ends with half a character.
  std::ofstream(d + "/long") << std::string((size_t(1) << 20) - 1, 'a') << "\xC3\xA9 and more";
  // The UTF-8 bytes of U+00A0 and U+3000, two blanks outside ASCII.
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
  // `path` is empty when the settings name no file. That differs from a path of two blanks, which
  // is kept and then fails as a file that is not found.
  struct Case {
    std::string settings;
    std::optional<std::string> path;
    std::string lookup;
  };
  // When several lines give a path the last usable one wins, names are case-sensitive, and only
  // the first '=' separates, so "/x=y" stays whole.
  const Case cases[] = {
      {"zud3_env = \"" + d + "/key\"\n", d + "/key", "app key file has no app key"},
      // every quote at either end goes, and Unicode white space is trimmed like blanks
      {nbsp + "zud3_env" + ideographic + "=" + nbsp + "\"\"" + d + "/key\"\"" + nbsp + "\r\n", d + "/key",
       "app key file has no app key"},
      // nothing left after the quotes: the line is skipped, an earlier path stays
      {"zud3_env = " + d + "/key\nzud3_env = \"\"\n", d + "/key", "app key file has no app key"},
      {"zud3_env = \"\"\n", std::nullopt, "no app key: this program has none configured"},
      {"zud3_env = \"\"\"\"\n", std::nullopt, "no app key: this program has none configured"},
      // blanks inside the quotes are the path
      {"zud3_env = \"  \"\n", std::string("  "), "app key file unreadable (entity not found)"},
      {"zud3_env=" + d + "/x=y\n", d + "/x=y", "app key file unreadable (entity not found)"},
      {"zud3_env = " + d + "/missing\nzud3_env = " + d + "/key\n", d + "/key", "app key file has no app key"},
      {"# zud3_env = " + d + "/key\nZUD3_ENV = " + d + "/key\n", std::nullopt,
       "no app key: this program has none configured"},
      // settings that are not UTF-8 text read as none
      {"zud3_env = " + d + "/key\n\xC3\x28\n", std::nullopt, "no app key: this program has none configured"},
      // the app-key file is read as text: bytes that are not UTF-8 do not read
      {"zud3_env = " + d + "/binary\n", d + "/binary", "app key file unreadable (invalid data)"},
      {"zud3_env = " + d + "/a folder\n", d + "/a folder", "app key file unreadable (is a directory)"},
      {"zud3_env = " + d + "/plain/below\n", d + "/plain/below", "app key file unreadable (not a directory)"},
      // an endless device is read only so far: the lookup still ends
      {"zud3_env = /dev/zero\n", std::string("/dev/zero"), "app key file has no app key"},
      // a long file cut inside a character is still text
      {"zud3_env = " + d + "/long\n", d + "/long", "app key file has no app key"},
  };
  for (const Case& c : cases) {
    // Truncates, so that nothing of the previous row's settings is left, and closes the file
    // before the read on the next line.
    std::ofstream(d + "/settings.cfg", std::ios::trunc) << c.settings;
    const SchwabLegacySettings got = schwab_read_app_key_file(d);
    EXPECT_EQ(got.zud3_env, c.path) << c.settings;
    // Uses the result just read and not the folder, so a wrong path shows up in both checks.
    EXPECT_EQ(schwab_app_key_or_error(got).text, c.lookup) << c.settings;
  }
  std::filesystem::remove_all(d);
}

// The broker folder is the program's data folder joined with "schwab", whatever the
// environment says (a roaming folder set here for the case and put back after it).
TEST(LegacyFiles, BrokerFolderIsInTheDataFolder) {
  const char* was = std::getenv("APPDATA");
  // Copied into a string at once, because the setenv call below may invalidate the pointer getenv
  // returned.
  const std::optional<std::string> appdata = was ? std::optional<std::string>(was) : std::nullopt;
  ::setenv("APPDATA", "/tmp/roaming", 1);
  EXPECT_EQ(schwab_data_dir("/tmp/data"), "/tmp/data/schwab");
  // A trailing slash is not doubled, and an empty data folder gives the relative path "schwab" and
  // not "/schwab".
  EXPECT_EQ(schwab_data_dir("/tmp/data/"), "/tmp/data/schwab");
  EXPECT_EQ(schwab_data_dir(""), "schwab");
  // A variable that was absent is unset again; setting it to an empty text would leave a different
  // environment for later tests.
  if (appdata)
    ::setenv("APPDATA", appdata->c_str(), 1);
  else
    ::unsetenv("APPDATA");
}

// The wipe returns the bare names of the files it could not deal with, so an empty list means
// success, also for a folder that has none of them.
TEST(LegacyFiles, WipeTable) {
  char tmpl[] = "/tmp/qx-schwab-wipe-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string d = tmpl;
  EXPECT_FALSE(legacy_token_files_present(d));
  EXPECT_TRUE(legacy_token_files_wipe(d).empty());

  // A regular file with content, an empty one, a pipe and a link to a file outside.
  std::ofstream(d + "/token.json") << R"({"refresh":"R"})";
  // Opening the stream is enough to create the file, which stays at zero length; it must be
  // removed like one with content.
  std::ofstream(d + "/token.json.tmp").flush();
  // A pipe without a reader can block whoever opens it for writing. The wipe has to come back,
  // report the name and leave the pipe where it is.
  ASSERT_EQ(mkfifo((d + "/settings.cfg").c_str(), 0600), 0);
  EXPECT_TRUE(legacy_token_files_present(d));
  auto failed = legacy_token_files_wipe(d);
  EXPECT_EQ(failed, std::vector<std::string>{"settings.cfg"});
  EXPECT_FALSE(std::filesystem::exists(d + "/token.json"));
  EXPECT_FALSE(std::filesystem::exists(d + "/token.json.tmp"));
  EXPECT_TRUE(std::filesystem::is_fifo(d + "/settings.cfg"));
  // Removed by the test itself, since the wipe left it; otherwise its name would appear again in
  // the next result.
  std::filesystem::remove(d + "/settings.cfg");

  const std::string outside = d + "/outside.txt";
  std::ofstream(outside) << "keep me";
  // Overwriting or emptying through the link would reach a file that is not the broker's. The link
  // is therefore reported as not wiped, and the target's text is compared afterwards to show it is
  // untouched.
  std::filesystem::create_symlink(outside, d + "/token.json");
  EXPECT_EQ(legacy_token_files_wipe(d), std::vector<std::string>{"token.json"});
  std::ifstream in(outside);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep me");
  std::filesystem::remove_all(d);
}

}  // namespace
}  // namespace qx::feed_schwab
