/*
 * Keeps credential entries in a map in process memory and can be told to fail chosen operations.
 * Write, read, remove and enumerate take the mutex and pass through check before they look at the
 * map, so a refused call changes no entry. The failure settings and the counters sit behind the
 * same mutex. Blobs are zeroed before their storage is refilled or freed.
 */
#include <algorithm>
#include <cctype>

#include "keychain/backend.hpp"

namespace qx::keychain {
namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void wipe(std::vector<uint8_t>& v) {
  zeroize_bytes(v.data(), v.capacity());
}

}  // namespace

MemoryBackend::~MemoryBackend() {
  for (auto& [name, blob] : entries_) wipe(blob);
}

// The caller must already hold mu_. A refused call still uses up a number in ops_ but is not
// logged, so the log can be shorter than operations(). With fail_at_ 2, the call that finds ops_
// at 2 fails; when sticky, later ones fail too.
std::expected<void, KeychainError> MemoryBackend::check(Op op, std::string_view name) {
  const uint64_t n = ops_++;
  if (fail_set_ && (n == fail_at_ || (fail_sticky_ && n > fail_at_))) return std::unexpected(fail_error_);
  if (fail_kind_set_ && op == fail_kind_) return std::unexpected(fail_kind_error_);
  log_.push_back({op, std::string(name)});
  return {};
}

std::expected<void, KeychainError> MemoryBackend::write(std::string_view name, std::span<const uint8_t> blob) {
  std::lock_guard lock(mu_);
  if (auto c = check(Op::Write, name); !c) return c;
  auto& slot = entries_[std::string(name)];
  // Zeroed first, because assign may move to a larger allocation and free the old one with its
  // bytes still in it.
  wipe(slot);
  slot.assign(blob.begin(), blob.end());
  return {};
}

std::expected<CredentialRecord, KeychainError> MemoryBackend::read(std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto c = check(Op::Read, name); !c) return std::unexpected(c.error());
  auto it = entries_.find(std::string(name));
  // An exact match wins; the loose search runs only after it misses, and the record then carries
  // the stored spelling, not the requested one.
  if (it == entries_.end() && case_insensitive_)
    it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return iequal(e.first, name); });
  if (it == entries_.end()) return std::unexpected(keychain_error(KeychainErrorKind::NotFound));
  return CredentialRecord{it->first, SecretBuf::copy_of(it->second)};
}

std::expected<void, KeychainError> MemoryBackend::remove(std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto c = check(Op::Remove, name); !c) return c;
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return std::unexpected(keychain_error(KeychainErrorKind::NotFound));
  wipe(it->second);
  entries_.erase(it);
  return {};
}

std::expected<std::vector<std::string>, KeychainError> MemoryBackend::enumerate(std::string_view prefix) {
  std::lock_guard lock(mu_);
  if (auto c = check(Op::Enumerate, prefix); !c) return std::unexpected(c.error());
  std::vector<std::string> names;
  for (const auto& [name, blob] : entries_)
    if (std::string_view(name).substr(0, prefix.size()) == prefix) names.push_back(name);
  return names;
}

void MemoryBackend::fail_at(uint64_t at, KeychainError error, bool sticky) {
  std::lock_guard lock(mu_);
  fail_set_ = true;
  fail_at_ = at;
  fail_sticky_ = sticky;
  fail_error_ = error;
}

void MemoryBackend::fail_all(Op op, KeychainError error) {
  std::lock_guard lock(mu_);
  fail_kind_set_ = true;
  fail_kind_ = op;
  fail_kind_error_ = error;
}

// The operation counter keeps running, so a position given to fail_at afterwards still counts the
// earlier calls.
void MemoryBackend::clear_failures() {
  std::lock_guard lock(mu_);
  fail_set_ = fail_kind_set_ = false;
}

void MemoryBackend::set_case_insensitive_reads(bool on) {
  std::lock_guard lock(mu_);
  case_insensitive_ = on;
}

uint64_t MemoryBackend::operations() const {
  std::lock_guard lock(mu_);
  return ops_;
}

std::vector<MemoryBackend::Logged> MemoryBackend::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

}  // namespace qx::keychain
