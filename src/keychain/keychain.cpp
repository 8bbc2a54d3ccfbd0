// Store, read and delete over a credential back end, following the entry format of
// format.cpp. The cross-process lock is flock on an owner-only (0600) file; each
// operation opens its own descriptor, so the lock also excludes other threads of this
// process (flock locks belong to the open file description, not to the process).
#include "keychain/keychain.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace qx::keychain {
namespace {

using Unexpected = std::unexpected<KeychainError>;

Unexpected fail(KeychainErrorKind kind, uint32_t code = 0) {
  return Unexpected(keychain_error(kind, code));
}

class PassThroughSealer final : public Sealer {
 public:
  std::expected<SecretBuf, KeychainError> seal(std::span<const uint8_t> secret) override {
    return SecretBuf::copy_of(secret);
  }
  std::expected<SecretBuf, KeychainError> unseal(std::span<const uint8_t> sealed) override {
    return SecretBuf::copy_of(sealed);
  }
};

// Relative and empty paths are refused; stat follows links, so a link to a directory counts.
bool is_dir(const std::string& p) {
  struct stat st {};
  return !p.empty() && p[0] == '/' && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The cross-process lock, held while the object lives.
class FileLock {
 public:
  static std::expected<FileLock, KeychainError> acquire(const std::string& path, uint32_t timeout_ms) {
    if (path.empty()) return fail(KeychainErrorKind::LockUnavailable, ENOENT);
    // O_NOFOLLOW refuses a symbolic link as the last path component. O_CLOEXEC closes the
    // descriptor on exec; a program started from here would otherwise inherit it and could keep
    // the lock held.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(KeychainErrorKind::LockUnavailable, static_cast<uint32_t>(errno));
    // From here on the object owns the descriptor, so each early return below also closes it.
    FileLock lock(fd);
    // Only a file of our own, readable by nobody else, may serialise our secrets: a file
    // planted by another user could otherwise hold every copy of the program hostage.
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(KeychainErrorKind::LockUnavailable, static_cast<uint32_t>(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return fail(KeychainErrorKind::LockUnavailable, EPERM);
    // A file of ours with wider permissions is tightened and used: mode 0644 has 044 in the mask
    // and is set to 0600.
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)
      return fail(KeychainErrorKind::LockUnavailable, static_cast<uint32_t>(errno));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The pause doubles from 200 microseconds up to 12800 and then stays at 20000. The first
    // attempt comes before the deadline test, so a timeout of 0 still tries once.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return fail(KeychainErrorKind::LockUnavailable, static_cast<uint32_t>(errno));
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return fail(KeychainErrorKind::Busy);
      // flock has no timed wait; poll with a growing pause, never past the deadline.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
  }
  // The source is left with -1, so just one object closes the descriptor; closing it twice could
  // hit an unrelated file that reused the number.
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

std::expected<void, std::string> keychain_text(const KeychainError& e) {
  return std::unexpected("keychain: " + keychain_error_text(e));
}

// Both parts are checked before joining. Since neither may contain "/", a name cannot move the key
// under another venue: "v1" and "main" give "Ostrevo/venue/v1/main".
std::expected<std::string, std::string> venue_key(std::string_view venue, std::string_view name) {
  if (auto r = keychain_check_key_part(venue); !r)
    return std::unexpected("keychain: " + keychain_error_text(r.error()));
  if (auto r = keychain_check_key_part(name); !r) return std::unexpected("keychain: " + keychain_error_text(r.error()));
  std::string key(kKeyNamespace);
  key += "/venue/";
  key += venue;
  key += '/';
  key += name;
  return key;
}

}  // namespace

// Cross-process lock first, then the in-process operation lock; released in reverse.
class Keychain::OperationLock {
 public:
  // Only the wait for the file lock is bounded by lock_timeout_ms; the mutex that follows waits
  // without limit. The result lives on the heap because a lock_guard cannot be moved.
  static std::expected<std::unique_ptr<OperationLock>, KeychainError> take(Keychain& kc) {
    auto file = FileLock::acquire(kc.options_.lock_path, kc.options_.lock_timeout_ms);
    if (!file) return Unexpected(file.error());
    return std::unique_ptr<OperationLock>(new OperationLock(std::move(*file), kc.op_mu_));
  }

 private:
  OperationLock(FileLock file, std::mutex& mu) : file_(std::move(file)), guard_(mu) {}
  FileLock file_;  // declared first: destroyed last
  std::lock_guard<std::mutex> guard_;
};

std::unique_ptr<Sealer> make_pass_through_sealer() {
  return std::make_unique<PassThroughSealer>();
}

// Tries the runtime directory, then the data directory, creating folders on the way for the
// second. An empty result is not an error here: FileLock::acquire later reports it as
// LockUnavailable.
std::string default_lock_path() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run != nullptr && is_dir(run)) return std::string(run) + "/Ostrevo.qx-keychain.v1.lock";
  std::string data;
  // A set but empty or relative XDG_DATA_HOME fails the slash test and falls through to HOME.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') {
    data = x;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    data = std::string(home) + "/.local/share";
    (void)::mkdir((std::string(home) + "/.local").c_str(), 0700);
    (void)::mkdir(data.c_str(), 0700);
  } else {
    return {};
  }
  data += "/Ostrevo";
  (void)::mkdir(data.c_str(), 0700);
  // The mkdir results are ignored because the folder usually exists already; this test decides
  // whether the path is usable.
  if (!is_dir(data)) return {};
  return data + "/qx-keychain.v1.lock";
}

