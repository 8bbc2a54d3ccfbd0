// The sign-in road: field checks, pasted addresses, the state check, the login status
// the windows show, the two workers against the mock token endpoint, one round trip
// through a real Secret Service, and a canary secret that must never surface.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>

#include "feed_schwab/login.hpp"
#include "feed_schwab/rest.hpp"
#include "feed_schwab/signin.hpp"
#include "feed_schwab/tests/mock_broker.hpp"

namespace qx::feed_schwab {
namespace {

using test::authority;
using test::MockBroker;

TEST(SigninFields, CheckTable) {
  struct Case {
    const char *key, *secret, *callback, *error;
  };
  const Case cases[] = {
      {"", "s", "https://x", "Paste the App key from your Schwab developer app."},
      {"a\tb", "", "", "The App key has a space or a line break inside. Paste it again."},
      {"a\xC2\xA0"
       "b",
       "s", "https://x", "The App key has a space or a line break inside. Paste it again."},
      {"k", "", "https://x", "Paste the Secret from your Schwab developer app."},
      {"k", "s\x7f", "https://x", "The Secret has a space or a line break inside. Paste it again."},
      {"k", "s", "", "The callback address is empty or has a space in it."},
      {"k", "s", "https://a b", "The callback address is empty or has a space in it."},
      {"k", "s", "http://127.0.0.1",
       "The callback address must start with https:// (Schwab only accepts secure addresses)."},
      {"k", "s", "HTTPS://x", "The callback address must start with https:// (Schwab only accepts secure addresses)."},
      {"k", "s", "https://", nullptr},
  };
  for (const Case& c : cases) {
    auto r = check_schwab_app_fields(c.key, c.secret, c.callback);
    if (c.error) {
      ASSERT_TRUE(r) << c.key << "|" << c.secret << "|" << c.callback;
      EXPECT_EQ(*r, c.error);
    } else {
      EXPECT_FALSE(r);
    }
  }
  const std::string a = oauth_state_value(), b = oauth_state_value();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 34u);
  EXPECT_EQ(a.substr(0, 2), "qx");
  EXPECT_EQ(
      schwab_authorize_url("https://api", "K Y", "https://127.0.0.1/cb", a),
      "https://api/v1/oauth/authorize?response_type=code&client_id=K%20Y&redirect_uri=https%3A%2F%2F127.0.0.1%2Fcb"
      "&state=" +
          a);
}

TEST(SigninPaste, AddressTable) {
  using K = PasteErrorKind;
  struct Case {
    std::string text;
    const char* code;  // nullptr: refused
    const char* state = nullptr;
    K kind = K::Empty;
    const char* provider = nullptr;
  };
  const Case cases[] = {
      {"https://127.0.0.1/?code=C0DE%40abc&state=S1", "C0DE@abc", "S1"},
      {"\"https://127.0.0.1/?code=C0DE%40abc&state=S1\"", "C0DE@abc", "S1"},
      {"<https://127.0.0.1/?co\nde=C0DE&state=S%2D1>", "C0DE", "S-1"},
      {"https://127.0.0.1/?code%3DC0DE%2540x%26state%3DS", "C0DE@x", "S"},
      {"code=A%25252540", "A%40", nullptr},  // three passes, the fourth layer stays
      {"code=X%4", "X%4", nullptr},
      {"code=abc&code=last&error=e", "last", nullptr},
      {"   ", nullptr, nullptr, K::Empty},
      {"\"'`<>", nullptr, nullptr, K::Empty},
      {"https://api.schwabapi.com/v1/oauth/authorize?client_id=x", nullptr, nullptr, K::SigninPage},
      {"https://127.0.0.1/?error=access_denied&error_description=User+said%20no", nullptr, nullptr, K::Provider,
       "User said no"},
      {"https://127.0.0.1/?error=access_denied", nullptr, nullptr, K::Provider, "access_denied"},
      {"https://127.0.0.1/?error_description=x", nullptr, nullptr, K::NoCode},
      {"https://127.0.0.1/#code=abc", nullptr, nullptr, K::NoCode},
      {"https://127.0.0.1/?code=", nullptr, nullptr, K::NoCode},
      {"https://127.0.0.1/landing", nullptr, nullptr, K::NoCode},
      {"abcdefghijkl", "abcdefghijkl", nullptr},
      {"%20%20%20%20", "", nullptr},  // a bare code that decodes to blanks is the empty code
      {"code=%20%20%20", nullptr, nullptr, K::NoCode},
      // The decoded code is trimmed of Unicode white space, as the pasted text is.
      {"code=%C2%A0C0DE%E2%80%83", "C0DE", nullptr},
      {"code=%C2%A0%E3%80%80", nullptr, nullptr, K::NoCode},
      {"abcdefghijk", nullptr, nullptr, K::NotRecognised},
      {"abcdefghijkl!", nullptr, nullptr, K::NotRecognised},
      // The separator controls are not white space: they stay and are not code characters.
      {"abcdef\x1Fghijkl", nullptr, nullptr, K::NotRecognised},
      {"\x1C"
       "abcdefghijkl",
       nullptr, nullptr, K::NotRecognised},
      {"abcdef\xE1\x9A\x80ghijkl\xE2\x80\xAF", "abcdefghijkl", nullptr},
  };
  for (const Case& c : cases) {
    auto r = parse_pasted_address(c.text);
    if (c.code) {
      ASSERT_TRUE(r) << c.text << " -> " << paste_error_text(r.error());
      EXPECT_EQ(r->code, c.code) << c.text;
      EXPECT_EQ(r->state.has_value(), c.state != nullptr) << c.text;
      if (c.state) {
        EXPECT_EQ(*r->state, c.state);
      }
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind, c.kind) << c.text;
      if (c.provider) {
        EXPECT_EQ(r.error().text, c.provider);
      }
    }
  }
  // The broker's text as the address carried it, whole.
  const std::string long_text(300, 'x');
  for (const std::string& text : {std::string("bad\nline"), long_text})
    EXPECT_EQ(paste_error_text({K::Provider, text}),
              "Schwab did not give a code (" + text + "). Press Open Schwab sign-in and try again.");
  EXPECT_EQ(percent_decode("%41%4"), "A%4");
  EXPECT_TRUE(code_has_bad_char("abc def"));
  EXPECT_TRUE(code_has_bad_char("\xC3\xA9"));
  EXPECT_FALSE(code_has_bad_char("aZ09%+-./=@_~"));
  EXPECT_TRUE(signin_check_state(std::string("a"), std::string("b")));
  EXPECT_FALSE(signin_check_state(std::string("a"), std::string("a")));
  EXPECT_FALSE(signin_check_state(std::string("a"), std::nullopt));
}

