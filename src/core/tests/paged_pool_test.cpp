// BufferPool: class targets, misses and doubling, the return ring, class
// take-over, installation, the provisioning thread, and a steady state that
// allocates nothing.
#include "core/paged_pool.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/paged.hpp"
#include "core/paged_vec.hpp"

#include "core/tests/count_new.hpp"

namespace qx::core {
namespace {

// Runs f on a fresh thread that owns `pool` (tests drive provisioning by hand).
template <typename F>
void on_pool_thread(std::unique_ptr<BufferPool> pool, F&& f) {
  std::thread t([&] {
    ASSERT_TRUE(pool_install(std::move(pool)));
    f(*pool_current());
    pool_uninstall();
  });
  t.join();
}

uint8_t class_of(BufferPool& p, uint64_t align, uint64_t size) {
  auto c = pool_find_class(p, align, size);
  EXPECT_TRUE(c.has_value());
  return c.value_or(0);
}

TEST(BufferPoolTargets, FirstTargetBySize) {
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    struct Case {
      uint64_t size;
      uint32_t target;
    } cases[] = {{4096, 512}, {65'536, 32}, {3ull << 20, 2}, {8, 512}, {262'143, 8}, {262'144, 2}, {1ull << 22, 2}};
    for (const Case& c : cases) {
      pool_prime_class(8, c.size, false);
      EXPECT_EQ(p.class_info(class_of(p, 8, c.size)).target, c.target) << c.size;
    }
  });
}

TEST(BufferPoolTargets, MissAfterHitDoublesUpToCeiling) {
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    // A small class: first target 32, a miss after a hit doubles it.
    PoolBlock first = pool_alloc(8, 65'536, false);
    EXPECT_FALSE(first.pooled);  // nothing provisioned yet; not served: no doubling
    uint8_t c = class_of(p, 8, 65'536);
    EXPECT_EQ(p.class_info(c).target, 32u);
    prov.run_pass();
    EXPECT_EQ(p.class_info(c).ready, 32u);
    std::vector<void*> held;
    for (int i = 0; i < 32; ++i) {
      PoolBlock b = pool_alloc(8, 65'536, false);
      EXPECT_TRUE(b.pooled);
      held.push_back(b.ptr);
    }
    uint64_t misses = p.stats().misses;
    PoolBlock miss = pool_alloc(8, 65'536, false);
    EXPECT_FALSE(miss.pooled);
    EXPECT_EQ(p.stats().misses, misses + 1);
    EXPECT_EQ(p.class_info(c).target, 64u);
    held.push_back(miss.ptr);
    held.push_back(first.ptr);
    for (void* b : held) pool_free(b, 8, 65'536);

    // A large class: 2, then 4, then 8, never more.
    const uint64_t big = 3ull << 20;
    uint8_t L = class_of(p, 8, big);
    uint32_t expect[] = {4, 8, 8};
    pool_prime_class(8, big, false);
    for (uint32_t want : expect) {
      prov.run_pass();
      std::vector<void*> got;
      for (;;) {
        PoolBlock b = pool_alloc(8, big, false);
        got.push_back(b.ptr);
        if (!b.pooled) break;
      }
      EXPECT_EQ(p.class_info(L).target, want);
      for (void* b : got) pool_free(b, 8, big);
    }
  });
}

TEST(BufferPoolClasses, ClassFullTableGoesToHeapAsMiss) {
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    for (uint64_t i = 0; i < kPoolClassCount; ++i) pool_prime_class(8, 64 + 8 * i, false);
    uint64_t misses = p.stats().misses;
    EXPECT_FALSE(pool_find_class(p, 8, 100'000).has_value());
    PoolBlock b = pool_alloc(8, 100'000, true);
    EXPECT_FALSE(b.pooled);
    EXPECT_EQ(p.stats().misses, misses + 1);
    for (int i = 0; i < 100'000; ++i) ASSERT_EQ(static_cast<unsigned char*>(b.ptr)[i], 0);
    pool_free(b.ptr, 8, 100'000);
  });
}

TEST(BufferPoolClasses, IdleClassIsTakenOverWhenTableIsFull) {
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    // All 128 classes keyed; only one has no target, no reservation and an empty ring.
    for (uint64_t i = 0; i < kPoolClassCount - 1; ++i) pool_prime_class(8, 64 + 8 * i, false);
    auto idle = pool_find_class(p, 16, 40);
    ASSERT_TRUE(idle.has_value());
    auto taken = pool_find_class(p, 32, 4'000);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, *idle);
    EXPECT_EQ(p.class_info(*taken).size, 4'000u);
    EXPECT_EQ(p.class_info(*taken).alignment, 32u);
  });
}

TEST(BufferPoolReturns, FullReturnRingFreesAtOnceWithoutLoss) {
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    const uint64_t n = kPoolReturnRingCapacity + 100;
    for (uint64_t i = 0; i < n; ++i) {
      void* b = pool_heap_alloc(64, 200, false);
      std::memset(b, 0xab, 200);
      pool_free(b, 64, 200);
    }
    EXPECT_EQ(p.stats().returned, n);
    // The provisioner frees what the ring holds; ASan reports any leak or double free.
    EXPECT_TRUE(prov.run_pass());
    EXPECT_FALSE(prov.run_pass());
  });
}

// Once a stop is asked for, a pass prepares no more buffers: a class of large
// buffers being filled would otherwise hold up the engine's stop until it is full.
TEST(BufferPoolReturns, APassAfterTheStopRequestFillsNothing) {
  std::atomic<bool> stop{false};
  ProvisionerConfig config;
  config.stop = &stop;
  PoolProvisioner prov(config);
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    pool_prime_class(8, 512, false);
    stop.store(true);
    prov.run_pass();
    EXPECT_EQ(p.stats().provisioned, 0u) << "buffers prepared after the stop request";
    PoolBlock b = pool_alloc(8, 512, false);
    EXPECT_FALSE(b.pooled);
    pool_free(b.ptr, 8, 512);
    stop.store(false);
    prov.run_pass();
    PoolBlock c = pool_alloc(8, 512, false);
    EXPECT_TRUE(c.pooled) << "without a stop the class is filled";
    pool_free(c.ptr, 8, 512);
  });
}

TEST(BufferPoolReturns, ZeroedRequestZeroesRecycledBuffers) {
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    pool_prime_class(8, 512, false);
    prov.run_pass();
    PoolBlock b = pool_alloc(8, 512, false);
    ASSERT_TRUE(b.pooled);
    std::memset(b.ptr, 0x5a, 512);
    pool_free(b.ptr, 8, 512);
    PoolBlock z = pool_alloc(8, 512, true);
    ASSERT_TRUE(z.pooled);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(static_cast<unsigned char*>(z.ptr)[i], 0);
    EXPECT_EQ(p.class_info(class_of(p, 8, 512)).zeroed, 1u);
    pool_free(z.ptr, 8, 512);
  });
}

// A commit request commits the whole pages of the block it names, leaves its
// bytes alone (the owner may be writing them) and never frees the block;
// one left unserved when the pool goes is dropped the same way.
TEST(BufferPoolReturns, CommitRequestsCommitPagesAndGiveNothingBack) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  constexpr uint64_t kPages = 64;
  auto resident = [&](unsigned char* block) {
    std::vector<unsigned char> in(kPages);
    EXPECT_EQ(mincore(block, kPages * page, in.data()), 0);
    std::vector<bool> out;
    for (unsigned char c : in) out.push_back(c & 1);
    return out;
  };
  // Not heap memory: a request treated as a returned block would free it and
  // the sanitizer would stop the test.
  auto* block = static_cast<unsigned char*>(
      mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(block, MAP_FAILED);
  block[3 * page + 7] = 0x5a;
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    // From the middle of page 1 to the middle of page 40: pages 2 .. 39 are whole.
    pool_commit_ahead(block + page + page / 2, 39 * page);
    EXPECT_FALSE(resident(block)[10]);
    EXPECT_TRUE(prov.run_pass());
    const std::vector<bool> in = resident(block);
    for (uint64_t k = 0; k < kPages; ++k) EXPECT_EQ(in[k], k == 3 || (k >= 2 && k <= 39)) << "page " << k;
    EXPECT_EQ(block[3 * page + 7], 0x5a);
    for (uint64_t off = 2 * page; off < 40 * page; ++off) {
      if (off != 3 * page + 7) ASSERT_EQ(block[off], 0) << off;
    }
    EXPECT_EQ(p.stats().returned, 0u);
    pool_commit_ahead(block + 50 * page, 4 * page);  // never served
  });
  EXPECT_FALSE(resident(block)[50]);
  // Without a pool nothing is asked and nothing happens.
  pool_commit_ahead(block + 50 * page, 4 * page);
  EXPECT_FALSE(resident(block)[50]);
  munmap(block, kPages * page);
}

