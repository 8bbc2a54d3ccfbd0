// Keys, target names, entry blobs, generations, the v1 credential text and SecretBuf.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "keychain/format.hpp"
#include "keychain/key.hpp"
#include "keychain/secret.hpp"

#ifdef QX_HAVE_XXHASH
#include <xxhash.h>
#endif

namespace qx::keychain {
namespace {

bool key_ok(std::string_view k) {
  return keychain_check_key(k).has_value();
}

TEST(Keys, Rules) {
  const std::string c256(256, 'a');
  const std::string c257(257, 'a');
  struct Case {
    std::string key;
    bool ok;
  };
  // Most refused keys break a single rule, so a wrong verdict points at that rule. The last one
  // passes its length, 13, because a plain C string would end at the NUL and lose the byte under
  // test.
  const Case cases[] = {
      {"Ostrevo/venue/kraken/main", true},
      {"Ostrevo/x", true},
      {"Ostrevo/venue/schwab/login", true},
      {"Ostrevo/" + c256, true},
      {"Ostrevo/" + c256 + "/" + c256 + "/" + c256, true},
      {"Ostrevo/" + c257, false},
      {"Ostrevo/a/" + c257, false},
      {"Ostrevo/" + std::string(1016, 'a'), false},  // 1024 bytes but one 1016-byte component
      {"Ostrevo/venue//main", false},
      {"Ostrevo//venue", false},
      {"Ostrevo/venue/", false},
      {"Ostrevo/", false},
      {"Ostrevo", false},
      {"ostrevo/venue", false},
      {"Other/venue", false},
      {"Ostrevo\\venue", false},
      {"Ostrevo/ve*nue", false},
      {"Ostrevo/ve#nue", false},
      {"Ostrevo/ve\tnue", false},
      {"Ostrevo/ve\x7fnue", false},
      {"Ostrevo/ve\xc2\x85nue", false},    // U+0085
      {"Ostrevo/ve\xc2\xa0nue", true},     // U+00A0 is not a control character
      {"Ostrevo/caf\xc3\xa9", true},       // é
      {"Ostrevo/bad\xc3", false},          // truncated UTF-8
      {"Ostrevo/bad\xc0\xaf", false},      // overlong "/"
      {"Ostrevo/bad\xed\xa0\x80", false},  // surrogate
      {std::string("Ostrevo/nul\0x", 13), false},
  };
  // Prints the length and only the first 40 bytes, which keeps the long keys readable in a failure
  // message.
  for (const Case& c : cases) EXPECT_EQ(key_ok(c.key), c.ok) << c.key.size() << " " << c.key.substr(0, 40);
  // Whole-key limit: 1024 bytes passes, 1025 fails (components short enough).
  std::string k1024 = "Ostrevo/";
  while (k1024.size() < 1024) k1024 += k1024.size() % 200 == 0 ? '/' : 'a';
  // The loop puts a slash at offsets 200, 400, 600, 800 and 1000, so the longest component has 199
  // bytes and the last one 23. The component limit of 256 therefore cannot decide the result.
  ASSERT_EQ(k1024.size(), 1024u);
  // A trailing slash would make an empty last component, and the key would be refused for that
  // instead of for its length.
  ASSERT_NE(k1024.back(), '/');
  EXPECT_TRUE(key_ok(k1024));
  // The extra byte makes the last component 24 bytes long, so only the whole-key limit can refuse
  // it.
  EXPECT_FALSE(key_ok(k1024 + "b"));
  EXPECT_EQ(keychain_check_key("Ostrevo//x").error().kind, KeychainErrorKind::InvalidKey);
}

TEST(Keys, Parts) {
  EXPECT_TRUE(keychain_check_key_part("kraken").has_value());
  EXPECT_TRUE(keychain_check_key_part(std::string(256, 'z')).has_value());
  EXPECT_FALSE(keychain_check_key_part(std::string(257, 'z')).has_value());
  EXPECT_FALSE(keychain_check_key_part("").has_value());
  // A slash is legal in a whole key, where it separates components, but a part is a single
  // component and may not bring in another level.
  EXPECT_FALSE(keychain_check_key_part("a/b").has_value());
  EXPECT_FALSE(keychain_check_key_part("a#b").has_value());
  EXPECT_FALSE(keychain_check_key_part("a*").has_value());
  EXPECT_FALSE(keychain_check_key_part("a\n").has_value());
}

// Below the prefix, capitals and bytes outside a small plain set become a percent sign and two
// lower-case hex digits: K is 0x4b, hence %4b. Keys that differ only in case thus get names that
// differ in more than case. The percent sign is escaped too, which keeps a literal one apart from
// an escape.
TEST(Keys, TargetNames) {
  EXPECT_EQ(keychain_target_name("Ostrevo/venue/Kraken/main"), "Ostrevo/venue/%4braken/main");
  EXPECT_EQ(keychain_target_name("Ostrevo/a-b.c_d/0-9"), "Ostrevo/a-b.c_d/0-9");
  EXPECT_EQ(keychain_target_name("Ostrevo/50% off"), "Ostrevo/50%25%20off");
  EXPECT_EQ(keychain_target_name("Ostrevo/caf\xc3\xa9"), "Ostrevo/caf%c3%a9");
  EXPECT_EQ(keychain_target_name("Ostrevo/A~"), "Ostrevo/%41%7e");
}

TEST(Blobs, ChunkedHeadRoundTripAndRefusals) {
  ChunkedHead h{2560, 2, 7, 0x0102030405060708ULL};
  const auto b = encode_chunked_head(h);
  // Numbers are little-endian: after the leading byte 2 come three 32-bit fields and one of 64
  // bits, 21 bytes in all. The length 2560 is 0x0a00 and is stored as 00 0a 00 00.
  const std::vector<uint8_t> want = {2, 0x00, 0x0a, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end()), want);
  EXPECT_EQ(decode_chunked_head(b), h);

