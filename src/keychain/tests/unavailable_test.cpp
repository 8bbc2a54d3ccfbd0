// Without a Secret Service the store says so, and only so: no bus at all, and a bus on
// which nobody offers the service.
#include <gtest/gtest.h>

#include "keychain/keychain.hpp"
#include "keychain/tests/private_bus.hpp"

namespace qx::keychain {
namespace {

using K = KeychainErrorKind;

void expect_unavailable(const std::string& lock) {
  Keychain kc(make_secret_service_backend(), make_pass_through_sealer(), KeychainOptions{lock});
  const std::vector<uint8_t> secret = {1, 2, 3};
  EXPECT_EQ(kc.store("Ostrevo/venue/x/y", secret).error().kind, K::Unavailable);
  EXPECT_EQ(kc.read("Ostrevo/venue/x/y").error().kind, K::Unavailable);
  EXPECT_EQ(kc.remove("Ostrevo/venue/x/y").error().kind, K::Unavailable);
  EXPECT_FALSE(kc.available());
  EXPECT_EQ(venue_credential_load(kc, "x", "y").error(),
            "keychain: no OS keychain available (Windows: no credential set for this logon session; macOS: the login "
            "keychain did not answer; Linux: install libsecret-tools and run a Secret Service provider)");
}

// The two cases run in their own processes under ctest; run together, the one without
// a bus must come first, before any connection exists in the process.
TEST(Unavailable, NoSessionBus) {
  testing::PrivateBus bus;  // only for the temporary folders
  ASSERT_EQ(bus.start(false), "");
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.dir() + "/no-such-bus").c_str(), 1);
  expect_unavailable(bus.dir() + "/lock");
  bus.stop();
}

TEST(Unavailable, BusWithoutSecretService) {
  testing::PrivateBus bus;
  ASSERT_EQ(bus.start(false), "");
  expect_unavailable(bus.dir() + "/lock");
  bus.stop();
}

}  // namespace
}  // namespace qx::keychain
