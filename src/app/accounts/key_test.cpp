/*
 * Tests exchange API keys away from the calling thread and hands back one outcome through a
 * one-shot channel. The two start functions each launch a detached thread, for a typed key or for
 * one read from the store, and both thread bodies end up in run_key_test. That function finds the
 * venue, checks the fields, applies the availability gate and only then sends the request, so a
 * refusal costs no network traffic. Secrets are moved along this path, and the thread bodies drop
 * theirs before they reply.
 */
#include "app/accounts/key_test.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "app/accounts/detail/key_text.hpp"
#include "app/symbols/builtin.hpp"
#include "platform/thread.hpp"

namespace qx::app {

using venue_keytest::VenueAccount;

// Both permissions are 2, not 0: a refused test learned nothing about what the key may do.
KeyTestOutcome key_refusal(std::string message, uint8_t kind) {
  return {std::move(message), 2, 2, kind};
}

// Entries without an account are skipped. The pointer is borrowed from the catalogue, so the
// caller must keep the KeyVenues alive while using it; the test threads hold a shared pointer for
// that.
const VenueAccount* KeyVenues::find(std::string_view venue) const {
  for (const auto& e : catalogue.entries())
    if (e.account && e.account->info().id == venue) return e.account.get();
  return nullptr;
}

std::shared_ptr<const KeyVenues> key_venues_public() {
  // Built once, on the first call, and shared by later callers; C++ makes that first call
  // exclusive even when threads race. It is filled while still mutable and handed out as const.
  static const std::shared_ptr<const KeyVenues> venues = [] {
    auto v = std::make_shared<KeyVenues>();
    v->catalogue = venue_keytest::build_venue_catalogue();
    v->client = std::make_shared<venue_api::GuardedAccountClient>(std::chrono::seconds(12));
    return std::shared_ptr<const KeyVenues>(std::move(v));
  }();
  return venues;
}

std::shared_ptr<const KeyVenues> key_venues_at(const std::string& base) {
  auto v = std::make_shared<KeyVenues>();
  v->catalogue.add(venue_keytest::make_binanceus_account(base));
  v->catalogue.add(venue_keytest::make_coinbase_account(base));
  v->catalogue.add(venue_keytest::make_kraken_account(base));
  v->client = std::make_shared<venue_api::GuardedAccountClient>(std::chrono::seconds(12));
  return v;
}

std::expected<std::string, std::string> check_key_field(std::string_view field, std::string_view text) {
  // Trimming comes first, so a pasted " abc " passes as "abc" and outer blanks do not count
  // towards the 512 bytes, while "ab c" is refused. The messages name the field and never quote
  // its text, which may be a secret.
  const std::string_view t = key_trim_space(text);
  const std::string name(field);
  if (t.empty()) return std::unexpected("The " + name + " is empty.");
  if (t.size() > 512) return std::unexpected("The " + name + " is far too long: copy only the " + name + ".");
  if (has_space_or_control(t))
    return std::unexpected("The " + name + " has a space or a line break inside. Copy it again.");
  return std::string(t);
}

std::string key_venue_display_name(std::string_view venue) {
  constexpr std::pair<std::string_view, std::string_view> kNames[] = {{"okx", "OKX"},
                                                                      {"dydx", "dYdX"},
                                                                      {"bybit", "Bybit"},
                                                                      {"kraken", "Kraken"},
                                                                      {"schwab", "Schwab"},
                                                                      {"gemini", "Gemini"},
                                                                      {"deribit", "Deribit"},
                                                                      {"binance", "Binance (public data)"},
                                                                      {"coinbase", "Coinbase"},
                                                                      {"bitstamp", "Bitstamp"},
                                                                      {"binanceus", "Binance.US"},
                                                                      {"hyperliquid", "Hyperliquid"}};
  for (const auto& [id, name] : kNames)
    if (id == venue) return std::string(name);
  return "This exchange";
}

bool is_coinbase_sandbox_key(std::string_view venue, std::string_view label) {
  if (venue != "coinbase") return false;
  std::string lower(label);
  // Only A to Z are lowered, by hand, so the result does not depend on the locale: "My SandBox
  // key" matches. The venue id must match exactly.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower.find("sandbox") != std::string::npos;
}

bool venue_has_passphrase(const VenueAccount& venue) {
  for (const auto& f : venue.info().key_fields)
    if (f.name == "passphrase") return true;
  return false;
}

std::string key_test_unreachable_text(std::string_view name) {
  return "Could not reach " + std::string(name) +
         ". Check your internet connection (and any firewall or VPN) and test again.";
}

std::string_view key_text_trim(std::string_view text) {
  return key_trim_space(text);
}

void wipe_text(std::string& s) {
  // The wipe must come before clear(), which only sets the length to zero and leaves the
  // characters in the buffer.
  keychain::wipe_string(s);
  s.clear();
}

KeyTestOutcome run_key_test(const KeyVenues& venues, std::string_view venue, std::string_view key,
                            std::string_view secret, std::string_view passphrase, int64_t now_ms) {
  const VenueAccount* entry = venues.find(venue);
  if (!entry) return key_refusal("This exchange cannot be tested yet.");
  venue_keytest::ApiCredentials c;  // wiped when it goes, on every path
  auto k = check_key_field("API key", key);
  if (!k) return key_refusal(k.error());
  c.key = std::move(*k);
  // Moving a short string copies its characters out of the inline buffer and may leave them
  // behind, so the moved-from text is wiped as well. The secret and the passphrase get the same
  // treatment.
  wipe_text(*k);
  auto s = check_key_field("secret", secret);
  if (!s) return key_refusal(s.error());
  c.secret = std::move(*s);
  wipe_text(*s);
  // For a venue without this field the passphrase argument is ignored, so leftover text in it
  // cannot cause a refusal.
  if (venue_has_passphrase(*entry)) {
    auto p = check_key_field("passphrase", passphrase);
    if (!p) return key_refusal(p.error());
    c.passphrase = std::move(*p);
    wipe_text(*p);
  }
  // The gate stands after the field checks, so an empty key at a coming-soon venue is reported as
  // empty, but before the request, so nothing is sent to that venue.
  if (!venue_available(venue)) return key_refusal(key_venue_display_name(venue) + kComingSoonTail);
  // Blocks until the request ends. A negative time is raised to 0 before the cast, since -1 would
  // turn into the largest 64-bit number.
  const auto r = entry->test_key(c, *venues.client, uint64_t(std::max<int64_t>(0, now_ms)));
  // Filled by position: withdraw comes before trade, as in KeyTestOutcome. The verdict's numbers
  // must stay equal to the `kind` codes.
  return {r.message, r.can_withdraw, r.can_trade, uint8_t(r.verdict)};
}

namespace {

// Milliseconds since 1970 from the system clock; a steady clock would not give the date. A clock
// set before 1970 gives 0.
int64_t wall_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

void test_typed_key_thread(import::OneShotSender<KeyTestOutcome> reply, std::shared_ptr<const KeyVenues> venues,
                           std::string venue, std::string key, std::string secret, std::string passphrase) {
  platform::set_current_thread_name("ostrevo-key-test");
  KeyTestOutcome out = run_key_test(*venues, venue, key, secret, passphrase, wall_ms());
  // The thread owns these texts and wipes them before it replies, so they are already cleared when
  // the receiver sees the outcome.
  wipe_text(key);
  wipe_text(secret);
  wipe_text(passphrase);
  reply.send(std::move(out));
}

void test_stored_key_thread(import::OneShotSender<KeyTestOutcome> reply, std::shared_ptr<const KeyVenues> venues,
                            AccountEntry entry, KeyStorePtr store) {
  platform::set_current_thread_name("ostrevo-key-test");
  // Decided from the venue and label alone, before the store is touched, so a sandbox key is never
  // loaded here.
  if (is_coinbase_sandbox_key(entry.venue, entry.label)) {
    reply.send(key_refusal(kSandboxKeyText));
    return;
  }
  // A null store is turned into the same error as a failed load. A credential of another kind also
  // leaves `api` null, so all three cases share one refusal.
  auto read = store ? store->load(entry.venue, entry.id) : std::unexpected(std::string("no store"));
  const auto* api = read ? std::get_if<keychain::ApiKeyCredential>(&*read) : nullptr;
  if (!api) {
    reply.send(key_refusal("The key could not be read from the protected store. Delete it and add it again."));
    return;
  }
  // The credential wipes its texts when `read` goes.
  KeyTestOutcome out =
      run_key_test(*venues, entry.venue, api->key, api->secret, api->passphrase.value_or(std::string()), wall_ms());
  // `api` points into `read`, so this has to follow the test. Overwriting the value destroys the
  // credential, and the thread's share of the store is released too, both before the reply goes
  // out.
  read = std::unexpected(std::string());
  store.reset();
  reply.send(std::move(out));
}

std::optional<import::OneShotReceiver<KeyTestOutcome>> key_test_start_typed(std::shared_ptr<const KeyVenues> venues,
                                                                            std::string venue, std::string key,
                                                                            std::string secret,
                                                                            std::string passphrase) {
  // The texts move into the thread's closure only once it exists; on a refused start they are wiped here.
  auto [tx, rx] = import::one_shot_channel<KeyTestOutcome>();
  // Shared by this function and the closure: when the thread cannot start, the closure is
  // destroyed with its captures, yet the texts can still be reached here and wiped.
  auto texts = std::make_shared<std::array<std::string, 3>>();
  (*texts)[0] = std::move(key);
  (*texts)[1] = std::move(secret);
  (*texts)[2] = std::move(passphrase);
  try {
    // The closure is mutable because it moves its captures on. Nobody joins the detached thread;
    // its result comes back only through `rx`.
    std::thread([tx = std::move(tx), venues = std::move(venues), venue = std::move(venue), texts]() mutable {
      test_typed_key_thread(std::move(tx), std::move(venues), std::move(venue), std::move((*texts)[0]),
                            std::move((*texts)[1]), std::move((*texts)[2]));
    }).detach();
  } catch (const std::system_error&) {
    for (std::string& t : *texts) wipe_text(t);
    return std::nullopt;
  }
  // The move is needed because `rx` is a structured binding, which a return statement does not
  // move by itself.
  return std::move(rx);
}

std::optional<import::OneShotReceiver<KeyTestOutcome>> key_test_start_stored(std::shared_ptr<const KeyVenues> venues,
                                                                             AccountEntry entry, KeyStorePtr store) {
  auto [tx, rx] = import::one_shot_channel<KeyTestOutcome>();
  try {
    // The arguments carry no key texts, only the account entry and the store, so a refused start
    // has nothing to wipe.
    std::thread(test_stored_key_thread, std::move(tx), std::move(venues), std::move(entry), std::move(store)).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return std::move(rx);
}

}  // namespace qx::app