  auto bad = [](ChunkedHead x) { return decode_chunked_head(encode_chunked_head(x)).has_value(); };
  // At 2551 bytes a chunk, 2559 really needs 2 chunks and 69633 really needs 28, so these two are
  // refused for the length alone. The accepted range ends at 69632.
  EXPECT_FALSE(bad({2559, 2, 1, 0}));
  EXPECT_FALSE(bad({69633, 28, 1, 0}));
  EXPECT_TRUE(bad({69632, 28, 1, 0}));
  // Here the lengths are in range and the chunk count is wrong: 69632 needs 28 and 2560 needs 2.
  EXPECT_FALSE(bad({69632, 27, 1, 0}));
  EXPECT_FALSE(bad({2560, 1, 1, 0}));
  // The head must have its exact size; one byte too many is refused rather than ignored.
  std::vector<uint8_t> longer(b.begin(), b.end());
  longer.push_back(0);
  EXPECT_FALSE(decode_chunked_head(longer).has_value());
  std::vector<uint8_t> kind1(b.begin(), b.end());
  kind1[0] = 1;
  EXPECT_FALSE(decode_chunked_head(kind1).has_value());
}

// A chunk entry is a 9-byte header followed by up to 2551 bytes of the sealed data, so a full one
// has 2560 bytes. That is why 5102 bytes fit in 2 chunks and 5103 need a third.
TEST(Blobs, ChunkCountsAtTheBoundaries) {
  EXPECT_EQ(chunk_count(2560), 2u);
  EXPECT_EQ(chunk_count(2551), 1u);
  EXPECT_EQ(chunk_count(5102), 2u);
  EXPECT_EQ(chunk_count(5103), 3u);
  EXPECT_EQ(chunk_count(69632), 28u);  // 27 full chunks and 755 bytes
  std::vector<uint8_t> sealed(2560);
  // The pattern lets the offsets be told apart: sealed[0] is 0, while sealed[2551] is 17857 mod
  // 256, which is 193.
  for (size_t i = 0; i < sealed.size(); ++i) sealed[i] = static_cast<uint8_t>(i * 7);
  std::array<uint8_t, kMaxBlob> out{};
  EXPECT_EQ(encode_chunk(3, 1, sealed, out), 9u + 2551u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[5], 1);
  EXPECT_EQ(out[9], sealed[0]);
  // Chunk indexes start at 1. The encoder gets the whole sealed data and picks the slice itself:
  // chunk 2 begins at offset 2551 and takes the 9 bytes that are left.
  EXPECT_EQ(encode_chunk(3, 2, sealed, out), 9u + 9u);
  EXPECT_EQ(out[5], 2);
  EXPECT_EQ(out[9], sealed[2551]);
  EXPECT_EQ(chunk_entry_name("Ostrevo/x", 12, 3), "Ostrevo/x#12.3");
}

// The text after the # is generation.index. Both must be plain decimal without sign or leading
// zeros, so each pair has one spelling, and the generation must fit in 32 bits.
TEST(Blobs, GenerationsInUse) {
  const std::pair<const char*, std::optional<uint32_t>> names[] = {
      {"1.1", 1u},
      {"4294967295.2", 4294967295u},
      {"0.0", 0u},
      {"01.1", std::nullopt},
      {"1.01", std::nullopt},
      {"4294967296.1", std::nullopt},
      {"+1.1", std::nullopt},
      {"1", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"1.1.1", std::nullopt},
      {"a.1", std::nullopt},
  };
  for (const auto& [text, want] : names) EXPECT_EQ(chunk_name_generation(text), want) << text;
  EXPECT_EQ(next_generation({}), 1u);
  const uint32_t a[] = {3, 1, 7};
  // The next generation is the highest plus one; the gap at 2 is not filled.
  EXPECT_EQ(next_generation(a), 8u);
  const uint32_t full[] = {UINT32_MAX, 1, 2, 4};
  // Nothing follows UINT32_MAX, so the search falls back to the lowest unused number from 1 up: 1
  // and 2 are taken, 3 is free.
  EXPECT_EQ(next_generation(full), 3u);
  const uint32_t top[] = {UINT32_MAX, UINT32_MAX};
  EXPECT_EQ(next_generation(top), 1u);
}

TEST(Blobs, ChecksumIsSeededXxh64) {
  // Published XXH64 values for the empty input and "abc" with seed 0.
  EXPECT_EQ(core::hash64_seeded("", 0, 0), 0xEF46DB3751D8E999ULL);
  EXPECT_EQ(core::hash64_seeded("abc", 3, 0), 0x44BC2CF5AD770999ULL);
#ifdef QX_HAVE_XXHASH
  // The fixed seed gives the same inputs on each run. Lengths run from 0 to 2999, which covers
  // both the short-input path of XXH64, below 32 bytes, and its block loop with varying tails.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> data(rng() % 3000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(sealed_checksum(data), XXH64(data.data(), data.size(), kChecksumSeed)) << data.size();
  }
#else
  // Fails instead of skipping, so a build without the library cannot pass with the comparison left
  // out.
  FAIL() << "libxxhash-dev is not installed: the checksum cannot be cross-checked";
#endif
}