TEST(BufferPoolReturns, ReturnsRefillTheirShortClassBeforeTheHeap) {
  for (bool zeroed : {false, true}) {
    PoolProvisioner prov;
    on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
      pool_prime_class(8, 1'024, zeroed);
      prov.run_pass();
      const uint8_t c = class_of(p, 8, 1'024);
      ASSERT_EQ(p.class_info(c).ready, 512u);
      std::vector<void*> given;
      for (int i = 0; i < 300; ++i) {
        PoolBlock b = pool_alloc(8, 1'024, zeroed);
        ASSERT_TRUE(b.pooled);
        std::memset(b.ptr, 0xab, 1'024);
        given.push_back(b.ptr);
      }
      // 300 more from the heap, beyond what the class wants: those stay out of its ring.
      for (int i = 0; i < 300; ++i) given.push_back(pool_heap_alloc(8, 1'024, false));
      const uint64_t provisioned = p.stats().provisioned;
      for (void* b : given) pool_free(b, 8, 1'024);
      EXPECT_TRUE(prov.run_pass());
      EXPECT_EQ(p.class_info(c).ready, 512u);
      EXPECT_EQ(p.stats().provisioned, provisioned + 300);
      std::vector<void*> back;
      for (int i = 0; i < 512; ++i) {
        PoolBlock b = pool_alloc(8, 1'024, zeroed);
        ASSERT_TRUE(b.pooled);
        if (zeroed)
          for (int k = 0; k < 1'024; ++k) ASSERT_EQ(static_cast<unsigned char*>(b.ptr)[k], 0) << i;
        back.push_back(b.ptr);
      }
      std::vector<void*> first(given.begin(), given.begin() + 300);
      std::sort(first.begin(), first.end());
      std::vector<void*> sorted = back;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_TRUE(std::includes(sorted.begin(), sorted.end(), first.begin(), first.end()));
      for (void* b : back) pool_free(b, 8, 1'024);
      prov.run_pass();  // ASan reports a block lost or freed twice on the way
    });
  }
}

// Buffers that come back to a class the provisioner has already topped up
// (it did so while the owner still held them) are kept for the class's next
// refill instead of going to the heap, which would trim and fault the same
// pages in again; once the owner gives nothing back for a pass they are freed.
TEST(BufferPoolReturns, ReturnsToAFullClassServeItsNextRefill) {
  for (bool zeroed : {false, true}) {
    PoolProvisioner prov;
    on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
      constexpr uint64_t kSize = 4'096;
      pool_prime_class(8, kSize, zeroed);
      prov.run_pass();
      const uint8_t c = class_of(p, 8, kSize);
      ASSERT_EQ(p.class_info(c).ready, 512u);
      auto take = [&](int n) {
        std::vector<void*> got;
        for (int i = 0; i < n; ++i) {
          PoolBlock b = pool_alloc(8, kSize, zeroed);
          EXPECT_TRUE(b.pooled) << i;
          if (zeroed)
            for (uint64_t k = 0; k < kSize; ++k) EXPECT_EQ(static_cast<unsigned char*>(b.ptr)[k], 0) << i;
          std::memset(b.ptr, 0xab, kSize);
          got.push_back(b.ptr);
        }
        std::sort(got.begin(), got.end());
        return got;
      };
      auto give_back = [&](const std::vector<void*>& blocks) {
        for (void* b : blocks) pool_free(b, 8, kSize);
      };
      const std::vector<void*> held = take(64);
      prov.run_pass();  // tops the class up while the owner holds 64
      ASSERT_EQ(p.class_info(c).ready, 512u);
      give_back(held);
      EXPECT_TRUE(prov.run_pass());
      EXPECT_EQ(p.class_info(c).ready, 512u);
      const std::vector<void*> ring = take(512);
      prov.run_pass();
      const std::vector<void*> refilled = take(512);
      EXPECT_TRUE(std::includes(refilled.begin(), refilled.end(), held.begin(), held.end()))
          << "the refill took new blocks from the heap while the returned ones waited";
      give_back(ring);
      prov.run_pass();
      give_back(refilled);  // the class is full again: all 512 wait aside
      EXPECT_TRUE(prov.run_pass());
      EXPECT_EQ(p.class_info(c).ready, 512u);
      EXPECT_TRUE(prov.run_pass()) << "nothing came back: what waits aside is freed";
      EXPECT_FALSE(prov.run_pass());
    });
  }
}

TEST(BufferPoolReturns, DryClassTakesBackTheOwnersReturns) {
  PoolProvisioner prov;  // never runs: the class ring stays dry
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    PoolBlock first = pool_alloc(8, 256, false);
    ASSERT_FALSE(first.pooled);
    void* other = pool_heap_alloc(8, 512, false);
    pool_free(other, 8, 512);  // another size, met first in the return ring
    std::memset(first.ptr, 0x5a, 256);
    pool_free(first.ptr, 8, 256);
    const uint64_t misses = p.stats().misses;
    PoolBlock again = pool_alloc(8, 256, true);
    EXPECT_TRUE(again.pooled);
    EXPECT_EQ(again.ptr, first.ptr);
    EXPECT_EQ(p.stats().misses, misses);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<unsigned char*>(again.ptr)[i], 0);
    // Nothing of this size is left to take back: the heap serves, as a miss.
    PoolBlock fresh = pool_alloc(8, 256, false);
    EXPECT_FALSE(fresh.pooled);
    EXPECT_EQ(p.stats().misses, misses + 1);
    pool_free(again.ptr, 8, 256);
    pool_free(fresh.ptr, 8, 256);
    // The other size's buffer went back to the ring for the provisioner to free.
    EXPECT_TRUE(prov.run_pass());
  });
}

TEST(BufferPoolReturns, DryLargeClassTakesBackOnlyWhatItNeeds) {
  // An idle owner must not sit on large returned buffers: it takes back one at a time and
  // leaves the rest to the provisioner, which refills the class ring with them.
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    const uint64_t big = 1ull << 20;
    void* given[3];
    for (void*& b : given) b = pool_alloc(8, big, false).ptr;
    for (void* b : given) pool_free(b, 8, big);
    PoolBlock one = pool_alloc(8, big, false);
    ASSERT_TRUE(one.pooled);
    prov.run_pass();
    const uint8_t c = class_of(p, 8, big);
    ASSERT_EQ(p.class_info(c).ready, 2u);
    std::vector<void*> rest;
    for (void* b : given)
      if (b != one.ptr) rest.push_back(b);
    std::vector<void*> got;
    for (int i = 0; i < 2; ++i) got.push_back(pool_alloc(8, big, false).ptr);
    std::sort(rest.begin(), rest.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, rest);
    pool_free(one.ptr, 8, big);
    for (void* b : got) pool_free(b, 8, big);
    prov.run_pass();
  });
}

TEST(BufferPoolReturns, OverAlignedBlocksRoundTrip) {
  for (uint64_t align : {1ull, 16ull, 64ull, 4096ull}) {
    void* b = pool_heap_alloc(align, 100, true);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % align, 0u);
    pool_heap_free(b, align);
  }
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool&) {
    pool_prime_class(256, 1'000, false);
    prov.run_pass();
    PoolBlock b = pool_alloc(256, 1'000, false);
    EXPECT_TRUE(b.pooled);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.ptr) % 256, 0u);
    pool_free(b.ptr, 256, 1'000);
  });
}