Keychain::Keychain(std::unique_ptr<CredentialBackend> backend, std::unique_ptr<Sealer> sealer, KeychainOptions options)
    : backend_(std::move(backend)), sealer_(std::move(sealer)), options_(std::move(options)) {
  if (options_.lock_path.empty()) options_.lock_path = default_lock_path();
}

// The lock covers one back-end call, not a sequence. Keeping several calls together is the job of
// OperationLock, which the callers hold.
std::expected<void, KeychainError> Keychain::write_entry(std::string_view name, std::span<const uint8_t> blob) {
  if (blob.size() > kMaxBlob) return fail(KeychainErrorKind::TooLarge);
  std::lock_guard call(call_mu_);
  return backend_->write(name, blob);
}

std::expected<CredentialRecord, KeychainError> Keychain::read_entry(std::string_view name) {
  std::lock_guard call(call_mu_);
  auto rec = backend_->read(name);
  // A manager that matches names loosely (letter case) must not hand us another entry.
  if (rec && rec->name != name) return fail(KeychainErrorKind::NotFound);
  return rec;
}

std::expected<std::vector<std::string>, KeychainError> Keychain::list_entries(std::string_view prefix) {
  std::lock_guard call(call_mu_);
  return backend_->enumerate(prefix);
}

// The order of writes keeps the old secret readable until the new one is complete. New chunks go
// in under an unused generation, then the head is replaced in one write, and only then are the old
// chunks removed. Until the head changes, it still refers to its own generation, which nothing has
// touched.
std::expected<void, KeychainError> Keychain::store(std::string_view key, std::span<const uint8_t> secret) {
  if (auto r = keychain_check_key(key); !r) return r;
  if (secret.empty()) return fail(KeychainErrorKind::EmptySecret);
  if (secret.size() > kMaxSecret) return fail(KeychainErrorKind::TooLarge);

  // Sealing comes before the lock, so a slow sealer does not hold up other threads and processes.
  auto sealed = sealer_->seal(secret);
  if (!sealed) return Unexpected(sealed.error());
  const std::string target = keychain_target_name(key);

  auto lock = OperationLock::take(*this);
  if (!lock) return Unexpected(lock.error());
  // These limits apply to the sealer's output, whose length may differ from that of the secret
  // checked above.
  if (sealed->empty()) return fail(KeychainErrorKind::EmptySecret);
  if (sealed->len() > kMaxSealed) return fail(KeychainErrorKind::TooLarge);

  const std::string chunk_prefix = target + "#";
  // Taken before any chunk is written, so the removal list cannot contain the new ones. The "#" in
  // the prefix leaves out the head and longer keys such as "Ostrevo/ab" next to "Ostrevo/a".
  auto listed = list_entries(chunk_prefix);
  if (!listed) return Unexpected(listed.error());
  std::vector<std::string> old;
  std::vector<uint32_t> in_use;
  for (std::string& name : *listed) {
    if (name.size() < chunk_prefix.size() || name.compare(0, chunk_prefix.size(), chunk_prefix) != 0) continue;
    // A name whose suffix does not parse reserves no generation, but is still queued for removal.
    if (auto g = chunk_name_generation(std::string_view(name).substr(chunk_prefix.size()))) in_use.push_back(*g);
    old.push_back(std::move(name));
  }

  const std::span<const uint8_t> data = sealed->bytes();
  // The kind byte takes one byte of the entry, so 2559 sealed bytes fill it to exactly 2560.
  if (data.size() <= kMaxSingleSealed) {
    SecretBuf blob = SecretBuf::create(data.size() + 1);
    blob.data()[0] = static_cast<uint8_t>(EntryKind::Single);
    std::copy(data.begin(), data.end(), blob.data() + 1);
    if (auto w = write_entry(target, blob.bytes()); !w) return w;
  } else {
    // For 6000 sealed bytes the count is (6000 + 2550) / 2551 = 3, with payloads of 2551, 2551 and
    // 898. With generations 4 and 5 in use, the new one is 6.
    ChunkedHead head;
    head.total = static_cast<uint32_t>(data.size());
    head.count = chunk_count(data.size());
    head.generation = next_generation(in_use);
    head.checksum = sealed_checksum(data);
    SecretBuf work = SecretBuf::create(kMaxBlob);  // zeroed when it goes out of scope
    for (uint32_t i = 1; i <= head.count; ++i) {
      const size_t n = encode_chunk(head.generation, i, data, std::span<uint8_t, kMaxBlob>(work.data(), kMaxBlob));
      // The buffer is reused, so only the first n bytes belong to this chunk; the rest may be left
      // from the one before. A failure here returns with the head unchanged, and the chunks
      // already written become leftovers for a later store.
      if (auto w = write_entry(chunk_entry_name(target, head.generation, i), {work.data(), n}); !w) return w;
    }
    const auto head_blob = encode_chunked_head(head);
    // This write makes the new secret current; readers find chunks only through the generation in
    // the head.
    if (auto w = write_entry(target, head_blob); !w) return w;
  }

  // Earlier generations and leftovers of failed stores; a failure here leaves harmless
  // orphans that the next store removes.
  for (const std::string& name : old) {
    std::lock_guard call(call_mu_);
    (void)backend_->remove(name);
  }
  return {};
}