// Keeps the order and any duplicate names, which the lookup tests depend on.
CredentialFields fields_of(std::initializer_list<std::pair<const char*, const char*>> l) {
  CredentialFields f;
  for (const auto& [n, v] : l) f.emplace_back(n, v);
  return f;
}

TEST(V1Text, Fields) {
  std::string t = "x\n";
  EXPECT_EQ(credential_push_field(t, "a", "").error(), "empty field");
  EXPECT_EQ(credential_push_field(t, "a", "b\nc").error(), "a field contains a line break");
  EXPECT_EQ(credential_push_field(t, "a", "b\rc").error(), "a field contains a line break");
  EXPECT_EQ(credential_push_field(t, "a", std::string_view("b\0c", 3)).error(), "a field contains a line break");
  // The four refused calls left the text as it was: a field is checked before anything is
  // appended.
  EXPECT_EQ(t, "x\n");
  EXPECT_TRUE(credential_push_field(t, "a", "b=c").has_value());
  EXPECT_EQ(t, "x\na=b=c\n");

  // The name k appears twice to show that the first one wins. The value of t is the lowest 64-bit
  // number, and a leading plus sign is accepted.
  const auto f = fields_of({{"k", "1"}, {"k", "2"}, {"t", "-9223372036854775808"}, {"u", "+42"}, {"bad", "4x"}});
  EXPECT_EQ(credential_field(f, "k").value(), "1");
  EXPECT_EQ(credential_field(f, "z").error(), "a required field is missing");
  EXPECT_EQ(credential_time_field(f, "t").value(), INT64_MIN);
  EXPECT_EQ(credential_time_field(f, "u").value(), 42);
  EXPECT_EQ(credential_time_field(f, "bad").error(), "a time is not a number");
  EXPECT_EQ(credential_time_field(f, "z").error(), "a required field is missing");
  // The two long numbers lie one step beyond either end of the 64-bit range and must be refused,
  // not wrapped or clamped. Spaces and trailing characters are refused as well, so the whole value
  // has to be the number.
  for (const char* v : {"", "-", "+", "9223372036854775808", "-9223372036854775809", " 1", "1 ", "0x10"})
    EXPECT_EQ(credential_time_field(fields_of({{"t", v}}), "t").error(), "a time is not a number") << v;
  EXPECT_EQ(credential_time_field(fields_of({{"t", "9223372036854775807"}}), "t").value(), INT64_MAX);
}

