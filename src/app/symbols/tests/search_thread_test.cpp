// Request sequences of the search thread against a held search and a refused start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/symbols/search_thread.hpp"

namespace qx::app {
namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 30s;

// A search source the test holds until it lets it go, and counters of what happened.
struct Harness {
  std::mutex mu;
  std::condition_variable cv;
  int searches_entered = 0;
  int searches_allowed = 0;
  int repaints = 0;
  int starts = 0;
  bool refuse_start = false;
  std::vector<std::thread> threads;
  SymbolIndexRef index;

  std::shared_ptr<SymbolSearchShared> shared = std::make_shared<SymbolSearchShared>();
  SymbolSearchRepaint repaint = [this] {
    std::lock_guard l(mu);
    ++repaints;
    cv.notify_all();
  };

  explicit Harness(std::vector<SymbolRow> rows) {
    index = std::make_shared<const SymbolIndex>(build_symbol_index(std::move(rows), 0));
    shared->inputs = [this] {
      std::unique_lock l(mu);
      const int me = searches_entered++;
      cv.notify_all();
      cv.wait(l, [&] { return searches_allowed > me; });
      return SymbolSearchInputs{{"binance:ABC"}, index};
    };
    shared->start_thread = [this](std::function<void()> body) {
      std::lock_guard l(mu);
      ++starts;
      if (refuse_start) return false;
      threads.emplace_back(std::move(body));
      return true;
    };
  }
  ~Harness() {
    allow(1000);
    join_all();
  }
  void join_all() {
    std::vector<std::thread> done;
    {
      std::lock_guard l(mu);
      done.swap(threads);
    }
    for (auto& t : done) t.join();
  }
  void allow(int n) {
    std::lock_guard l(mu);
    searches_allowed = n;
    cv.notify_all();
  }
  bool wait_for(const std::function<bool()>& pred) {
    std::unique_lock l(mu);
    return cv.wait_for(l, kDeadline, pred);
  }
  std::optional<std::vector<SymbolSearchRow>> ask(std::string_view q, uint64_t gen = 1) {
    return symbol_search_request(shared, q, gen, repaint);
  }
  bool running() {
    std::lock_guard l(shared->mu);
    return shared->running;
  }
};

std::vector<SymbolRow> sample_rows() {
  return {{"ABC", "", "binance", 0, SymbolClass::Stock},
          {"ABD", "", "binance", 0, SymbolClass::Stock},
          {"ABE", "", "binanceus", 0, SymbolClass::Stock}};
}

TEST(SymbolSearchThread, OnlyTheNewestQueryWaitingIsSearched) {
  Harness h(sample_rows());
  EXPECT_FALSE(h.ask("A"));
  ASSERT_TRUE(h.wait_for([&] { return h.searches_entered == 1; }));
  // Typed one per frame while the first search is held: only the last stays pending.
  EXPECT_FALSE(h.ask("AB"));
  EXPECT_FALSE(h.ask("ABC"));
  EXPECT_FALSE(h.ask("ABD"));
  EXPECT_FALSE(h.ask("ABD"));
  EXPECT_EQ(h.starts, 1);
  h.allow(2);
  ASSERT_TRUE(h.wait_for([&] { return h.repaints == 2; }));
  h.join_all();  // nothing is pending: the thread ends by itself
  EXPECT_FALSE(h.running());
  EXPECT_EQ(h.searches_entered, 2);
  const auto rows = h.ask("ABD");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].symbol, "ABD");
  EXPECT_FALSE((*rows)[0].recent);
  // The answer to "A" was replaced: asking it again queues a new search.
  EXPECT_FALSE(h.ask("A"));
  ASSERT_TRUE(h.wait_for([&] { return h.searches_entered == 3; }));
  h.allow(3);
  ASSERT_TRUE(h.wait_for([&] { return h.repaints == 3; }));
  std::optional<std::vector<SymbolSearchRow>> a;
  for (int i = 0; i < 2 && !a; ++i) a = h.ask("A");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 3u);
  EXPECT_EQ((*a)[0].symbol, "ABC");
  EXPECT_TRUE((*a)[0].recent);
  // A new generation makes the same query a new request.
  EXPECT_FALSE(h.ask("A", 2));
}

TEST(SymbolSearchThread, RefusedStartLetsTheNextCallTryAgain) {
  Harness h(sample_rows());
  h.refuse_start = true;
  EXPECT_FALSE(h.ask("ABC"));
  EXPECT_FALSE(h.running());
  {
    std::lock_guard l(h.shared->mu);
    EXPECT_FALSE(h.shared->pending);
  }
  EXPECT_FALSE(h.ask("ABC"));  // the same query tries again
  EXPECT_EQ(h.starts, 2);
  {
    std::lock_guard l(h.mu);
    h.refuse_start = false;
  }
  h.allow(1);
  EXPECT_FALSE(h.ask("ABC"));
  ASSERT_TRUE(h.wait_for([&] { return h.repaints == 1; }));
  std::optional<std::vector<SymbolSearchRow>> rows;
  for (int i = 0; i < 2 && !rows; ++i) rows = h.ask("ABC");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_EQ(h.starts, 3);
}

TEST(SymbolSearchThread, FailedSearchLeavesNoThreadClaimed) {
  Harness h(sample_rows());
  h.shared->inputs = []() -> SymbolSearchInputs { throw std::runtime_error("lost"); };
  EXPECT_FALSE(h.ask("ABC"));
  h.join_all();
  EXPECT_FALSE(h.running());
  EXPECT_FALSE(h.ask("ABC"));
  EXPECT_EQ(h.starts, 2);
}

}  // namespace
}  // namespace qx::app
