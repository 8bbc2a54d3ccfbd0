// SHA-256 and HMAC-SHA-256 against OpenSSL on 64-byte and 16 KiB inputs, plus SHA-512.
// OpenSSL is used as its documentation advises for repeated work: the digest and MAC
// algorithms are fetched once (EVP_MD_fetch, EVP_MAC_fetch) and one context of each is
// reused. The MAC is given the key on every message, as ours is.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "net/digest.hpp"
#include "net_bench_common.hpp"

using namespace qx::net;
using qx::bench::run_timed;

namespace {

// A fixed pattern, so both sides hash the same bytes in every run: 7, 138, 13 (269 mod 256) and so
// on. As 131 is odd, all 256 byte values appear before it repeats.
std::vector<uint8_t> input(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 131 + 7);
  return v;
}

// One fetched implementation per algorithm for the whole run.
EVP_MD* fetched_md(const char* name) {
  // Looks the algorithm up among OpenSSL's providers, a cost that a fetch on every message would
  // add to the timing. The result is kept in a static by the two functions below.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) std::abort();
  return md;
}
EVP_MD* sha256_md() {
  static EVP_MD* md = fetched_md("SHA256");
  return md;
}
EVP_MD* sha512_md() {
  static EVP_MD* md = fetched_md("SHA512");
  return md;
}