TEST(V1Text, WritesTheDocumentedForm) {
  ApiKeyCredential k;
  k.key = "AK";
  k.secret = "S=1";
  EXPECT_EQ(venue_credential_to_text(k).value(), "v1 apikey\nkey=AK\nsecret=S=1\n");
  k.passphrase = "pp";
  EXPECT_EQ(venue_credential_to_text(k).value(), "v1 apikey\nkey=AK\nsecret=S=1\npassphrase=pp\n");
  // A passphrase that is set but empty is an error; only an unset one leaves its line out.
  k.passphrase = "";
  EXPECT_EQ(venue_credential_to_text(k).error(), "empty field");
  OAuthCredential o;
  o.app_key = "app";
  o.app_secret = "sec";
  o.refresh_token = "tok";
  o.issued_at = -5;
  o.refresh_expires_at = 1700000000;
  EXPECT_EQ(venue_credential_to_text(o).value(),
            "v1 oauth\napp_key=app\napp_secret=sec\nrefresh_token=tok\nissued_at=-5\nrefresh_expires_at=1700000000\n");
  o.refresh_token = "a\nb";
  EXPECT_EQ(venue_credential_to_text(o).error(), "a field contains a line break");
}

TEST(V1Text, Reads) {
  // A line is split at its first equals sign, so the secret keeps the others.
  auto api = venue_credential_from_text("v1 apikey\nkey=AK\nsecret=a=b=c\n");
  ASSERT_TRUE(api.has_value());
  const auto& k = std::get<ApiKeyCredential>(*api);
  EXPECT_EQ(k.key, "AK");
  EXPECT_EQ(k.secret, "a=b=c");
  EXPECT_FALSE(k.passphrase.has_value());

  // Covers three things at once: CRLF line ends leave no carriage return in the values, the last
  // line needs no line break, and a repeated key does not replace the first.
  auto crlf = venue_credential_from_text("v1 apikey\r\nkey=AK\r\nsecret=S\r\npassphrase=P\r\nkey=second");
  ASSERT_TRUE(crlf.has_value());
  EXPECT_EQ(std::get<ApiKeyCredential>(*crlf).key, "AK");
  EXPECT_EQ(std::get<ApiKeyCredential>(*crlf).passphrase.value(), "P");

  auto oauth = venue_credential_from_text(
      "v1 oauth\napp_key=a\napp_secret=b\nrefresh_token=c\nissued_at=1\nrefresh_expires_at=-2\n");
  ASSERT_TRUE(oauth.has_value());
  const auto& o = std::get<OAuthCredential>(*oauth);
  EXPECT_EQ(o.refresh_token, "c");
  EXPECT_EQ(o.issued_at, 1);
  EXPECT_EQ(o.refresh_expires_at, -2);

  // Several texts have more than one problem, and the expected message fixes which is reported.
  // The line without an equals sign in "key a" comes before the missing secret. Empty text has its
  // own message, while a lone line break counts as an unknown version.
  const std::pair<std::string, const char*> bad[] = {
      {"", "empty"},
      {"v1 apikey\nkey=\xff\n", "stored text is not UTF-8"},
      {"v2 apikey\nkey=a\nsecret=b\n", "unknown format version"},
      {"v1apikey\n", "unknown format version"},
      {"\n", "unknown format version"},
      {"v1 \n", "unknown credential kind"},
      {"v1 APIKEY\nkey=a\nsecret=b\n", "unknown credential kind"},
      {"v1 apikey\nkey=a\n\nsecret=b\n", "a line has no '='"},
      {"v1 apikey\nkey a\n", "a line has no '='"},
      {"v1 apikey\nkey=a\nsecret=b\napp_key=c\n", "an unknown field"},
      {"v1 apikey\nkey=a\n", "a required field is missing"},
      {"v1 oauth\napp_key=a\napp_secret=b\nrefresh_token=c\nissued_at=1x\nrefresh_expires_at=2\n",
       "a time is not a number"},
      {"v1 oauth\napp_key=a\napp_secret=b\nrefresh_token=c\nissued_at=1\n", "a required field is missing"},
  };
  for (const auto& [text, msg] : bad) {
    auto r = venue_credential_from_text(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), msg) << text;
  }
}

