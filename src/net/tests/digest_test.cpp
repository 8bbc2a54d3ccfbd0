/*
 * Checks the digest, HMAC, Base64 and hex routines against published vectors and against OpenSSL
 * on random input. The SHA-256 suite runs twice, once with the portable code forced, through a
 * process-wide switch that is put back after each test. Random inputs come from generators with
 * fixed seeds, so a failure repeats on the next run. Digests are compared either as hex text or
 * byte by byte with OpenSSL's output.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/base64.hpp"
#include "net/digest.hpp"

namespace qx::net {
namespace {

// N is deduced from the digest, so one helper serves SHA-1, SHA-256 and SHA-512: 20, 32 and 64
// bytes give 40, 64 and 128 characters.
template <size_t N>
std::string hex(const std::array<uint8_t, N>& d) {
  std::string s;
  hex_append(std::span<const uint8_t>(d.data(), N), s);
  return s;
}

// The parentheses matter: they select the count-and-value constructor, while braces would list b
// and n as two elements.
std::vector<uint8_t> repeat(uint8_t b, size_t n) {
  return std::vector<uint8_t>(n, b);
}

// Every digest test runs on both compression paths where the processor has the SHA instructions.
class Sha256Paths : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter true forces the portable path; false leaves the choice to the library.
  void SetUp() override { sha256_force_portable(GetParam()); }
  // Undone after each test, since the switch would otherwise stay on for later tests in the same
  // process.
  void TearDown() override { sha256_force_portable(false); }
};

TEST_P(Sha256Paths, Fips180Examples) {
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // This message is 56 bytes long, so its padding no longer fits the first 64-byte block and a
  // second one is needed.
  EXPECT_EQ(hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million "a" fed in uneven pieces that cross block boundaries.
  Sha256 st;
  // 997 leaves 37 after whole 64-byte blocks, and as 37 is odd the pieces come to start at every
  // offset within a block. The million splits into 1003 full pieces and a last one of 9 bytes.
  const std::string chunk(997, 'a');
  size_t left = 1'000'000;
  while (left > 0) {
    const size_t n = std::min(left, chunk.size());
    sha256_update(st, std::string_view(chunk).substr(0, n));
    left -= n;
  }
  EXPECT_EQ(hex(sha256_finish(st)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_P(Sha256Paths, PaddingBoundariesAndRandomInputsMatchOpenSsl) {
  // The fixed seed makes lengths, contents and split points the same on each run.
  std::mt19937_64 rng(42);
  // SHA-256 padding needs at least 9 bytes, so 55 is the longest message that fits one block and
  // 56 spills into a second; 119 and 120 repeat this for two blocks. 127 to 129 surround the
  // 128-byte block of SHA-512.
  std::vector<size_t> lens = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 16384};
  for (int i = 0; i < 200; ++i) lens.push_back(rng() % 5000);
  for (const size_t len : lens) {
    std::vector<uint8_t> msg(len);
    for (auto& b : msg) b = uint8_t(rng());
    // Sized for SHA-512, the longest digest written here; the SHA-256 checks read the first 32
    // bytes.
    uint8_t ref[64];
    unsigned rl = 0;
    EVP_Digest(msg.data(), msg.size(), ref, &rl, EVP_sha256(), nullptr);
    EXPECT_EQ(0, memcmp(sha256(msg).data(), ref, 32)) << len;
    // Streamed in random pieces.
    Sha256 st;
    size_t off = 0;
    while (off < len) {
      // A piece may be empty, since the remainder can be 0; the update must then change nothing,
      // and the loop simply draws again.
      const size_t n = std::min<size_t>(len - off, rng() % 150);
      sha256_update(st, ByteSpan(msg.data() + off, n));
      off += n;
    }
    // For length 0 no update has run, so this also checks finishing a fresh state.
    EXPECT_EQ(0, memcmp(sha256_finish(st).data(), ref, 32)) << len;
    EVP_Digest(msg.data(), msg.size(), ref, &rl, EVP_sha512(), nullptr);
    EXPECT_EQ(0, memcmp(sha512(msg).data(), ref, 64)) << len;
    // HMAC with keys around both block sizes.
    const size_t klen = rng() % 200;
    // HMAC hashes a key longer than the block before using it. Lengths 0 to 199 fall on both sides
    // of 64 for SHA-256 and of 128 for SHA-512.
    std::vector<uint8_t> key(klen);
    for (auto& b : key) b = uint8_t(rng());
    HMAC(EVP_sha256(), key.data(), int(klen), msg.data(), msg.size(), ref, &rl);
    EXPECT_EQ(0, memcmp(hmac_sha256(key, msg).data(), ref, 32)) << len << " " << klen;
    HMAC(EVP_sha512(), key.data(), int(klen), msg.data(), msg.size(), ref, &rl);
    EXPECT_EQ(0, memcmp(hmac_sha512(key, msg).data(), ref, 64)) << len << " " << klen;
  }
}

// The lambda names the two runs, so a failing test shows its path, as in
// "Digest/Sha256Paths.Fips180Examples/Portable".
INSTANTIATE_TEST_SUITE_P(Digest, Sha256Paths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Fastest"; });

TEST(Sha512, Fips180Examples) {
  EXPECT_EQ(hex(sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
            "643ce80e2a9ac94fa54ca49f");
  // At 112 bytes the message leaves 16 in its block, one too few for the marker byte and the
  // 16-byte length, so padding adds a second block.
  EXPECT_EQ(hex(sha512("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
                       "rsmnopqrstnopqrstu")),
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329ee"
            "b6dd26545e96e55b874be909");
}

TEST(Hmac, Rfc4231Vectors) {
  struct Case {
    std::vector<uint8_t> key;
    std::string data;
    const char* h256;
    const char* h512;
  };
  std::vector<uint8_t> k4;
  for (int i = 1; i <= 25; ++i) k4.push_back(uint8_t(i));
  // The 4-byte key is the shortest and is padded with zeros to the block size. The 131-byte keys
  // exceed both block sizes, 64 and 128, and so take the branch that hashes the key first; the
  // last row also has data longer than a block.
  const std::vector<Case> cases = {
      {repeat(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f"
       "1702e696c203a126854"},
      {{'J', 'e', 'f', 'e'},
       "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6"
       "b4b636e070a38bce737"},
      {repeat(0xaa, 20), std::string(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee89"
       "42674278859e13292fb"},
      {k4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4"
       "f2de2adebeb10a298dd"},
      {repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0"
       "aec8b915a985d786598"},
      {repeat(0xaa, 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de04"
       "46065c97440fa8c6a58"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(hmac_sha256(c.key, as_bytes(c.data))), c.h256);
    EXPECT_EQ(hex(hmac_sha512(c.key, as_bytes(c.data))), c.h512);
  }
}

TEST(Sha1, WebSocketAcceptValue) {
  EXPECT_EQ(hex(sha1(as_bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(sha1(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // The accept value is the Base64 form of a SHA-1 digest over the key and a fixed suffix from the
  // WebSocket standard, so 20 bytes give 28 characters. This pins SHA-1 and the encoder together.
  EXPECT_EQ(ws_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : vectors) {
    // Starts non-empty to show that the encoder appends and leaves earlier content alone.
    std::string out = "x";
    base64_encode_append(std::string_view(plain), out);
    EXPECT_EQ(out, std::string("x") + coded);
    const auto back = base64_decode(coded);
    ASSERT_TRUE(back.has_value()) << coded;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST(Base64, StrictDecodingRefusesEveryOtherSpelling) {
  // Strictness keeps one spelling per value. In "Zg==" the "g" is 32, whose low four bits are
  // zero; in "Zh==" the "h" is 33, so a lenient decoder would drop the set bit and return the same
  // "f".
  const char* bad[] = {
      "Zm9",       // not a multiple of 4
      "Zh==",      // unused bits before "==" not zero
      "Zm9=",      // unused bits before "=" not zero
      "Z===",      // three pads
      "Zg==Zg==",  // pad before the last group
      "Z=g=",      // pad inside a group
      "Zm9v\n",    // line break
      "Zm 9",      // whitespace
      "Zm-_",      // URL-safe alphabet
      "====",
  };
  for (const char* b : bad) EXPECT_FALSE(base64_decode(b).has_value()) << b;
  // The accepted neighbour of "Zm9=": "8" is 60 with its two low bits clear, while "9" is 61.
  EXPECT_TRUE(base64_decode("Zm8=").has_value());
  EXPECT_EQ(base64_decode("AAAA")->size(), 3u);
}

TEST(Base64, RandomRoundTripMatchesOpenSsl) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> msg(rng() % 300);
    for (auto& b : msg) b = uint8_t(rng());
    std::string ours;
    base64_encode_append(msg, ours);
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes: 4 bytes need 8 + 1.
    std::string ref(4 * ((msg.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(ref.data()), msg.data(), int(msg.size()));
    // The returned length leaves out the NUL, so this trims it before comparing.
    ref.resize(size_t(n));
    EXPECT_EQ(ours, ref);
    // A refused decode is an empty optional, which never equals msg, not even when msg has no
    // bytes.
    EXPECT_EQ(base64_decode(ours), msg);
  }
}

TEST(Hex, DigestTextIsLowerCaseHighHalfFirst) {
  std::array<uint8_t, 32> d{};
  // 0x0a shows both the leading zero and the lower-case letter.
  d[0] = 0x0a;
  d[31] = 0xff;
  std::string out;
  hex_append_digest32(d, out);
  EXPECT_EQ(out.size(), 64u);
  EXPECT_EQ(out.substr(0, 2), "0a");
  // The last byte must land in the last two characters, so swapped halves or reversed bytes would
  // fail here.
  EXPECT_EQ(out.substr(62), "ff");
}

}  // namespace
}  // namespace qx::net
