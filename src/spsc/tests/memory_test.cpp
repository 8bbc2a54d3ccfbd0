#include "spsc/detail/memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "spsc/broadcast.hpp"
#include "spsc/mpsc.hpp"
#include "spsc/ring.hpp"
#include "spsc/tests/test_record.hpp"

namespace qx::spsc {
namespace {

using detail::CommitPath;
using test::intact;
using test::make_event;
using test::make_record;
using test::TestEvent;

constexpr size_t kMiB = size_t{1} << 20;

// Runs the test body with mapped blocks committed the given way, and restores
// the default afterwards even when an assertion returns early.
struct CommitPathScope {
  explicit CommitPathScope(CommitPath p) { detail::set_commit_path(p); }
  ~CommitPathScope() { detail::set_commit_path(CommitPath::kPopulate); }
};

const char* path_name(CommitPath p) {
  return p == CommitPath::kPopulate ? "populate" : "touch";
}

bool all_zero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Pages of [p, p + n) that are not resident, by the kernel's own account.
size_t pages_not_resident(const void* p, size_t n) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t lo = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + n + page - 1) & ~(page - 1);
  std::vector<unsigned char> vec((hi - lo) / page);
  if (::mincore(reinterpret_cast<void*>(lo), hi - lo, vec.data()) != 0) return vec.size();
  size_t missing = 0;
  for (unsigned char v : vec) missing += (v & 1) == 0;
  return missing;
}

// The flags the kernel keeps for the mapping holding address a ("" when none).
std::string mapping_flags(const void* a) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  const auto at = reinterpret_cast<uintptr_t>(a);
  while (std::getline(smaps, line)) {
    uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = lo <= at && at < hi;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

bool kernel_has_huge_pages() {
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  return f.good();
}

TEST(SlotMemory, EveryBlockIsAlignedZeroAndCommittedOnBothPaths) {
  struct Case {
    size_t bytes;
    size_t align;
  };
  const Case cases[] = {
      {1, 64},                             // below a page
      {4095, 64},                          // one page, less a byte
      {4096 * 3 + 17, 128},                // odd size across pages
      {kMiB + 64, 64},                     // heap side, just under half the threshold
      {detail::kMappedBlockMin - 1, 128},  // largest heap block
      {detail::kMappedBlockMin, 64},       // exactly one huge page
      {detail::kMappedBlockMin + 1, 64},   // one byte into the next
      {3 * kMiB + 4096 * 5 + 3, 128},      // odd size, not whole huge pages
      {64 * kMiB, 128},                    // a heat ring's size
  };
  for (CommitPath path : {CommitPath::kPopulate, CommitPath::kTouch}) {
    CommitPathScope scope(path);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << path_name(path) << " bytes " << c.bytes);
      // Twice: the second block may reuse the first one's addresses and must
      // still come zeroed, though the first was written all over.
      for (int round = 0; round < 2; ++round) {
        auto* p = static_cast<unsigned char*>(detail::alloc_slots(c.bytes, 1, c.align, "too large"));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u);
        if (c.bytes >= detail::kMappedBlockMin)
          EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % detail::kHugePageBytes, 0u)
              << "mapped blocks start on a huge page";
        EXPECT_EQ(pages_not_resident(p, c.bytes), 0u) << "every page committed before first use";
        EXPECT_TRUE(all_zero(p, c.bytes));
        for (size_t i = 0; i < c.bytes; i += 1000) p[i] = static_cast<unsigned char>(i | 1);
        p[c.bytes - 1] = 0xff;
        detail::free_slots(p, c.bytes, 1, c.align);
      }
    }
  }
}

