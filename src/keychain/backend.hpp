#pragma once
// The credential manager as the store sees it: four operations on named entries.
// The Secret Service back end serves the program; the in-memory one serves tests and
// can fail any call on demand.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keychain/error.hpp"
#include "keychain/secret.hpp"

namespace qx::keychain {

// One entry read back: the name the manager reports and the blob.
struct CredentialRecord {
  std::string name;
  SecretBuf blob;
};

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // Creates or replaces the entry of that name, in one step.
  virtual std::expected<void, KeychainError> write(std::string_view name, std::span<const uint8_t> blob) = 0;
  // The entry of that name; NotFound when there is none.
  virtual std::expected<CredentialRecord, KeychainError> read(std::string_view name) = 0;
  // Removes the entry of that name; NotFound when there is none.
  virtual std::expected<void, KeychainError> remove(std::string_view name) = 0;
  // Names of the entries that begin with the prefix (empty list when none).
  virtual std::expected<std::vector<std::string>, KeychainError> enumerate(std::string_view prefix) = 0;
};

// The Secret Service (freedesktop.org) through libsecret, in the default collection.
std::unique_ptr<CredentialBackend> make_secret_service_backend();

// Entries in a map; for tests. Operations are counted from 0 across all four kinds.
class MemoryBackend final : public CredentialBackend {
 public:
  enum class Op : uint8_t { Write, Read, Remove, Enumerate };

  std::expected<void, KeychainError> write(std::string_view name, std::span<const uint8_t> blob) override;
  std::expected<CredentialRecord, KeychainError> read(std::string_view name) override;
  std::expected<void, KeychainError> remove(std::string_view name) override;
  std::expected<std::vector<std::string>, KeychainError> enumerate(std::string_view prefix) override;

  // Fails operation number `at` (and, when `sticky`, every later one, as a process that
  // died there would) with `error`, without effect.
  void fail_at(uint64_t at, KeychainError error, bool sticky = false);
  // Fails every operation of one kind.
  void fail_all(Op op, KeychainError error);
  void clear_failures();
  // Reads match names regardless of ASCII letter case and report the stored name, as
  // some credential managers do.
  void set_case_insensitive_reads(bool on);

  struct Logged {
    Op op;
    std::string name;  // entry name, or the prefix of an enumeration
  };
  uint64_t operations() const;      // attempted, failed ones included
  std::vector<Logged> log() const;  // operations performed (not failed), in order
  std::map<std::string, std::vector<uint8_t>>& entries() { return entries_; }
  ~MemoryBackend() override;

 private:
  std::expected<void, KeychainError> check(Op op, std::string_view name);
  mutable std::mutex mu_;
  std::map<std::string, std::vector<uint8_t>> entries_;
  uint64_t ops_ = 0;
  std::vector<Logged> log_;
  bool fail_set_ = false;
  uint64_t fail_at_ = 0;
  bool fail_sticky_ = false;
  KeychainError fail_error_{};
  bool fail_kind_set_ = false;
  Op fail_kind_ = Op::Write;
  KeychainError fail_kind_error_{};
  bool case_insensitive_ = false;
};

}  // namespace qx::keychain