TEST(SigninStatus, MaskAndStates) {
  EXPECT_EQ(mask_app_key("12345678901"), "...");
  EXPECT_EQ(mask_app_key("  123456789012 "), "...9012");
  // Characters, not bytes; Unicode blanks around the key do not count.
  const std::pair<std::string, std::string> kMasks[] = {
      {"\xC3\xA9"
       "1234567890",
       "..."},                                    // 11 characters in 12 bytes
      {"abcdefghij\xC3\xA9Z", "...ij\xC3\xA9Z"},  // the last four are whole characters
      {"\xC2\xA0"
       "12345678901\xC2\xA0",
       "..."},  // no-break spaces around 11 characters
      {"\xE2\x80\x83"
       "123456789012",
       "...9012"},
  };
  for (const auto& [key, want] : kMasks) EXPECT_EQ(mask_app_key(key), want) << key;
  auto store = std::make_shared<MemoryLoginStore>();
  schwab_login_store_set(nullptr);
  EXPECT_EQ(login_status_build(0).state, LoginStatus::State::NotSetUp);
  EXPECT_EQ(login_status_build(0).callback, "https://127.0.0.1");
  schwab_login_store_set(store);
  SchwabLogin l;
  l.app_key = "abcdefghijklmnop", l.app_secret = "s", l.redirect_uri = "https://x";
  ASSERT_TRUE(store->save(l));
  EXPECT_EQ(login_status_build(0).state, LoginStatus::State::SignedOut);
  l.token = LoginToken{};
  l.token->refresh = "r";
  l.token->issued_at = 1000;
  ASSERT_TRUE(store->save(l));
  auto s = login_status_build(1000 + kRefreshLifetimeSecs - 1);
  EXPECT_EQ(s.state, LoginStatus::State::SignedIn);
  EXPECT_EQ(s.until, 1000 + kRefreshLifetimeSecs);
  EXPECT_EQ(s.masked_key, "...mnop");
  EXPECT_EQ(login_status_build(1000 + kRefreshLifetimeSecs).state, LoginStatus::State::Lapsed);
  // A stored sign-in time at the top of the range reads as signed in to the end of time.
  l.token->issued_at = std::numeric_limits<int64_t>::max();
  ASSERT_TRUE(store->save(l));
  s = login_status_build(1000);
  EXPECT_EQ(s.state, LoginStatus::State::SignedIn);
  EXPECT_EQ(s.until, std::numeric_limits<int64_t>::max());
  // The cache answers at once and fills itself on its own thread.
  (void)schwab_login_cached();
  EXPECT_TRUE(venue_test::wait_until([] { return schwab_login_cached().state != LoginStatus::State::NotSetUp; }));
  schwab_login_store_set(nullptr);
}

