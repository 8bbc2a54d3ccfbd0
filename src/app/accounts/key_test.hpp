#pragma once
// Exchange API keys before they are used: the check of each typed field, the gate that
// keeps coming-soon venues from being tested, the Coinbase sandbox rule, and the read-only
// key test that runs on its own thread ("ostrevo-key-test", one request of up to 12 s).
// Secrets live only in the texts a test takes over and are wiped before they are freed.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/accounts/accounts_file.hpp"
#include "import/channel.hpp"
#include "keychain/keychain.hpp"
#include "venue_api/account_client.hpp"
#include "venue_keytest/keytest.hpp"

namespace qx::app {

// The result of one test, or the refusal of a save. `can_withdraw` and `can_trade`:
// 0 no, 1 yes, 2 the venue does not say. `kind`: 0 works, 1 wrong key or secret,
// 2 missing permission, 3 address refused, 4 clock off, 5 not tested or refused,
// 6 the venue could not be reached.
struct KeyTestOutcome {
  std::string message;
  uint8_t can_withdraw = 2;
  uint8_t can_trade = 2;
  uint8_t kind = 5;
  friend bool operator==(const KeyTestOutcome&, const KeyTestOutcome&) = default;
};
KeyTestOutcome key_refusal(std::string message, uint8_t kind = 5);

// The venues keys can be made for (Binance.US, Coinbase Exchange, Kraken) and the client
// their tests go through. Shared read-only between the window and its test threads.
struct KeyVenues {
  venue_keytest::VenueCatalogue catalogue;
  std::shared_ptr<const venue_api::AccountHttpClient> client;
  // The entry of a venue id; null when the catalogue has none.
  const venue_keytest::VenueAccount* find(std::string_view venue) const;
};
// The venues on their public addresses with the guarded client and a 12 s time-out; or,
// for tests, every venue on one base address (a loopback mock).
std::shared_ptr<const KeyVenues> key_venues_public();
std::shared_ptr<const KeyVenues> key_venues_at(const std::string& base);

// The protected store of exchange keys; shared with a running stored-key test.
using KeyStorePtr = std::shared_ptr<keychain::VenueCredentialStore>;

// "The API key is empty." and the other field messages, else the text trimmed of
// Unicode white space. `field` is "API key", "secret" or "passphrase".
std::expected<std::string, std::string> check_key_field(std::string_view field, std::string_view text);
// "Binance.US", "Kraken", ...; "This exchange" for any id the table does not know.
std::string key_venue_display_name(std::string_view venue);
// A Coinbase key whose label holds "sandbox" in any ASCII case.
bool is_coinbase_sandbox_key(std::string_view venue, std::string_view label);
// Whether the venue's key form has a passphrase field.
bool venue_has_passphrase(const venue_keytest::VenueAccount& venue);

inline constexpr const char* kSandboxKeyText =
    "This is a sandbox key, so it is not tested against the real Coinbase Exchange (it does not exist there). It is "
    "checked when you connect it in Live trading, which uses the sandbox site.";
inline constexpr const char* kComingSoonTail = ": coming soon. Waiting for the exchange's permission.";
// "Could not reach <name>. Check your internet connection ... and test again."
std::string key_test_unreachable_text(std::string_view name);

// The whole test of a typed or read key (blocking; the test thread only). The texts are
// the caller's and are not wiped here; every copy made inside is.
KeyTestOutcome run_key_test(const KeyVenues& venues, std::string_view venue, std::string_view key,
                            std::string_view secret, std::string_view passphrase, int64_t now_ms);

// The text without Unicode white space at either end.
std::string_view key_text_trim(std::string_view text);
// Clears a text's whole buffer, then empties it.
void wipe_text(std::string& s);

// The test of a typed key: takes over the three texts, wipes them after the test, sends
// one outcome. Null when the thread could not start (the texts are wiped then too).
std::optional<import::OneShotReceiver<KeyTestOutcome>> key_test_start_typed(std::shared_ptr<const KeyVenues> venues,
                                                                            std::string venue, std::string key,
                                                                            std::string secret, std::string passphrase);
// The test of a stored key: reads it from the store on the thread (a sandbox key is not
// read), tests it, wipes what it read, sends one outcome.
std::optional<import::OneShotReceiver<KeyTestOutcome>> key_test_start_stored(std::shared_ptr<const KeyVenues> venues,
                                                                             AccountEntry entry, KeyStorePtr store);
// The thread bodies, for tests that run them on their own thread.
void test_typed_key_thread(import::OneShotSender<KeyTestOutcome> reply, std::shared_ptr<const KeyVenues> venues,
                           std::string venue, std::string key, std::string secret, std::string passphrase);
void test_stored_key_thread(import::OneShotSender<KeyTestOutcome> reply, std::shared_ptr<const KeyVenues> venues,
                            AccountEntry entry, KeyStorePtr store);

}  // namespace qx::app
