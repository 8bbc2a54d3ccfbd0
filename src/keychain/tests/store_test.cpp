// The credential store over the in-memory back end: entry layout at the size limits,
// replaces interrupted at every step, damaged entries, deletes, the cross-process lock,
// venue credentials and error texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "keychain/keychain.hpp"
#include "keychain/tests/test_data.hpp"

namespace qx::keychain {
namespace {

using K = KeychainErrorKind;
using Op = MemoryBackend::Op;

using test::bytes_of;
using test::to_vec;

// Adds a 4-byte mark and `pad` bytes: sealed data larger than the secret, and unsealing
// that can tell foreign data.
class PaddingSealer final : public Sealer {
 public:
  explicit PaddingSealer(size_t pad) : pad_(pad) {}
  std::expected<SecretBuf, KeychainError> seal(std::span<const uint8_t> s) override {
    SecretBuf out = SecretBuf::create(4 + s.size() + pad_);
    std::memcpy(out.data(), "QXT1", 4);
    std::memcpy(out.data() + 4, s.data(), s.size());
    return out;
  }
  std::expected<SecretBuf, KeychainError> unseal(std::span<const uint8_t> s) override {
    if (s.size() < 4 + pad_ || std::memcmp(s.data(), "QXT1", 4) != 0)
      return std::unexpected(keychain_error(K::Damaged));
    return SecretBuf::copy_of(s.subspan(4, s.size() - 4 - pad_));
  }

 private:
  size_t pad_;
};

class EmptySealer final : public Sealer {
 public:
  std::expected<SecretBuf, KeychainError> seal(std::span<const uint8_t>) override { return SecretBuf(); }
  std::expected<SecretBuf, KeychainError> unseal(std::span<const uint8_t>) override { return SecretBuf(); }
};

// Lets two Keychain objects (two "processes") share one store.
class SharedBackend final : public CredentialBackend {
 public:
  explicit SharedBackend(CredentialBackend& b) : b_(b) {}
  std::expected<void, KeychainError> write(std::string_view n, std::span<const uint8_t> blob) override {
    return b_.write(n, blob);
  }
  std::expected<CredentialRecord, KeychainError> read(std::string_view n) override { return b_.read(n); }
  std::expected<void, KeychainError> remove(std::string_view n) override { return b_.remove(n); }
  std::expected<std::vector<std::string>, KeychainError> enumerate(std::string_view p) override {
    return b_.enumerate(p);
  }

 private:
  CredentialBackend& b_;
};

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx-keychain-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    lock_path_ = dir_ + "/lock";
    make(make_pass_through_sealer());
  }
  void TearDown() override {
    kc_.reset();
    std::filesystem::remove_all(dir_);
  }
  void make(std::unique_ptr<Sealer> sealer, uint32_t timeout_ms = 30000) {
    auto backend = std::make_unique<MemoryBackend>();
    mem_ = backend.get();
    kc_ = std::make_unique<Keychain>(std::move(backend), std::move(sealer), KeychainOptions{lock_path_, timeout_ms});
  }
  std::vector<std::string> names() {
    std::vector<std::string> n;
    for (const auto& [name, blob] : mem_->entries()) n.push_back(name);
    return n;
  }
  std::vector<uint8_t> read_ok(std::string_view key) {
    auto r = kc_->read(key);
    EXPECT_TRUE(r.has_value()) << (r ? "" : keychain_error_text(r.error()));
    return r ? to_vec(*r) : std::vector<uint8_t>{};
  }
  KeychainError read_err(std::string_view key) {
    auto r = kc_->read(key);
    EXPECT_FALSE(r.has_value());
    return r ? KeychainError{} : r.error();
  }

  std::string dir_, lock_path_;
  MemoryBackend* mem_ = nullptr;
  std::unique_ptr<Keychain> kc_;
};

constexpr std::string_view kKey = "Ostrevo/venue/kraken/main";
constexpr std::string_view kTarget = "Ostrevo/venue/kraken/main";

