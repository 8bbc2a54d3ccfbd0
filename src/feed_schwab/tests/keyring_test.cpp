// The broker login through a real Secret Service: a gnome-keyring on a private bus that
// the test starts itself; saved by one store, read back by a fresh one.
#include <gtest/gtest.h>

#include "feed_schwab/login.hpp"
#include "keychain/keychain.hpp"
#include "keychain/tests/private_bus.hpp"

// libsecret keeps a few bytes of every item proxy a search creates; that is the library's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:secret_item_new_for_dbus_path\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace qx::feed_schwab {
namespace {

TEST(BrokerKeyring, LoginRoundTripThroughSecretService) {
  keychain::testing::PrivateBus bus;
  ASSERT_EQ(bus.start(/*with_keyring=*/true), "") << "the private keyring did not start";
  SchwabLogin login;
  login.app_key = "KEY-123456789";
  login.app_secret = "SECRET";
  login.redirect_uri = "https://127.0.0.1:8182";
  login.token = LoginToken{};
  login.token->refresh = "REFRESH";
  login.token->issued_at = 1700000000;
  {
    keychain::Keychain kc(keychain::make_secret_service_backend(), keychain::make_pass_through_sealer(),
                          keychain::KeychainOptions{bus.dir() + "/run/a.lock"});
    auto store = make_keychain_login_store(&kc);
    ASSERT_TRUE(store->save(login));
  }
  keychain::Keychain kc(keychain::make_secret_service_backend(), keychain::make_pass_through_sealer(),
                        keychain::KeychainOptions{bus.dir() + "/run/b.lock"});
  auto store = make_keychain_login_store(&kc);
  auto back = store->load();
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(back->has_value());
  EXPECT_TRUE(login_equal(**back, login));
  ASSERT_TRUE(store->remove());
  EXPECT_FALSE(store->load()->has_value());
  bus.stop();
}

}  // namespace
}  // namespace qx::feed_schwab
