// Steady frames of every order-flow view allocate nothing: counted through the
// global allocation functions of this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "scene/flow/tests/flow_fixture.hpp"

// This program replaces the allocation functions on purpose: delete frees what new took from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocs{0};
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace qx::scene {
namespace {

template <class Fn>
uint64_t allocations(Fn&& fn) {
  g_allocs = 0;
  g_counting = true;
  fn();
  g_counting = false;
  return g_allocs.load();
}

TEST(SteadyFrames, AllocateNothing) {
  test::DomFixture dom(520);
  dom.st.shown = 0xFFFFF & ~(1u << 16);
  dom.frame();
  dom.frame();
  EXPECT_EQ(allocations([&] { dom.frame(); }), 0u) << "DOM idle";
  dom.rows[20].bid_size += 5;  // one level changes
  dom.now += 50'000'000;
  dom.snap.wall_anchor = dom.now;
  EXPECT_EQ(allocations([&] { dom.frame(); }), 0u) << "DOM with a changed level";

  test::FpFixture fp;
  fp.st.bubbles = {{fp.t0 + 90'000'000'000, 40'501'000, 30, 30, 0}};
  fp.frame();
  fp.frame();
  EXPECT_EQ(allocations([&] { fp.frame(); }), 0u) << "footprint";
  fp.view.header = 2;  // a data rebuild over the same data
  EXPECT_EQ(allocations([&] { fp.frame(); }), 0u) << "footprint rebuild";

  test::HeatFixture heat;
  heat.frame();
  heat.frame();
  EXPECT_EQ(allocations([&] { heat.frame(); }), 0u) << "heat";

  test::TpoFixture tpo(3);
  tpo.st.developing = true;
  tpo.frame();
  tpo.frame();
  EXPECT_EQ(allocations([&] { tpo.frame(); }), 0u) << "TPO";

  test::TapeFixture tape;
  tape.frame();
  tape.frame();
  EXPECT_EQ(allocations([&] { tape.frame(); }), 0u) << "tape";
}

}  // namespace
}  // namespace qx::scene