TEST(BufferPoolInstall, OnePoolPerThreadAndHeapWithout) {
  PoolProvisioner prov;
  std::thread t([&] {
    EXPECT_EQ(pool_current(), nullptr);
    PoolBlock b = pool_alloc(8, 128, true);
    EXPECT_FALSE(b.pooled);
    pool_free(b.ptr, 8, 128);
    ASSERT_TRUE(pool_install(prov.new_pool()));
    BufferPool* first = pool_current();
    EXPECT_FALSE(pool_install(prov.new_pool()));
    EXPECT_EQ(pool_current(), first);
    pool_uninstall();
    EXPECT_EQ(pool_current(), nullptr);
    // A pool left installed is dropped when the thread ends.
    ASSERT_TRUE(pool_install(prov.new_pool()));
    pool_prime_class(8, 4'096, false);
  });
  t.join();
}

TEST(BufferPoolLeases, FreePageAndLeaseCache) {
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    PoolReservation r;
    pool_reserve_next<int64_t>(r, 64);
    ASSERT_EQ(r.count, 64u);
    uint8_t c = r.class_index;
    EXPECT_EQ(p.class_info(c).reserved, 1u);
    prov.run_pass();
    EXPECT_EQ(p.class_info(c).ready, 1u);
    pool_free_page(r);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(p.class_info(c).reserved, 0u);
    EXPECT_EQ(p.class_info(c).ready, 0u);  // the surplus buffer went back

    LeaseCache cache;
    uintptr_t keys[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    for (int i = 0; i < 8; ++i) {
      uint8_t s = cache8_slot_for_key(cache, keys[i]);
      EXPECT_EQ(s, i);
      pool_reserve_next<int64_t>(cache.leases[s], 16);
    }
    EXPECT_EQ(cache8_slot_for_key(cache, 30), 2);
    uint32_t before = p.class_info(cache.leases[0].class_index).reserved;
    EXPECT_EQ(before, 8u);
    // All slots hold leases: the counter picks slot 8 & 7 = 0, whose lease is withdrawn.
    EXPECT_EQ(cache8_slot_for_key(cache, keys[8]), 0);
    EXPECT_EQ(cache.leases[0].count, 0u);
    EXPECT_EQ(p.class_info(cache.leases[1].class_index).reserved, 7u);
    for (auto& l : cache.leases) pool_free_page(l);
  });
}

