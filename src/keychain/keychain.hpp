#pragma once
// The credential store: secrets under keys "Ostrevo/...", kept in the system's credential
// manager, split into entries of at most 2560 bytes so that an interrupted replace never
// damages the secret already stored. Every operation blocks the calling thread, may be
// called from any thread, and is serialised across processes by an owner-only lock file.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "keychain/backend.hpp"
#include "keychain/error.hpp"
#include "keychain/format.hpp"
#include "keychain/key.hpp"
#include "keychain/secret.hpp"

namespace qx::keychain {

// Turns a secret into the sealed data that is stored, and back.
class Sealer {
 public:
  virtual ~Sealer() = default;
  virtual std::expected<SecretBuf, KeychainError> seal(std::span<const uint8_t> secret) = 0;
  // Damaged when the data is not something this sealer produced.
  virtual std::expected<SecretBuf, KeychainError> unseal(std::span<const uint8_t> sealed) = 0;
};

// Stores the secret's bytes as they are: the Secret Service encrypts its collections at
// rest and the transfer over the session bus, so the credential manager is the seal.
std::unique_ptr<Sealer> make_pass_through_sealer();

struct KeychainOptions {
  std::string lock_path;             // empty: default_lock_path()
  uint32_t lock_timeout_ms = 30000;  // then Busy
};

// $XDG_RUNTIME_DIR/Ostrevo.qx-keychain.v1.lock, else the same name in the per-user data
// folder ($XDG_DATA_HOME/Ostrevo or ~/.local/share/Ostrevo); empty when neither exists.
std::string default_lock_path();

class Keychain {
 public:
  Keychain(std::unique_ptr<CredentialBackend> backend, std::unique_ptr<Sealer> sealer, KeychainOptions options = {});

  // Seals and stores the secret, replacing any previous secret of the key.
  std::expected<void, KeychainError> store(std::string_view key, std::span<const uint8_t> secret);
  std::expected<void, KeychainError> store(std::string_view key, std::string_view secret) {
    return store(key, std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size()));
  }
  // Reads and unseals the secret.
  std::expected<SecretBuf, KeychainError> read(std::string_view key);
  // Removes the key's head and chunk entries; NotFound when there were none.
  std::expected<void, KeychainError> remove(std::string_view key);
  // Whether the credential manager can be used at all; asked once, then cached.
  bool available();

  CredentialBackend& backend() { return *backend_; }

 private:
  class OperationLock;
  std::expected<void, KeychainError> write_entry(std::string_view name, std::span<const uint8_t> blob);
  std::expected<CredentialRecord, KeychainError> read_entry(std::string_view name);
  std::expected<std::vector<std::string>, KeychainError> list_entries(std::string_view prefix);

  std::unique_ptr<CredentialBackend> backend_;
  std::unique_ptr<Sealer> sealer_;
  KeychainOptions options_;
  std::mutex op_mu_;    // operation lock, taken after the cross-process lock
  std::mutex call_mu_;  // one call into the credential manager at a time
  std::once_flag available_once_;
  bool available_ = false;
};

// The process-wide store over the Secret Service, made on first use.
Keychain& default_keychain();

std::expected<void, KeychainError> keychain_store(std::string_view key, std::span<const uint8_t> secret);
std::expected<SecretBuf, KeychainError> keychain_read(std::string_view key);
std::expected<void, KeychainError> keychain_delete(std::string_view key);
bool keychain_available();

// Venue credentials under Ostrevo/venue/<venue>/<name>. Errors are texts: "keychain: " +
// the error text, or "credential: " + a v1 format message.
std::expected<void, std::string> venue_credential_save(Keychain& kc, std::string_view venue, std::string_view name,
                                                       const VenueCredential& cred);
std::expected<VenueCredential, std::string> venue_credential_load(Keychain& kc, std::string_view venue,
                                                                  std::string_view name);
// A credential that does not exist counts as deleted.
std::expected<void, std::string> venue_credential_delete(Keychain& kc, std::string_view venue, std::string_view name);

// What the application's key windows use: available, save, load, delete.
class VenueCredentialStore {
 public:
  virtual ~VenueCredentialStore() = default;
  virtual bool available() = 0;
  virtual std::expected<void, std::string> save(std::string_view venue, std::string_view name,
                                                const VenueCredential& cred) = 0;
  virtual std::expected<VenueCredential, std::string> load(std::string_view venue, std::string_view name) = 0;
  virtual std::expected<void, std::string> remove(std::string_view venue, std::string_view name) = 0;
};

// The store over a keychain (default_keychain() when none is given).
std::unique_ptr<VenueCredentialStore> make_venue_credential_store(Keychain* kc = nullptr);

}  // namespace qx::keychain