TEST_F(Store, SizeBoundariesGiveOneEntryOrHeadAndChunks) {
  // 2559 sealed bytes: one entry in the single form.
  const auto s2559 = bytes_of(2559, 1);
  ASSERT_TRUE(kc_->store(kKey, s2559).has_value());
  EXPECT_EQ(names(), std::vector<std::string>{std::string(kTarget)});
  EXPECT_EQ(mem_->entries()[std::string(kTarget)].size(), 2560u);
  EXPECT_EQ(mem_->entries()[std::string(kTarget)][0], 1);
  EXPECT_EQ(read_ok(kKey), s2559);

  // 2560 sealed bytes: a head and two chunks of 2551 and 9 bytes, chunks written first.
  const size_t log0 = mem_->log().size();
  const auto s2560 = bytes_of(2560, 2);
  ASSERT_TRUE(kc_->store(kKey, s2560).has_value());
  const std::string t(kTarget);
  EXPECT_EQ(names(), (std::vector<std::string>{t, t + "#1.1", t + "#1.2"}));
  EXPECT_EQ(mem_->entries()[t].size(), 21u);
  EXPECT_EQ(mem_->entries()[t + "#1.1"].size(), 9u + 2551u);
  EXPECT_EQ(mem_->entries()[t + "#1.2"].size(), 9u + 9u);
  std::vector<std::string> writes;
  const auto log = mem_->log();
  for (size_t i = log0; i < log.size(); ++i)
    if (log[i].op == Op::Write) writes.push_back(log[i].name);
  EXPECT_EQ(writes, (std::vector<std::string>{t + "#1.1", t + "#1.2", t}));
  EXPECT_EQ(read_ok(kKey), s2560);

  // The largest sealed size, 69632 bytes (a 65536-byte secret sealed with 4096 bytes
  // more): a head and 28 chunks, the last holding 755 bytes.
  make(std::make_unique<PaddingSealer>(4092));
  const auto s65536 = bytes_of(65536, 3);
  ASSERT_TRUE(kc_->store(kKey, s65536).has_value());
  EXPECT_EQ(names().size(), 29u);
  EXPECT_EQ(mem_->entries()[t + "#1.28"].size(), 9u + 755u);
  EXPECT_EQ(mem_->entries().count(t + "#1.29"), 0u);
  EXPECT_EQ(read_ok(kKey), s65536);
}

TEST_F(Store, RefusedSizesTouchNothing) {
  EXPECT_EQ(kc_->store(kKey, bytes_of(65537, 1)).error().kind, K::TooLarge);
  EXPECT_EQ(kc_->store(kKey, std::vector<uint8_t>{}).error().kind, K::EmptySecret);
  EXPECT_EQ(kc_->store("Ostrevo//x", bytes_of(10, 1)).error().kind, K::InvalidKey);
  EXPECT_EQ(kc_->read("Ostrevo/x/").error().kind, K::InvalidKey);
  EXPECT_EQ(kc_->remove("Ostrevo/#").error().kind, K::InvalidKey);
  EXPECT_EQ(mem_->operations(), 0u);
  EXPECT_FALSE(std::filesystem::exists(lock_path_));  // refused before the lock

  // Sealed data over the limit or empty is refused under the lock, before any write.
  make(std::make_unique<PaddingSealer>(4093));
  EXPECT_EQ(kc_->store(kKey, bytes_of(65536, 1)).error().kind, K::TooLarge);
  make(std::make_unique<EmptySealer>());
  EXPECT_EQ(kc_->store(kKey, bytes_of(5, 1)).error().kind, K::EmptySecret);
  EXPECT_EQ(mem_->operations(), 0u);
}

// A replace that fails at operation n (a single failed call, or everything from there on
// as when the process dies) leaves the old secret when it reports failure and the new
// one when it reports success; a later store cleans up whatever was left behind.
TEST_F(Store, ReplaceInterruptedAtEveryStepLeavesOldOrNew) {
  const size_t sizes[] = {100, 2560, 9000};
  for (const bool sticky : {false, true}) {
    for (const size_t old_size : sizes) {
      for (const size_t new_size : sizes) {
        const auto old_secret = bytes_of(old_size, 10);
        const auto new_secret = bytes_of(new_size, 20);
        for (uint64_t n = 0;; ++n) {
          SCOPED_TRACE(testing::Message()
                       << "sticky " << sticky << " old " << old_size << " new " << new_size << " fail at " << n);
          make(make_pass_through_sealer());
          ASSERT_TRUE(kc_->store(kKey, old_secret).has_value());
          // A leftover of an earlier failed store: a chunk no head names.
          mem_->entries()[std::string(kTarget) + "#9.1"] = {3, 9, 0, 0, 0, 1, 0, 0, 0, 42};
          const uint64_t base = mem_->operations();
          mem_->fail_at(base + n, keychain_error(K::Os, 1234), sticky);
          const auto r = kc_->store(kKey, new_secret);
          const bool injected = mem_->operations() > base + n;
          mem_->clear_failures();
          if (r) {
            EXPECT_EQ(read_ok(kKey), new_secret);
          } else {
            EXPECT_EQ(r.error(), keychain_error(K::Os, 1234));
            EXPECT_EQ(read_ok(kKey), old_secret);
          }
          // The next store leaves exactly one generation behind.
          const auto third = bytes_of(new_size, 30);
          ASSERT_TRUE(kc_->store(kKey, third).has_value());
          EXPECT_EQ(read_ok(kKey), third);
          const auto left = names();
          const size_t chunks = new_size < 2560 ? 0 : chunk_count(new_size);
          EXPECT_EQ(left.size(), 1 + chunks);
          if (!injected) break;  // the store ran to its end without reaching the failure
        }
      }
    }
  }
}