// The first byte of the head selects the form. The lock is held across the head and its chunks,
// because a store running in between could remove the generation being read. Any mismatch in
// length, kind, generation, index or checksum gives Damaged, not a partial secret.
std::expected<SecretBuf, KeychainError> Keychain::read(std::string_view key) {
  if (auto r = keychain_check_key(key); !r) return Unexpected(r.error());
  const std::string target = keychain_target_name(key);
  SecretBuf sealed;
  {
    auto lock = OperationLock::take(*this);
    if (!lock) return Unexpected(lock.error());
    auto head = read_entry(target);
    if (!head) return Unexpected(head.error());
    const std::span<const uint8_t> blob = head->blob.bytes();
    // At least 2 bytes means the kind and one sealed byte, matching store, which refuses empty
    // sealed data.
    if (!blob.empty() && blob[0] == static_cast<uint8_t>(EntryKind::Single) && blob.size() >= 2 &&
        blob.size() <= kMaxBlob) {
      sealed = SecretBuf::copy_of(blob.subspan(1));
    } else if (auto h = decode_chunked_head(blob)) {
      sealed = SecretBuf::create(h->total);
      for (uint32_t i = 1; i <= h->count; ++i) {
        auto chunk = read_entry(chunk_entry_name(target, h->generation, i));
        if (!chunk) {
          // A head without one of its chunks is a broken entry. NotFound would tell the caller
          // that the key was never stored.
          if (chunk.error().kind == KeychainErrorKind::NotFound) return fail(KeychainErrorKind::Damaged);
          return Unexpected(chunk.error());
        }
        const size_t offset = static_cast<size_t>(i - 1) * kChunkPayload;
        // With a total of 6000, chunk 3 starts at 5102 and carries 898 bytes, so its entry must be
        // 907 long. The subtraction cannot wrap because the decoder accepts only a count that
        // matches the total.
        const size_t part = std::min(kChunkPayload, static_cast<size_t>(h->total) - offset);
        const std::span<const uint8_t> c = chunk->blob.bytes();
        if (c.size() != kChunkHeader + part || c[0] != static_cast<uint8_t>(EntryKind::Chunk))
          return fail(KeychainErrorKind::Damaged);
        // Both numbers are little-endian. The top byte is cast first, since shifting a promoted
        // int by 24 could reach the sign bit.
        const uint32_t gen = c[1] | c[2] << 8 | c[3] << 16 | static_cast<uint32_t>(c[4]) << 24;
        const uint32_t index = c[5] | c[6] << 8 | c[7] << 16 | static_cast<uint32_t>(c[8]) << 24;
        if (gen != h->generation || index != i) return fail(KeychainErrorKind::Damaged);
        std::copy(c.begin() + kChunkHeader, c.end(), sealed.data() + offset);
      }
      if (sealed_checksum(sealed.bytes()) != h->checksum) return fail(KeychainErrorKind::Damaged);
    } else {
      return fail(KeychainErrorKind::Damaged);
    }
  }
  // The sealed bytes are already gathered in a local buffer, so unsealing runs after the lock is
  // released.
  return sealer_->unseal(sealed.bytes());
}

