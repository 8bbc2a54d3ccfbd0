#pragma once
// A 64-byte record for the queue tests, shaped like a market event: a sequence,
// the producer that made it, payload words derived from both, and a checksum
// over every other byte so a torn or mixed copy is caught.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/thread.hpp"

namespace qx::spsc::test {

struct TestEvent {
  uint64_t seq;
  uint32_t producer;
  uint32_t flags;
  uint64_t words[5];
  uint64_t check;  // FNV-1a over bytes 0..55
};
static_assert(sizeof(TestEvent) == 64);
static_assert(alignof(TestEvent) == 8);
static_assert(offsetof(TestEvent, check) == 56);

inline uint64_t fnv1a(const void* p, size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

inline uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

inline TestEvent make_event(uint32_t producer, uint64_t seq) {
  TestEvent e{};
  e.seq = seq;
  e.producer = producer;
  e.flags = static_cast<uint32_t>(mix(seq) & 0xff);
  for (int i = 0; i < 5; ++i) e.words[i] = mix(seq * 7 + i + (uint64_t{producer} << 40));
  e.check = fnv1a(&e, offsetof(TestEvent, check));
  return e;
}

// Every byte as make_event wrote it.
inline bool intact(const TestEvent& e) {
  TestEvent want = make_event(e.producer, e.seq);
  return std::memcmp(&want, &e, sizeof e) == 0 && e.check == fnv1a(&e, offsetof(TestEvent, check));
}

// Waits for cond() with a generous deadline, yielding between looks. False when
// the deadline passed (the test then fails instead of hanging).
template <class Cond>
bool wait_for(Cond cond, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::yield_now();
  }
  return true;
}

}  // namespace qx::spsc::test