TEST_F(Store, GenerationsAdvanceAndOldChunksGo) {
  const std::string t(kTarget);
  ASSERT_TRUE(kc_->store(kKey, bytes_of(6000, 1)).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{t, t + "#1.1", t + "#1.2", t + "#1.3"}));
  ASSERT_TRUE(kc_->store(kKey, bytes_of(3000, 2)).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{t, t + "#2.1", t + "#2.2"}));
  // Orphans with higher or non-canonical generations: the next generation is above the
  // largest canonical one, and every leftover goes.
  mem_->entries()[t + "#7.1"] = {1};
  mem_->entries()[t + "#07.1"] = {1};
  mem_->entries()[t + "#x"] = {1};
  mem_->entries()[t + "2#99.1"] = {1};  // another key's entry: left alone
  ASSERT_TRUE(kc_->store(kKey, bytes_of(2600, 3)).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{t, t + "#8.1", t + "#8.2", t + "2#99.1"}));
  ASSERT_TRUE(kc_->store(kKey, bytes_of(10, 4)).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{t, t + "2#99.1"}));
  EXPECT_EQ(read_ok(kKey), bytes_of(10, 4));
  // At the top of the range the smallest free generation is used.
  mem_->entries()[t + "#4294967295.1"] = {1};
  mem_->entries()[t + "#1.1"] = {1};
  ASSERT_TRUE(kc_->store(kKey, bytes_of(2600, 5)).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{t, t + "#2.1", t + "#2.2", t + "2#99.1"}));
  // A listing error ends the store before anything is written.
  mem_->fail_all(Op::Enumerate, keychain_error(K::AccessDenied));
  EXPECT_EQ(kc_->store(kKey, bytes_of(10, 6)).error().kind, K::AccessDenied);
  mem_->clear_failures();
  EXPECT_EQ(read_ok(kKey), bytes_of(2600, 5));
}