// Every thread of this process named as the kernel sees it.
std::vector<std::string> kernel_thread_names() {
  std::vector<std::string> names;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    std::getline(f, n);
    names.push_back(n);
  }
  closedir(d);
  return names;
}

TEST(BufferPoolProvisioner, ThreadNamedAndRefillsAhead) {
  std::atomic<bool> stop{false};
  PoolProvisioner prov(ProvisionerConfig{&stop, nullptr, false});
  auto pool = prov.new_pool();
  ASSERT_TRUE(prov.start());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool named = false;
  while (!named && std::chrono::steady_clock::now() < deadline) {
    for (const auto& n : kernel_thread_names()) named |= n == "qx-prov";
    if (!named) std::this_thread::yield();
  }
  EXPECT_TRUE(named);
  on_pool_thread(std::move(pool), [&](BufferPool& p) {
    pool_prime_class(8, 1'024, false);
    uint8_t c = class_of(p, 8, 1'024);
    // The provisioner counts a batch just after it hands it over: wait for both.
    while ((p.class_info(c).ready < 512 || p.stats().provisioned < 512) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(p.class_info(c).ready, 512u);
    EXPECT_GE(p.stats().provisioned, 512u);
    // Returned buffers are freed by the provisioner and the class refilled.
    std::vector<void*> got;
    for (int i = 0; i < 300; ++i) got.push_back(pool_alloc(8, 1'024, false).ptr);
    for (void* b : got) pool_free(b, 8, 1'024);
    while (p.class_info(c).ready < 512 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(p.class_info(c).ready, 512u);
    EXPECT_EQ(p.stats().returned, 300u);
  });
  stop.store(true);
  prov.stop_and_join();
}

TEST(BufferPoolSteadyState, AllocatesNothingOnceWarm) {
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    const uint64_t sizes[] = {64, 512, 4'096, 65'536};
    for (uint64_t s : sizes) pool_prime_class(8, s, false);
    prov.run_pass();
    PoolVec<int64_t> v;
    PoolReservation r;
    // Warm up: arrays grow through their reservations once.
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 1'000; ++i) pool_vec_push(r, v, int64_t{i});
      v.length = 0;
      prov.run_pass();
    }
    uint64_t misses = p.stats().misses;
    // The counter sees this thread's calls.
    g_new_calls.store(0);
    t_count_new = true;
    int* volatile probe = new int(1);
    delete probe;
    t_count_new = false;
    ASSERT_EQ(g_new_calls.load(), 1u);
    g_new_calls.store(0);
    t_count_new = true;
    for (int round = 0; round < 20; ++round) {
      void* held[4 * 16];
      int n = 0;
      for (int i = 0; i < 16; ++i)
        for (uint64_t s : sizes) held[n++] = pool_alloc(8, s, false).ptr;
      n = 0;
      for (int i = 0; i < 16; ++i)
        for (uint64_t s : sizes) pool_free(held[n++], 8, s);
      for (int i = 0; i < 1'000; ++i) pool_vec_push(r, v, int64_t{i});
      v.length = 0;
      t_count_new = false;
      prov.run_pass();  // stands in for the provisioning thread between bursts
      t_count_new = true;
    }
    t_count_new = false;
    EXPECT_EQ(g_new_calls.load(), 0u);
    EXPECT_EQ(p.stats().misses, misses);
    pool_vec_release(r, v);
  });
}

TEST(BufferPoolClasses, ReusedClassNeverHandsOutStaleSizes) {
  // Class 127 is the only reusable one; it keeps changing between a small and
  // a large size while the provisioner fills reservations concurrently. A
  // small buffer handed out as a large one would overflow (ASan).
  std::atomic<bool> stop{false};
  PoolProvisioner prov(ProvisionerConfig{&stop, nullptr, false});
  auto pool = prov.new_pool();
  ASSERT_TRUE(prov.start());
  on_pool_thread(std::move(pool), [&](BufferPool& p) {
    for (uint64_t i = 0; i < kPoolClassCount - 1; ++i) pool_prime_class(8, 65 + i, false);
    const uint64_t sizes[2] = {64, 8'192};
    uint64_t handed = 0;
    for (int round = 0; round < 3'000; ++round) {
      const uint64_t size = sizes[round & 1];
      PoolReservation r;
      // A buffer the provisioner pushed after the last withdrawal keeps the
      // class busy: hand it out under its own size and try again.
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           !pool_reserve_class(r, 1, 8, size) && std::chrono::steady_clock::now() < until;) {
        const uint64_t old = p.class_info(kPoolClassCount - 1).size;
        if (void* b = pool_class_pop(p, kPoolClassCount - 1, false)) {
          std::memset(b, 0x3c, old);
          pool_free(b, 8, old);
        }
        std::this_thread::yield();
      }
      ASSERT_NE(r.count, 0u);
      ASSERT_EQ(r.class_index, kPoolClassCount - 1);
      for (int spin = 0; spin < 200 && p.class_info(r.class_index).ready == 0; ++spin) std::this_thread::yield();
      if (void* b = pool_class_pop(p, r.class_index, false)) {
        std::memset(b, 0x3c, size);
        pool_free(b, 8, size);
        ++handed;
      }
      pool_free_page(r);
    }
    EXPECT_GT(handed, 0u);
  });
  stop.store(true);
  prov.stop_and_join();
}

TEST(PagedArraySteadyState, ReusedArrayNeedsNoHeapOnceWarm) {
  PoolProvisioner prov;
  on_pool_thread(prov.new_pool(), [&](BufferPool& p) {
    struct Level {
      int64_t size, orders, a, b;
    };
    PagedArray<Level> book;
    auto session = [&](int64_t centre) {
      for (int64_t k = -3'000; k <= 3'000; k += 7) {
        paged_slot_mut(book, centre + k).size += 1;
        paged_set_present(book, centre + k, true);
      }
    };
    // Warm up: pages and window storage come from the pool after a first pass.
    pool_prime_class(8, sizeof(PagedPage<Level>), false);
    pool_prime_class(8, 512, false);
    prov.run_pass();
    for (int i = 0; i < 3; ++i) {
      session(102'400 - i * 51'200);
      paged_clear(book);
      prov.run_pass();
    }
    const uint64_t misses = p.stats().misses;
    const uint64_t pages = book.page_count;
    g_new_calls.store(0);
    t_count_new = true;
    for (int i = 0; i < 20; ++i) {
      session(102'400 + i * 51'200);  // re-centres on the blank pages each time
      paged_clear(book);
    }
    t_count_new = false;
    EXPECT_EQ(g_new_calls.load(), 0u);
    EXPECT_EQ(p.stats().misses, misses);
    EXPECT_EQ(book.page_count, pages);  // the blank pages were reused
  });
}

}  // namespace
}  // namespace qx::core
