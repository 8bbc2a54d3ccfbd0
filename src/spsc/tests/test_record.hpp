#pragma once
// Fixed-size records for the queue tests, shaped like the system's records (a
// 64-byte market event, a 120-byte stream record, 128- and 512-byte published
// states): a sequence, the producer that made it, payload words derived from
// both, and a checksum over every other byte, so a torn or mixed copy is caught.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/thread.hpp"

namespace qx::spsc::test {

inline uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

template <size_t N>
struct Record {
  static constexpr size_t kWords = (N - 24) / 8;
  uint64_t seq;
  uint32_t producer;
  uint32_t flags;
  uint64_t words[kWords];
  uint64_t check;  // over bytes 0 .. N-9
};

using TestEvent = Record<64>;
static_assert(sizeof(TestEvent) == 64 && alignof(TestEvent) == 8 && offsetof(TestEvent, check) == 56);
static_assert(sizeof(Record<120>) == 120 && offsetof(Record<120>, check) == 112);
static_assert(sizeof(Record<128>) == 128);
static_assert(sizeof(Record<512>) == 512);

// Word-wise hash of everything before the check word.
template <size_t N>
uint64_t checksum(const Record<N>& r) {
  uint64_t w[N / 8 - 1];
  std::memcpy(w, &r, sizeof w);
  uint64_t h = 0x243f6a8885a308d3ull;
  for (uint64_t x : w) h = mix(h ^ x);
  return h;
}

template <size_t N>
Record<N> make_record(uint32_t producer, uint64_t seq) {
  Record<N> r{};
  r.seq = seq;
  r.producer = producer;
  r.flags = static_cast<uint32_t>(seq * 2654435761u);
  for (size_t i = 0; i < Record<N>::kWords; ++i) r.words[i] = (seq << 8) ^ (uint64_t{producer} << 48) ^ (i * 0x9e37u);
  r.check = checksum(r);
  return r;
}

inline TestEvent make_event(uint32_t producer, uint64_t seq) {
  return make_record<64>(producer, seq);
}

// Every byte as make_record wrote it.
template <size_t N>
bool intact(const Record<N>& r) {
  const Record<N> want = make_record<N>(r.producer, r.seq);
  return std::memcmp(&want, &r, N) == 0;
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