// At 32 bytes the key is shorter than SHA-256's 64-byte block, so HMAC pads it with zeros and
// doesn't hash it first.
const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The item count is the input size, so the recorded rate is in bytes per second. The name ends in
// the size, as in sha256_ours_64, and must match the pair listed in main.
void BM_sha256_ours(benchmark::State& s) {
  const auto in = input(size_t(s.range(0)));
  const std::string name = "sha256_ours_" + std::to_string(s.range(0));
  run_timed(s, name.c_str(), double(in.size()), [&] { benchmark::DoNotOptimize(sha256(in)); });
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
  // Shows which implementation was measured, since the ratio depends heavily on it.
  s.SetLabel(sha256_uses_cpu_extensions() ? "SHA extensions" : "portable");
}
void BM_sha256_portable(benchmark::State& s) {
  const auto in = input(size_t(s.range(0)));
  // The switch must be turned off again after the timing, or the later SHA-256 and HMAC benchmarks
  // could be measured on the portable code too.
  sha256_force_portable(true);
  const std::string name = "sha256_portable_" + std::to_string(s.range(0));
  run_timed(s, name.c_str(), double(in.size()), [&] { benchmark::DoNotOptimize(sha256(in)); });
  sha256_force_portable(false);
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
}
void BM_sha256_openssl(benchmark::State& s) {
  const auto in = input(size_t(s.range(0)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const std::string name = "sha256_openssl_" + std::to_string(s.range(0));
  uint8_t out[32];
  run_timed(s, name.c_str(), double(in.size()), [&] {
    // Each init resets the context after the previous final, which is what lets one context serve
    // every iteration without a new allocation.
    EVP_DigestInit_ex2(ctx, sha256_md(), nullptr);
    EVP_DigestUpdate(ctx, in.data(), in.size());
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out);
  });
  EVP_MD_CTX_free(ctx);
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
}
void BM_hmac_sha256_ours(benchmark::State& s) {
  const auto in = input(size_t(s.range(0)));
  const std::string name = "hmac_ours_" + std::to_string(s.range(0));
  run_timed(s, name.c_str(), double(in.size()), [&] { benchmark::DoNotOptimize(hmac_sha256(ByteSpan(kKey, 32), in)); });
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
}
void BM_hmac_sha256_openssl(benchmark::State& s) {
  const auto in = input(size_t(s.range(0)));
  const std::string name = "hmac_openssl_" + std::to_string(s.range(0));
  uint8_t out[32];
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  // A writable array because the OSSL_PARAM constructor takes a non-const char pointer. The length
  // 0 passed with it makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // The digest is set once, before timing, and stays with the context. Only the key is given again
  // for each message.
  if (ctx == nullptr || EVP_MAC_CTX_set_params(ctx, params) != 1) {
    qx::bench::fail_run(s, "OpenSSL HMAC unavailable");
    return;
  }
  // Gathers the result of every call without leaving the timed loop. The &= operator still makes
  // each call after a failure, and the outcome is looked at once, after timing.
  bool ok = true;
  run_timed(s, name.c_str(), double(in.size()), [&] {
    size_t n = 0;
    ok &= EVP_MAC_init(ctx, kKey, sizeof kKey, nullptr) == 1;
    ok &= EVP_MAC_update(ctx, in.data(), in.size()) == 1;
    ok &= EVP_MAC_final(ctx, out, &n, sizeof out) == 1;
    benchmark::DoNotOptimize(out);
  });
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  // Every iteration authenticates the same message, so out still holds the MAC that one call of
  // ours must reproduce.
  if (!ok) qx::bench::fail_run(s, "OpenSSL HMAC failed");
  // The same answer as ours, or the comparison means nothing.
  if (ok && !std::equal(out, out + 32, hmac_sha256(ByteSpan(kKey, 32), in).begin()))
    qx::bench::fail_run(s, "HMAC results differ");
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
}
void BM_sha512_ours(benchmark::State& s) {
  const auto in = input(size_t(s.range(0)));
  const std::string name = "sha512_ours_" + std::to_string(s.range(0));
  run_timed(s, name.c_str(), double(in.size()), [&] { benchmark::DoNotOptimize(sha512(in)); });
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
}
// Same sequence as the SHA-256 peer, with a 64-byte output buffer for the longer digest.
void BM_sha512_openssl(benchmark::State& s) {
  const auto in = input(size_t(s.range(0)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const std::string name = "sha512_openssl_" + std::to_string(s.range(0));
  uint8_t out[64];
  run_timed(s, name.c_str(), double(in.size()), [&] {
    EVP_DigestInit_ex2(ctx, sha512_md(), nullptr);
    EVP_DigestUpdate(ctx, in.data(), in.size());
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out);
  });
  EVP_MD_CTX_free(ctx);
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
}

// The sizes contrast fixed costs with throughput. SHA-256 works in 64-byte blocks and adds at
// least 9 bytes of padding, so 64 bytes take 2 blocks and 16,384 take 257. HMAC adds a key block
// and a two-block outer hash, making 5 and 260. SHA-512 has 128-byte blocks and at least 17 bytes
// of padding, which gives 1 and 129.
BENCHMARK(BM_sha256_ours)->Arg(64)->Arg(16384);
BENCHMARK(BM_sha256_portable)->Arg(64)->Arg(16384);
BENCHMARK(BM_sha256_openssl)->Arg(64)->Arg(16384);
BENCHMARK(BM_hmac_sha256_ours)->Arg(64)->Arg(16384);
BENCHMARK(BM_hmac_sha256_openssl)->Arg(64)->Arg(16384);
BENCHMARK(BM_sha512_ours)->Arg(64)->Arg(16384);
BENCHMARK(BM_sha512_openssl)->Arg(64)->Arg(16384);

}  // namespace

int main(int argc, char** argv) {
  // Pairs and printed names match by position, so a new pair needs its name at the same place in
  // the second list. The portable runs are in no pair and so take part in no ratio.
  return qx::bench::bench_main(
      argc, argv,
      {{"sha256_ours_64", "sha256_openssl_64"},
       {"sha256_ours_16384", "sha256_openssl_16384"},
       {"hmac_ours_64", "hmac_openssl_64"},
       {"hmac_ours_16384", "hmac_openssl_16384"},
       {"sha512_ours_64", "sha512_openssl_64"},
       {"sha512_ours_16384", "sha512_openssl_16384"}},
      {"sha256_64B", "sha256_16KiB", "hmac_sha256_64B", "hmac_sha256_16KiB", "sha512_64B", "sha512_16KiB"});
}