// The guard page and the unmapping hold on every kernel; the huge page mark only
// where the kernel has transparent huge pages (elsewhere the advice is refused).
TEST(SlotMemory, MappedBlocksEndInAGuardPageAskForHugePagesAndGoWhenFreed) {
  const bool huge = kernel_has_huge_pages();
  for (CommitPath path : {CommitPath::kPopulate, CommitPath::kTouch}) {
    CommitPathScope scope(path);
    SCOPED_TRACE(path_name(path));
    const size_t big = 4 * detail::kHugePageBytes + 4096;
    void* p = detail::alloc_slots(big, 1, 64, "too large");
    if (huge) EXPECT_NE(mapping_flags(p).find(" hg"), std::string::npos) << mapping_flags(p);
    // The block's own mapping runs to its page-rounded end; the page after it
    // is a guard that can be neither read nor written.
    const std::string at_end = mapping_flags(static_cast<char*>(p) + big - 1);
    EXPECT_EQ(at_end, mapping_flags(p)) << "the block is one mapping";
    EXPECT_NE(at_end.find(" wr"), std::string::npos);
    const size_t rounded = (big + 4095) / 4096 * 4096;
    const std::string guard = mapping_flags(static_cast<char*>(p) + rounded);
    EXPECT_NE(guard, "") << "a guard page follows the block";
    EXPECT_EQ(guard.find(" rd"), std::string::npos) << guard;
    EXPECT_EQ(guard.find(" wr"), std::string::npos) << guard;
    detail::free_slots(p, big, 1, 64);
    if (huge) EXPECT_EQ(mapping_flags(p).find(" hg"), std::string::npos) << "freed blocks are unmapped";
    // Their guard page goes too (the address may since hold some other,
    // accessible mapping, but not a leftover guard).
    const std::string after = mapping_flags(static_cast<char*>(p) + rounded);
    EXPECT_TRUE(after.empty() || after.find(" rd") != std::string::npos) << after;
  }
}

TEST(SlotMemory, OversizedBlocksPanicBeforeAllocating) {
  try {
    detail::alloc_slots(UINT64_MAX / 64 + 1, 128, 128, "qx_spsc::broadcast: capacity too large");
    ADD_FAILURE() << "no panic";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "qx_spsc::broadcast: capacity too large");
  }
}

// Rings on mapped slot memory behave as on heap memory, whichever way their
// pages were committed: fresh slots read as empty, records go round the end of
// the array intact and in order.
TEST(SlotMemory, RingsWorkOnMappedAndHeapSlotsOnBothPaths) {
  struct Case {
    uint64_t capacity;  // slots
  };
  const Case cases[] = {{16}, {4096}, {32768}, {65536}};
  for (CommitPath path : {CommitPath::kPopulate, CommitPath::kTouch}) {
    CommitPathScope scope(path);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << path_name(path) << " capacity " << c.capacity);
      {
        auto [tx, rx] = channel<TestEvent>(c.capacity);
        EXPECT_FALSE(rx.pop().has_value());
        uint64_t sent = 0, got = 0;
        // Two and a half laps, in batches that straddle the end of the array.
        std::vector<TestEvent> batch(std::min<uint64_t>(c.capacity, 1000));
        while (sent < c.capacity * 5 / 2) {
          for (size_t i = 0; i < batch.size(); ++i) batch[i] = make_event(3, sent + i);
          sent += tx.push_slice(batch.data(), batch.size());
          while (auto e = rx.pop()) {
            ASSERT_TRUE(intact(*e));
            ASSERT_EQ(e->seq, got++);
          }
        }
        EXPECT_EQ(got, sent);
      }
      {
        auto w = broadcast<test::Record<120>>(c.capacity);
        auto reader = w.reader_at(1);
        test::Record<120> out{};
        EXPECT_EQ(reader.read_next(out).status, BroadcastStatus::Empty) << "a fresh slot holds nothing";
        // A reader far ahead finds unwritten (zero) slots empty too.
        auto ahead = w.reader_at(c.capacity - 1);
        EXPECT_EQ(ahead.read_next(out).status, BroadcastStatus::Empty);
        uint64_t next = 1;
        // Publish batches of at most half a ring, read after each: never lapped.
        const uint64_t every = std::min<uint64_t>(500, c.capacity / 2);
        for (uint64_t p = 1; p <= c.capacity * 3 / 2; ++p) {
          w.stage(make_record<120>(5, p));
          if (p % every == 0 || p == c.capacity * 3 / 2) {
            w.publish();
            for (;;) {
              BroadcastRead r = reader.read_next(out);
              if (r.status == BroadcastStatus::Empty) break;
              ASSERT_EQ(r.status, BroadcastStatus::Record);
              ASSERT_TRUE(intact(out));
              ASSERT_EQ(out.seq, next++);
            }
          }
        }
        EXPECT_EQ(next, c.capacity * 3 / 2 + 1);
      }
      {
        auto [tx, rx] = mpsc<TestEvent>(c.capacity);
        EXPECT_FALSE(rx.pop().has_value());
        uint64_t got = 0;
        for (uint64_t i = 0; i < c.capacity * 2; ++i) {
          ASSERT_TRUE(tx.push(make_event(7, i)));
          auto e = rx.pop();
          ASSERT_TRUE(e.has_value());
          ASSERT_TRUE(intact(*e));
          ASSERT_EQ(e->seq, got++);
        }
        EXPECT_FALSE(rx.pop().has_value());
      }
    }
  }
}

}  // namespace
}  // namespace qx::spsc