TEST_F(Store, DamagedEntriesAreRefused) {
  const std::string t(kTarget);
  const auto secret = bytes_of(6000, 7);  // three chunks: 2551, 2551, 898
  struct Tamper {
    const char* what;
    std::function<void(std::map<std::string, std::vector<uint8_t>>&)> f;
  };
  const Tamper cases[] = {
      {"chunk removed", [&](auto& e) { e.erase(t + "#1.2"); }},
      {"wrong generation", [&](auto& e) { e[t + "#1.2"][1] = 2; }},
      {"wrong index", [&](auto& e) { e[t + "#1.2"][5] = 3; }},
      {"wrong kind byte", [&](auto& e) { e[t + "#1.2"][0] = 1; }},
      {"chunk too long", [&](auto& e) { e[t + "#1.3"].push_back(0); }},
      {"chunk too short", [&](auto& e) { e[t + "#1.1"].pop_back(); }},
      {"data changed", [&](auto& e) { e[t + "#1.3"][100] ^= 1; }},
      {"checksum changed", [&](auto& e) { e[t][13] ^= 1; }},
      {"count mismatch", [&](auto& e) { e[t][5] = 4; }},
      {"head too long", [&](auto& e) { e[t].push_back(0); }},
      {"head kind unknown", [&](auto& e) { e[t][0] = 9; }},
      {"head empty", [&](auto& e) { e[t].clear(); }},
      {"single form without data", [&](auto& e) { e[t] = {1}; }},
      {"single form over 2560 bytes", [&](auto& e) { e[t] = std::vector<uint8_t>(2561, 1); }},
      {"chunk as head", [&](auto& e) { e[t] = e[t + "#1.1"]; }},
  };
  for (const Tamper& c : cases) {
    make(make_pass_through_sealer());
    ASSERT_TRUE(kc_->store(kKey, secret).has_value());
    c.f(mem_->entries());
    EXPECT_EQ(read_err(kKey).kind, K::Damaged) << c.what;
  }
  // A chunk read that fails otherwise keeps its own error.
  make(make_pass_through_sealer());
  ASSERT_TRUE(kc_->store(kKey, secret).has_value());
  mem_->fail_at(mem_->operations() + 2, keychain_error(K::AccessDenied));
  EXPECT_EQ(read_err(kKey).kind, K::AccessDenied);
  // Unsealing refuses data its sealer did not make.
  make(std::make_unique<PaddingSealer>(0));
  ASSERT_TRUE(kc_->store(kKey, secret).has_value());
  mem_->entries()[t + "#1.1"][9] = 'X';
  const auto& chunks = mem_->entries();
  std::vector<uint8_t> all;
  for (int i = 1; i <= 3; ++i) {
    const auto& c = chunks.at(t + "#1." + std::to_string(i));
    all.insert(all.end(), c.begin() + 9, c.end());
  }
  const auto sum = sealed_checksum(all);
  for (int i = 0; i < 8; ++i) mem_->entries()[t][13 + i] = static_cast<uint8_t>(sum >> (8 * i));
  EXPECT_EQ(read_err(kKey).kind, K::Damaged);
  EXPECT_EQ(read_err("Ostrevo/venue/kraken/other").kind, K::NotFound);
}

TEST_F(Store, NamesMustMatchExactly) {
  ASSERT_TRUE(kc_->store(kKey, bytes_of(10, 1)).has_value());
  mem_->set_case_insensitive_reads(true);
  // "Ostrevo/venue/KRAKEN/main" has its own target name; the loose manager returns ours.
  EXPECT_EQ(read_err("Ostrevo/venue/%4bRAKEN/main").kind, K::NotFound);
  EXPECT_EQ(read_ok(kKey), bytes_of(10, 1));
}

TEST_F(Store, DeleteRemovesOneKeyOnly) {
  const std::string t(kTarget);
  ASSERT_TRUE(kc_->store(kKey, bytes_of(3000, 1)).has_value());
  ASSERT_TRUE(kc_->store("Ostrevo/venue/kraken/main2", bytes_of(3000, 2)).has_value());
  const size_t log0 = mem_->log().size();
  ASSERT_TRUE(kc_->remove(kKey).has_value());
  std::vector<std::string> removed;
  const auto log = mem_->log();
  for (size_t i = log0; i < log.size(); ++i)
    if (log[i].op == Op::Remove) removed.push_back(log[i].name);
  EXPECT_EQ(removed, (std::vector<std::string>{t, t + "#1.1", t + "#1.2"}));  // head first
  EXPECT_EQ(read_err(kKey).kind, K::NotFound);
  EXPECT_EQ(read_ok("Ostrevo/venue/kraken/main2"), bytes_of(3000, 2));
  EXPECT_EQ(kc_->remove(kKey).error().kind, K::NotFound);
  // Orphan chunks alone are deleted too; an error other than NotFound stops the delete.
  mem_->entries()[t + "#3.1"] = {1};
  ASSERT_TRUE(kc_->remove(kKey).has_value());
  EXPECT_EQ(names().size(), 3u);
  mem_->fail_all(Op::Remove, keychain_error(K::AccessDenied));
  EXPECT_EQ(kc_->remove("Ostrevo/venue/kraken/main2").error().kind, K::AccessDenied);
  mem_->clear_failures();
  EXPECT_EQ(read_ok("Ostrevo/venue/kraken/main2"), bytes_of(3000, 2));
}