std::expected<void, KeychainError> Keychain::remove(std::string_view key) {
  if (auto r = keychain_check_key(key); !r) return r;
  const std::string target = keychain_target_name(key);
  auto lock = OperationLock::take(*this);
  if (!lock) return Unexpected(lock.error());
  // The bare target as prefix finds the head and chunks in one listing, but also other keys that
  // merely start the same; the filter below drops those.
  auto listed = list_entries(target);
  if (!listed) return Unexpected(listed.error());
  std::vector<std::string> kept;
  for (std::string& name : *listed) {
    const bool head = name == target;
    const bool chunk =
        name.size() > target.size() && name.compare(0, target.size(), target) == 0 && name[target.size()] == '#';
    if (head || chunk) kept.push_back(std::move(name));
  }
  // Shortest first (the head goes first), listing order among equal lengths.
  std::vector<size_t> order(kept.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Removing the head first means an interrupted delete leaves chunks that no head refers to, not
  // a head that reads as Damaged. The index comparison is needed because std::sort does not keep
  // equal elements in order.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return kept[a].size() != kept[b].size() ? kept[a].size() < kept[b].size() : a < b;
  });
  bool deleted = false;
  for (const size_t i : order) {
    std::lock_guard call(call_mu_);
    auto r = backend_->remove(kept[i]);
    if (r) {
      deleted = true;
    } else if (r.error().kind != KeychainErrorKind::NotFound) {
      return r;
    }
  }
  // Removing leftover chunks alone counts as success, even if there was no head.
  if (!deleted) return fail(KeychainErrorKind::NotFound);
  return {};
}

// Probes with an ordinary read, so the first call can wait for the file lock. Only Unavailable
// gives false; NotFound, the expected answer, and errors such as Busy count as available. The
// answer is not refreshed later.
bool Keychain::available() {
  std::call_once(available_once_, [this] {
    auto r = read("Ostrevo/probe/never-stored");
    available_ = r || r.error().kind != KeychainErrorKind::Unavailable;
  });
  return available_;
}

// Initialisation of a local static is thread-safe, so concurrent first callers get the same
// object.
Keychain& default_keychain() {
  static Keychain kc(make_secret_service_backend(), make_pass_through_sealer());
  return kc;
}

std::expected<void, KeychainError> keychain_store(std::string_view key, std::span<const uint8_t> secret) {
  return default_keychain().store(key, secret);
}
std::expected<SecretBuf, KeychainError> keychain_read(std::string_view key) {
  return default_keychain().read(key);
}
std::expected<void, KeychainError> keychain_delete(std::string_view key) {
  return default_keychain().remove(key);
}
bool keychain_available() {
  return default_keychain().available();
}

std::expected<void, std::string> venue_credential_save(Keychain& kc, std::string_view venue, std::string_view name,
                                                       const VenueCredential& cred) {
  auto key = venue_key(venue, name);
  if (!key) return std::unexpected(key.error());
  auto text = venue_credential_to_text(cred);
  if (!text) return std::unexpected("credential: " + text.error());
  auto r = kc.store(*key, *text);
  // The text holds the credential in plain form, so it is cleared before the result is looked at,
  // on success and failure alike.
  wipe_string(*text);
  if (!r) return keychain_text(r.error());
  return {};
}

std::expected<VenueCredential, std::string> venue_credential_load(Keychain& kc, std::string_view venue,
                                                                  std::string_view name) {
  auto key = venue_key(venue, name);
  if (!key) return std::unexpected(key.error());
  auto secret = kc.read(*key);
  if (!secret) return std::unexpected("keychain: " + keychain_error_text(secret.error()));
  // The view points into secret, which therefore has to stay alive until parsing is done.
  auto cred = venue_credential_from_text(secret->view());
  if (!cred) return std::unexpected("credential: " + cred.error());
  return cred;
}

std::expected<void, std::string> venue_credential_delete(Keychain& kc, std::string_view venue, std::string_view name) {
  auto key = venue_key(venue, name);
  if (!key) return std::unexpected(key.error());
  auto r = kc.remove(*key);
  // NotFound is turned into success, so deleting the same credential twice gives no error.
  if (!r && r.error().kind != KeychainErrorKind::NotFound) return keychain_text(r.error());
  return {};
}

namespace {

class KeychainVenueCredentialStore final : public VenueCredentialStore {
 public:
  explicit KeychainVenueCredentialStore(Keychain& kc) : kc_(kc) {}
  bool available() override { return kc_.available(); }
  std::expected<void, std::string> save(std::string_view venue, std::string_view name,
                                        const VenueCredential& cred) override {
    return venue_credential_save(kc_, venue, name, cred);
  }
  std::expected<VenueCredential, std::string> load(std::string_view venue, std::string_view name) override {
    return venue_credential_load(kc_, venue, name);
  }
  std::expected<void, std::string> remove(std::string_view venue, std::string_view name) override {
    return venue_credential_delete(kc_, venue, name);
  }

 private:
  // Not owned: a keychain passed in must outlive this store.
  Keychain& kc_;
};

}  // namespace

std::unique_ptr<VenueCredentialStore> make_venue_credential_store(Keychain* kc) {
  return std::make_unique<KeychainVenueCredentialStore>(kc != nullptr ? *kc : default_keychain());
}

}  // namespace qx::keychain