TEST(SecretBufTest, SizesLockingAndZeroing) {
  // Lengths round up to whole 4096-byte pages: 4097 takes two, while 69632 is exactly 17 and gains
  // none. Length 0 maps nothing; its null pointer passes the alignment check as address 0.
  const std::pair<size_t, size_t> sizes[] = {{0, 0}, {1, 4096}, {4096, 4096}, {4097, 8192}, {69632, 69632}};
  for (const auto& [len, size] : sizes) {
    SecretBuf b = SecretBuf::create(len);
    EXPECT_EQ(b.len(), len);
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % 4096, 0u);
    // Runs to size(), not len(), so the unused tail of the last page is checked too.
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b.data()[i], 0);
  }
  EXPECT_EQ(SecretBuf().data(), nullptr);
  EXPECT_FALSE(SecretBuf().locked());
  // Lengths within 4095 of SIZE_MAX would wrap when rounded up to a page, so create throws before
  // it maps anything.
  EXPECT_THROW(SecretBuf::create(SIZE_MAX), std::length_error);
  try {
    SecretBuf::create(SIZE_MAX - 100);
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "SecretBuf too large");
  }

  // Moves hand over the memory; the moved-from buffer is empty.
  SecretBuf a = SecretBuf::copy_of(std::vector<uint8_t>{1, 2, 3});
  // Saved before the move, which sets the pointer in a to null.
  const uint8_t* p = a.data();
  SecretBuf c = std::move(a);
  EXPECT_EQ(c.data(), p);
  EXPECT_EQ(a.len(), 0u);
  EXPECT_EQ(c.view(), std::string_view("\1\2\3", 3));

  std::vector<uint8_t> v(100, 0xaa);
  zeroize_bytes(v);
  EXPECT_EQ(v, std::vector<uint8_t>(100, 0));
}

// Takes CAP_IPC_LOCK out of the effective set, so the locked-memory limit binds even a
// process run as root.
void drop_lock_privilege() {
  // Version 3 of the interface passes capabilities as two 32-bit words per set, hence the array of
  // two. Process id 0 means the calling thread.
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &head, data) != 0) return;
  // CAP_IPC_LOCK is 14, so this clears bit 14 of word 0. The other bits go back as they were read.
  data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
  (void)syscall(SYS_capset, &head, data);
}

rlim_t soft_lock_limit() {
  rlimit r{};
  getrlimit(RLIMIT_MEMLOCK, &r);
  return r.rlim_cur;
}

// In a child process: the test changes the process's own limits. Each failed check sets
// one bit of the exit code.
TEST(SecretBufDeathTest, AUsedUpLockAllowanceIsRaisedWithinItsLimit) {
  // Both the raised limit and the growth total in secret.cpp outlive the buffers, so the checks
  // build on each other in order. The first rounds 8192 bytes up to one 262144-byte step, making
  // the limit 266240; the later ones expect exactly that value. _Exit ends the child at once with
  // the failure bits, and 0 means that none was set.
  EXPECT_EXIT(
      {
        drop_lock_privilege();
        rlimit r{};
        getrlimit(RLIMIT_MEMLOCK, &r);
        const rlim_t hard = r.rlim_max;
        if (hard != RLIM_INFINITY && hard < 4096 + 262144) std::_Exit(0);  // no room to grow into
        r.rlim_cur = 4096;  // one page
        setrlimit(RLIMIT_MEMLOCK, &r);
        int failed = 0;
        {
          // Two pages: over the allowance, which grows by 256 KiB and then holds them.
          SecretBuf b = SecretBuf::create(8192);
          if (!b.locked()) failed |= 1;
          if (soft_lock_limit() != 4096 + 262144) failed |= 2;
        }
        {
          // More than 16 MiB is never granted: the buffer is used unlocked.
          SecretBuf big = SecretBuf::create((16u << 20) + 1);
          if (big.locked() || big.size() != (16u << 20) + 4096) failed |= 4;
          if (soft_lock_limit() != 4096 + 262144) failed |= 8;
        }
        if (hard != RLIM_INFINITY && hard + 262144 <= (16u << 20)) {
          // Growth past the hard limit is refused: unlocked, the limit unchanged.
          SecretBuf past = SecretBuf::create(hard);
          // With a hard limit of 8 MiB, for example, the growth total would come to 8650752, well
          // within 16 MiB, but the raised soft limit would also be 8650752, above the hard
          // 8388608. So it is the hard limit that refuses.
          if (past.locked() || soft_lock_limit() != 4096 + 262144) failed |= 16;
        }
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qx::keychain