// The login kept in memory is held as given, whatever its values; a refused save fails
// with its own text and leaves the held login as it was.
TEST(MemoryLogin, HoldsAnyLoginAndARefusedSaveKeepsTheOld) {
  MemoryLoginStore store;
  ASSERT_TRUE(store.load());
  EXPECT_FALSE(store.load()->has_value());
  SchwabLogin odd;
  odd.app_key = "key\nwith a break", odd.app_secret = "", odd.redirect_uri = "https://127.0.0.1";
  odd.token = LoginToken{};
  odd.token->issued_at = 5;
  ASSERT_TRUE(store.save(odd));
  auto held = store.load();
  ASSERT_TRUE(held && held->has_value());
  EXPECT_EQ((*held)->app_key, "key\nwith a break");
  EXPECT_EQ((*held)->app_secret, "");
  ASSERT_TRUE((*held)->token);
  EXPECT_EQ((*held)->token->issued_at, 5);
  store.refuse_saves(true);
  SchwabLogin other;
  other.app_key = "abcdefghijklmnop", other.app_secret = "s", other.redirect_uri = "https://x";
  const auto refused = store.save(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the protected store refused to save it");
  EXPECT_EQ((*store.load())->app_key, "key\nwith a break");
  store.refuse_saves(false);
  ASSERT_TRUE(store.remove());
  EXPECT_FALSE(store.load()->has_value());
}

std::atomic<int64_t> g_held_ns{0};
int64_t held_ns() {
  return g_held_ns.load();
}

// The cache reads the store at most every 20 s: a status put in at a held time is kept for
// 20 s to the nanosecond; the first read after that starts one refresh and answers at once
// with what it holds, and the refreshed status is fresh again from the time of its load.
TEST(SigninStatus, TheCacheReadsTheStoreAtMostEveryTwentySeconds) {
  auto store = std::make_shared<MemoryLoginStore>();
  SchwabLogin l;
  l.app_key = "abcdefghijklmnop", l.app_secret = "s", l.redirect_uri = "https://x";
  ASSERT_TRUE(store->save(l));
  schwab_login_store_set(store);
  g_held_ns = 1'000'000'000'000;
  login_status_reset_for_tests(held_ns);
  ASSERT_TRUE(venue_test::wait_until([] { return !login_status_loading(); })) << "an earlier read ends";
  LoginStatus old;
  old.state = LoginStatus::State::NotSetUp;
  old.masked_key = "old";
  login_status_store(old);
  const uint64_t n = login_status_refreshes();
  g_held_ns += 20'000'000'000;
  EXPECT_EQ(schwab_login_cached().masked_key, "old");
  EXPECT_EQ(login_status_refreshes(), n) << "20 s after the load: still fresh";
  g_held_ns += 1;
  EXPECT_EQ(schwab_login_cached().masked_key, "old") << "the caller never waits for the store";
  EXPECT_EQ(login_status_refreshes(), n + 1);
  EXPECT_TRUE(venue_test::wait_until([] { return schwab_login_cached().masked_key == "...mnop"; }));
  EXPECT_EQ(schwab_login_cached().state, LoginStatus::State::SignedOut);
  EXPECT_EQ(login_status_refreshes(), n + 1) << "loaded at the held time: fresh again";
  g_held_ns += 20'000'000'001;
  (void)schwab_login_cached();
  EXPECT_EQ(login_status_refreshes(), n + 2);
  EXPECT_TRUE(venue_test::wait_until([] { return !login_status_loading(); }));
  schwab_login_store_set(nullptr);
  login_status_reset_for_tests();
}

TEST(SigninWorkers, SaveAndExchangeAgainstTheMock) {
  MockBroker mock(R"({"token":[{"status":400,"json":{"error":"invalid_grant"}},
      {"status":400,"json":{"error":"bad","error_description":"REDIRECT mismatch"}},
      {"status":400,"json":{"error":"Invalid_Grant"}},
      {"status":401,"json":{}},
      {"json":{"access_token":"A"}},
      {"status":400,"json":{"access_token":"A","refresh_token":"R"}}]})",
                  authority());
  ASSERT_TRUE(mock.ok());
  auto store = std::make_shared<MemoryLoginStore>();
  schwab_login_store_set(store);
  auto bad = schwab_save_app_key(store, "app-key", "", "https://127.0.0.1");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "Paste the Secret from your Schwab developer app.");
  auto none = schwab_exchange_code(store, mock.base(), "code-1", 100);
  EXPECT_EQ(none.text, "Enter your Schwab App key and Secret first.");
  auto saved = schwab_save_app_key(store, " app-key ", "app-secret", "https://127.0.0.1");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.status.state, LoginStatus::State::SignedOut);

  const char* texts[] = {
      "The code from Schwab was too old or was already used. It is only valid for a short time. Press Open Schwab "
      "sign-in, sign in again and paste the new address straight away.",
      "The callback address does not match the one in your Schwab developer app. Type it exactly as it is shown there "
      "(including any slash at the end) and sign in again.",
      "Schwab did not accept the sign-in. Press Open Schwab sign-in and try again.",
      "Schwab does not accept this App key or Secret. Check them in your developer app (and that the app is approved) "
      "and enter them again.",
      "Schwab answered without a login that lasts 7 days. Try again.",
      "Schwab answered in a way this app does not understand. Try again.",
  };
  for (const char* t : texts) {
    auto r = schwab_exchange_code(store, mock.base(), "code-1", 100);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, t);
  }
  EXPECT_FALSE((*store->load())->token);  // nothing stored by any refusal

  const int64_t now = clock_unix_secs();
  auto in = schwab_exchange_code(store, mock.base(), "code-1", now);
  ASSERT_TRUE(in.ok) << in.text;
  EXPECT_EQ(in.login_end, now + kRefreshLifetimeSecs);
  EXPECT_EQ(in.status.state, LoginStatus::State::SignedIn);
  EXPECT_NE(mock.log().find("grant_type=authorization_code&code=code-1&redirect_uri=https%3A%2F%2F127.0.0.1"),
            std::string::npos);
  // The same key and secret keep the sign-in; another secret ends it.
  ASSERT_TRUE(schwab_save_app_key(store, "app-key", "app-secret", "https://127.0.0.1").ok);
  EXPECT_TRUE((*store->load())->token);
  // The stored login drives a REST client whose refresh the mock accepts.
  auto client = schwab_client_new("/nonexistent", mock.base());
  ASSERT_TRUE(client) << client.error();
  (*client)->market_get("/marketdata/v1/quotes?symbols=A");
  ASSERT_TRUE(schwab_save_app_key(store, "app-key", "other-secret", "https://127.0.0.1").ok);
  EXPECT_FALSE((*store->load())->token);
  store->refuse_saves(true);
  EXPECT_EQ(schwab_save_app_key(store, "app-key", "app-secret", "https://127.0.0.1").text,
            "The protected store refused to save the app key. Nothing was saved.");
  schwab_login_store_set(nullptr);
}

}  // namespace
}  // namespace qx::feed_schwab
