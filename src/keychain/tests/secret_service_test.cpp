// The credential store over the real Secret Service: a gnome-keyring on a private bus,
// checked from outside with libsecret's own command-line tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "keychain/keychain.hpp"
#include "keychain/tests/private_bus.hpp"
#include "keychain/tests/test_data.hpp"

// libsecret 0.20 keeps a few bytes of every item proxy a search creates (inside
// secret_item_new_for_dbus_path); that is the library's, not ours.
// glib has no frame pointers: full unwinding lets the suppression see the function.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:secret_item_new_for_dbus_path\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace qx::keychain {
namespace {

using K = KeychainErrorKind;

using test::bytes_of;
using test::to_vec;

class SecretService : public ::testing::Test {
 protected:
  // A failed assertion here would only mark every test skipped; the reason is kept
  // and each test fails on it instead, naming the package that is missing.
  static void SetUpTestSuite() { start_error_ = bus_.start(/*with_keyring=*/true); }
  static void TearDownTestSuite() { bus_.stop(); }

  void SetUp() override {
    ASSERT_EQ(start_error_, "") << "the private keyring did not start";
    kc_ = std::make_unique<Keychain>(make_secret_service_backend(), make_pass_through_sealer(),
                                     KeychainOptions{bus_.dir() + "/run/test.lock"});
  }

  // Entry names of our schema's items as the keyring lists them, sorted.
  static std::vector<std::string> keyring_names() {
    // secret-tool writes the attributes to its standard error.
    const auto out = testing::PrivateBus::run({"secret-tool", "search", "--all", "user", "Ostrevo"}, true);
    std::vector<std::string> names;
    if (!out) return names;
    std::istringstream in(*out);
    std::string line;
    const std::string tag = "attribute.target = ";
    while (std::getline(in, line))
      if (line.rfind(tag, 0) == 0) names.push_back(line.substr(tag.size()));
    std::sort(names.begin(), names.end());
    return names;
  }

  static testing::PrivateBus bus_;
  static std::string start_error_;
  std::unique_ptr<Keychain> kc_;
};
testing::PrivateBus SecretService::bus_;
std::string SecretService::start_error_;

TEST_F(SecretService, StoresAtTheSizeBoundaries) {
  const std::string key = "Ostrevo/venue/Kraken/main";
  const std::string t = "Ostrevo/venue/%4braken/main";
  EXPECT_TRUE(kc_->available());
  ASSERT_EQ(kc_->read(key).error().kind, K::NotFound);

  const auto s2559 = bytes_of(2559, 1);
  ASSERT_TRUE(kc_->store(key, s2559).has_value());
  EXPECT_EQ(keyring_names(), std::vector<std::string>{t});
  // The entry's blob as another Secret Service client sees it: kind 1, then the data.
  const auto raw = testing::PrivateBus::run({"secret-tool", "lookup", "target", t, "user", "Ostrevo"});
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->size(), 2560u);
  EXPECT_EQ((*raw)[0], '\1');
  EXPECT_TRUE(std::equal(s2559.begin(), s2559.end(), reinterpret_cast<const uint8_t*>(raw->data() + 1)));
  EXPECT_EQ(to_vec(kc_->read(key).value()), s2559);

  const auto s2560 = bytes_of(2560, 2);
  ASSERT_TRUE(kc_->store(key, s2560).has_value());
  EXPECT_EQ(keyring_names(), (std::vector<std::string>{t, t + "#1.1", t + "#1.2"}));
  EXPECT_EQ(to_vec(kc_->read(key).value()), s2560);

  const auto s65536 = bytes_of(65536, 3);
  ASSERT_TRUE(kc_->store(key, s65536).has_value());
  const auto names = keyring_names();
  ASSERT_EQ(names.size(), 1u + 26u);  // 65536 bytes: 25 full chunks and one of 1761
  for (size_t i = 1; i < names.size(); ++i) EXPECT_EQ(names[i].substr(0, t.size() + 3), t + "#2.");
  EXPECT_EQ(to_vec(kc_->read(key).value()), s65536);

  EXPECT_EQ(kc_->store(key, bytes_of(65537, 4)).error().kind, K::TooLarge);
  EXPECT_EQ(to_vec(kc_->read(key).value()), s65536);
  ASSERT_TRUE(kc_->remove(key).has_value());
  EXPECT_EQ(keyring_names(), std::vector<std::string>{});
  EXPECT_EQ(kc_->read(key).error().kind, K::NotFound);
  EXPECT_EQ(kc_->remove(key).error().kind, K::NotFound);
}

TEST_F(SecretService, DeleteLeavesLongerKeysAndDamageIsSeen) {
  ASSERT_TRUE(kc_->store("Ostrevo/venue/x/main", bytes_of(5000, 1)).has_value());
  ASSERT_TRUE(kc_->store("Ostrevo/venue/x/main2", bytes_of(5000, 2)).has_value());
  ASSERT_TRUE(kc_->remove("Ostrevo/venue/x/main").has_value());
  EXPECT_EQ(to_vec(kc_->read("Ostrevo/venue/x/main2").value()), bytes_of(5000, 2));
  EXPECT_EQ(keyring_names().size(), 3u);
  // A chunk removed by another program makes the secret damaged, not missing.
  ASSERT_TRUE(
      testing::PrivateBus::run({"secret-tool", "clear", "target", "Ostrevo/venue/x/main2#1.2", "user", "Ostrevo"}));
  EXPECT_EQ(kc_->read("Ostrevo/venue/x/main2").error().kind, K::Damaged);
  ASSERT_TRUE(kc_->remove("Ostrevo/venue/x/main2").has_value());
  EXPECT_EQ(keyring_names(), std::vector<std::string>{});
}

TEST_F(SecretService, VenueCredentialsThroughTheDefaultStore) {
  // The process-wide store finds the keyring through the session's environment.
  EXPECT_TRUE(keychain_available());
  auto store = make_venue_credential_store();
  ApiKeyCredential k;
  k.key = "AKEY";
  k.secret = "c2VjcmV0=";
  k.passphrase = "pass phrase";
  ASSERT_TRUE(store->save("coinbase", "main", k).has_value());
  EXPECT_EQ(std::get<ApiKeyCredential>(store->load("coinbase", "main").value()), k);
  const auto raw = keychain_read("Ostrevo/venue/coinbase/main");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->view(), "v1 apikey\nkey=AKEY\nsecret=c2VjcmV0=\npassphrase=pass phrase\n");
  ASSERT_TRUE(store->remove("coinbase", "main").has_value());
  ASSERT_TRUE(store->remove("coinbase", "main").has_value());
  EXPECT_EQ(store->load("coinbase", "main").error(), "keychain: keychain item not found");
  const std::vector<uint8_t> login = {'{', '}'};
  ASSERT_TRUE(keychain_store("Ostrevo/venue/schwab/login", login).has_value());
  EXPECT_EQ(to_vec(keychain_read("Ostrevo/venue/schwab/login").value()), login);
  ASSERT_TRUE(keychain_delete("Ostrevo/venue/schwab/login").has_value());
}

}  // namespace
}  // namespace qx::keychain