TEST_F(Store, LockFileIsOwnerOnlyAndBusyAfterTheTimeout) {
  make(make_pass_through_sealer(), 150);
  ASSERT_TRUE(kc_->store(kKey, bytes_of(10, 1)).has_value());
  struct stat st {};
  ASSERT_EQ(stat(lock_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another holder of the lock (another process) makes operations wait, then fail Busy.
  const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(kc_->store(kKey, bytes_of(10, 2)).error().kind, K::Busy);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
  EXPECT_EQ(read_err(kKey).kind, K::Busy);
  ::close(fd);
  EXPECT_EQ(read_ok(kKey), bytes_of(10, 1));

  // A lock file readable by others is made owner-only again.
  ASSERT_EQ(chmod(lock_path_.c_str(), 0644), 0);
  ASSERT_TRUE(kc_->read(kKey).has_value());
  ASSERT_EQ(stat(lock_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // No folder for the lock: nothing is read or written.
  kc_ = std::make_unique<Keychain>(std::make_unique<SharedBackend>(*mem_), make_pass_through_sealer(),
                                   KeychainOptions{dir_ + "/missing/lock", 1000});
  const auto e = kc_->read(kKey).error();
  EXPECT_EQ(e, keychain_error(K::LockUnavailable, ENOENT));
  EXPECT_EQ(keychain_error_text(e),
            "the keychain's cross-process lock is unavailable (OS error 2); nothing was read or written");
  // A symbolic link in place of the lock file is refused.
  std::filesystem::create_symlink(dir_ + "/elsewhere", dir_ + "/link");
  kc_ = std::make_unique<Keychain>(std::make_unique<SharedBackend>(*mem_), make_pass_through_sealer(),
                                   KeychainOptions{dir_ + "/link", 1000});
  EXPECT_EQ(kc_->read(kKey).error().kind, K::LockUnavailable);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere"));
}

TEST_F(Store, LockFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  ::close(fd);
  EXPECT_EQ(kc_->read(kKey).error(), keychain_error(K::LockUnavailable, EPERM));
}

// Two stores over one credential manager, each with its own in-process locks, as two
// running copies of the program: readers only ever see whole secrets.
TEST_F(Store, ConcurrentCopiesNeverSeeAHalfWrittenSecret) {
  Keychain other(std::make_unique<SharedBackend>(*mem_), make_pass_through_sealer(), KeychainOptions{lock_path_});
  const auto a = std::vector<uint8_t>(7000, 'a');
  const auto b = std::vector<uint8_t>(5200, 'b');
  ASSERT_TRUE(kc_->store(kKey, a).has_value());
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      Keychain& kc = w == 0 ? *kc_ : other;
      for (int i = 0; i < 150; ++i)
        if (!kc.store(kKey, (i + w) % 2 ? a : b)) bad = true;
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      Keychain& kc = r == 0 ? *kc_ : other;
      for (int i = 0; i < 150; ++i) {
        auto s = kc.read(kKey);
        if (!s || !(to_vec(*s) == a || to_vec(*s) == b)) bad = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad.load());
}

TEST_F(Store, AvailabilityIsAskedOnceAndOnlyUnavailableMeansNo) {
  mem_->fail_all(Op::Read, keychain_error(K::Unavailable));
  EXPECT_FALSE(kc_->available());
  mem_->clear_failures();
  EXPECT_FALSE(kc_->available());  // cached
  make(make_pass_through_sealer());
  mem_->fail_all(Op::Read, keychain_error(K::AccessDenied));
  EXPECT_TRUE(kc_->available());
  make(make_pass_through_sealer());
  EXPECT_TRUE(kc_->available());  // NotFound: the probe key is never stored
  EXPECT_EQ(mem_->log().back().name, "Ostrevo/probe/never-stored");
}

TEST_F(Store, VenueCredentials) {
  ApiKeyCredential k;
  k.key = "AKEY";
  k.secret = "s3cr3t=with=equals";
  ASSERT_TRUE(venue_credential_save(*kc_, "kraken", "main", k).has_value());
  EXPECT_EQ(names(), std::vector<std::string>{"Ostrevo/venue/kraken/main"});
  EXPECT_EQ(kc_->read("Ostrevo/venue/kraken/main")->view(), "v1 apikey\nkey=AKEY\nsecret=s3cr3t=with=equals\n");
  auto loaded = venue_credential_load(*kc_, "kraken", "main");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(std::get<ApiKeyCredential>(*loaded), k);

  OAuthCredential o;
  o.app_key = "app";
  o.app_secret = "appsecret";
  o.refresh_token = std::string(3000, 'r');  // long enough to be chunked
  o.issued_at = 1700000000000;
  o.refresh_expires_at = -1;
  auto store = make_venue_credential_store(kc_.get());
  EXPECT_TRUE(store->available());
  ASSERT_TRUE(store->save("schwab", "app", o).has_value());
  EXPECT_EQ(std::get<OAuthCredential>(store->load("schwab", "app").value()), o);
  ASSERT_TRUE(store->remove("schwab", "app").has_value());
  ASSERT_TRUE(store->remove("schwab", "app").has_value());  // missing counts as deleted
  EXPECT_EQ(store->load("schwab", "app").error(), "keychain: keychain item not found");

  const std::string invalid =
      "keychain: invalid keychain key (must be Ostrevo/<component>/..., no empty components, no '*', '#' or control "
      "characters)";
  EXPECT_EQ(venue_credential_save(*kc_, "kra/ken", "main", k).error(), invalid);
  EXPECT_EQ(venue_credential_load(*kc_, "kraken", "").error(), invalid);
  EXPECT_EQ(venue_credential_delete(*kc_, "kraken", "m*").error(), invalid);

  // A present but empty passphrase is refused and nothing is stored.
  const uint64_t ops = mem_->operations();
  ApiKeyCredential empty_pass = k;
  empty_pass.passphrase = "";
  EXPECT_EQ(venue_credential_save(*kc_, "coinbase", "main", empty_pass).error(), "credential: empty field");
  EXPECT_EQ(mem_->operations(), ops);

  // Texts stored by something else are read with the format's messages.
  const std::pair<const char*, const char*> stored[] = {
      {"v2 apikey\nkey=a\nsecret=b\n", "credential: unknown format version"},
      {"v1 \n", "credential: unknown credential kind"},
      {"v1 oauth\napp_key=a\napp_secret=b\nrefresh_token=c\nissued_at=12a\nrefresh_expires_at=1\n",
       "credential: a time is not a number"},
  };
  for (const auto& [text, msg] : stored) {
    ASSERT_TRUE(kc_->store("Ostrevo/venue/x/y", std::string_view(text)).has_value());
    EXPECT_EQ(venue_credential_load(*kc_, "x", "y").error(), msg);
  }
  mem_->fail_all(Op::Remove, keychain_error(K::Os, 87));
  EXPECT_EQ(venue_credential_delete(*kc_, "x", "y").error(), "keychain: keychain OS error 87");
}

TEST_F(Store, ErrorTextsNeverCarrySecretText) {
  const std::string secret = "TOPSECRET-4f9a";
  std::vector<std::string> texts;
  auto note = [&](const auto& r) {
    if (!r) {
      if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, std::string>)
        texts.push_back(r.error());
      else
        texts.push_back(keychain_error_text(r.error()));
    }
  };
  ApiKeyCredential k;
  k.key = secret;
  k.secret = secret + "\n";
  note(venue_credential_save(*kc_, "kraken", "main", k));
  k.secret = secret;
  k.passphrase = "";
  note(venue_credential_save(*kc_, "kraken", "main", k));
  for (const std::string& text :
       {"v1 apikey\nkey=" + secret + "\n" + secret + "\n", "v1 " + secret + "\n", secret,
        "v1 apikey\n" + secret + "=x\n",
        "v1 oauth\napp_key=a\napp_secret=b\nrefresh_token=c\nissued_at=" + secret + "\nrefresh_expires_at=1\n"}) {
    ASSERT_TRUE(kc_->store("Ostrevo/venue/x/y", text).has_value());
    note(venue_credential_load(*kc_, "x", "y"));
  }
  for (const KeychainErrorKind kind : {K::NotFound, K::AccessDenied, K::Unavailable, K::TooLarge, K::EmptySecret,
                                       K::InvalidKey, K::Damaged, K::StoreFull, K::Busy, K::LockUnavailable, K::Os}) {
    mem_->fail_all(Op::Write, keychain_error(kind, 5));
    note(kc_->store("Ostrevo/venue/x/y", secret));
    note(venue_credential_save(*kc_, "x", "y", ApiKeyCredential(k)));
  }
  mem_->clear_failures();
  k.passphrase.reset();
  note(kc_->store("Ostrevo/venue/x/y" + secret + "#", secret));
  ASSERT_GE(texts.size(), 20u);
  for (const std::string& t : texts) EXPECT_EQ(t.find("TOPSECRET"), std::string::npos) << t;
}

}  // namespace
}  // namespace qx::keychain
