// Market-by-order book: queue place rules, reject codes, and random streams
// compared after every event with a plain map of orders and FIFO lists.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "book/book.hpp"
#include "book/mbo.hpp"

// A refused allocation must come back as a null pointer (as it does outside the
// sanitizers), so that the book's own words are written before the process ends.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace qx::book {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

MarketEvent ev(MarketEventKind k, uint8_t side, uint64_t id, int64_t price, int64_t qty) {
  MarketEvent e;
  e.id = id;
  e.price = price;
  e.qty = qty;
  e.meta = core::market_event_meta(1, k, side, 0, 0);
  return e;
}
MarketEvent add(uint8_t s, uint64_t id, int64_t p, int64_t q) {
  return ev(MarketEventKind::OrderAdd, s, id, p, q);
}
// The side is sent as 0 here and in del and exe, even for orders resting on side 1, because the
// book finds the order by its id and takes the side from there.
MarketEvent mod(uint64_t id, int64_t p, int64_t q) {
  return ev(MarketEventKind::OrderModify, 0, id, p, q);
}
// A quantity of 0 removes the whole order, and a positive one takes that much off it.
MarketEvent del(uint64_t id, int64_t q) {
  return ev(MarketEventKind::OrderDelete, 0, id, 0, q);
}
MarketEvent exe(uint64_t id, int64_t q) {
  return ev(MarketEventKind::OrderFill, 0, id, 0, q);
}

MboBook make() {
  return mbo_book_new(BookConfig{});
}

// Sizes come front of the queue first, so comparing the vector checks both the amounts and the
// order of the queue. A price with no orders gives an empty vector.
std::vector<int64_t> sizes(const MboBook& b, uint8_t side, int64_t p) {
  std::vector<int64_t> out;
  mbo_level_order_sizes(b, side, p, out);
  return out;
}

TEST(MboBook, ZeroCapacityGrowsAsOrdersCome) {
  BookConfig c;
  c.order_capacity = 0;
  MboBook z = mbo_book_new(c);
  for (uint64_t i = 1; i <= 10; ++i) mbo_book_apply_event(z, add(0, i, 100, 1), 0);
  EXPECT_EQ(mbo_resting(z), 10u);
}

uint64_t address_space_bytes() {
  std::ifstream in("/proc/self/status");
  // The line holds a figure in kilobytes: stoull skips the blanks after the label and stops at the
  // unit. With no such line the result is 0, and the limit built on it is then just the 256 MB.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Builds a book of `capacity` orders in a child held to 256 MB past its current
// address space; the child's wait status and what it wrote to stderr.
std::pair<int, std::string> build_in_small_address_space(int64_t capacity) {
  int fds[2];
  // A status of -1 reads as neither signalled nor exited under the wait macros, so a failed setup
  // cannot pass either check in the test.
  if (::pipe(fds) != 0) return {-1, "pipe"};
  // Both the lowered limit and the abort stay in the child, so the test process keeps running with
  // its own limits.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    const rlim_t limit = rlim_t(address_space_bytes()) + (rlim_t(256) << 20);
    const rlimit rl{limit, limit};
    // Each way out of the child has its own mark: 2 when the limit could not be set, 4 when the
    // book built but miscounted, 0 when it worked, and a signal when the book aborted.
    if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(2);
    BookConfig c;
    c.order_capacity = capacity;
    MboBook b = mbo_book_new(c);
    mbo_book_apply_event(b, add(0, 1, 100, 1), 0);
    ::_exit(mbo_resting(b) == 1 ? 0 : 4);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  // The loop ends when the last write end of the pipe closes, which is why the parent closes its
  // own copy first; otherwise it would wait for ever. Reading before waitpid also keeps the child
  // from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return {-1, "waitpid"};
  return {status, text};
}

// Like every allocation of the book, a reservation the machine cannot give ends
// the process; a capacity past the 32-bit slot numbers reserves what they can
// number and meets the same end. A capacity that fits is built as usual.
TEST(MboBook, ACapacityTheMachineCannotHoldEndsTheProcess) {
  // A negative capacity must meet the same end as the two huge ones and is not taken as zero,
  // which would build a growing book.
  for (int64_t capacity : {kMaxOrderCapacity, kMaxOrderCapacity + 1, int64_t{-1}}) {
    auto [status, text] = build_in_small_address_space(capacity);
    // SIGABRT is required by name, so a child that could not set its limit, or one that built the
    // book after all, fails here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << capacity << " status " << status;
    EXPECT_NE(text.find("book: out of memory reserving"), std::string::npos) << capacity << ": " << text;
  }
  // The control case: 1000 orders fit under the same limit, which shows that the limit alone does
  // not end the child.
  auto [status, text] = build_in_small_address_space(1000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << text;
}

TEST(MboBook, RejectCodes) {
  MboBook b = make();
  mbo_book_apply_event(b, add(0, 1, 100, 5), 0);
  // The price differs from the resting order's, yet the id alone makes it a duplicate: code 0, and
  // the first order stays as it was.
  BookChange c = mbo_book_apply_event(b, add(0, 1, 101, 5), 0);
  EXPECT_EQ(c.kind, ChangeKind::Rejected);
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.order_id, 1u);
  EXPECT_EQ(sizes(b, 0, 100), std::vector<int64_t>({5}));
  // A refused quantity on an add gives code 2 and reports order id 0, unlike the duplicate above,
  // which names its order.
  c = mbo_book_apply_event(b, add(0, 2, 100, 0), 0);
  EXPECT_EQ(c.code, 2);
  EXPECT_EQ(c.order_id, 0u);
  // The quantities are valid for each kind, so the unknown id is the one reason left for code 1.
  for (const MarketEvent& e : {mod(9, 100, 1), del(9, 0), exe(9, 1)}) {
    c = mbo_book_apply_event(b, e, 0);
    EXPECT_EQ(c.kind, ChangeKind::Rejected);
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.order_id, 9u);
  }
  EXPECT_EQ(mbo_book_apply_event(b, mod(1, 100, 0), 0).code, 2);
  // Delete accepts 0 as "all of it", so its first bad quantity is -1, while modify and fill
  // already refuse 0.
  EXPECT_EQ(mbo_book_apply_event(b, del(1, -1), 0).code, 2);
  EXPECT_EQ(mbo_book_apply_event(b, exe(1, 0), 0).code, 2);
  EXPECT_EQ(mbo_book_apply_event(b, ev(MarketEventKind::BookLevel, 0, 0, 100, 5), 0).kind, ChangeKind::None);
}

TEST(MboBook, QueuePlaceOnSizeDownAndLostOnSizeUp) {
  MboBook b = make();
  mbo_book_apply_event(b, add(1, 1, 200, 10), 0);
  mbo_book_apply_event(b, add(1, 2, 200, 20), 0);
  mbo_book_apply_event(b, add(1, 3, 200, 30), 0);
  // Going from 10 to 4 keeps the order at the front, and the level becomes 4 + 20 + 30 = 54.
  BookChange c = mbo_book_apply_event(b, mod(1, 200, 4), 0);
  EXPECT_EQ(sizes(b, 1, 200), std::vector<int64_t>({4, 20, 30}));
  EXPECT_EQ(c.change.new_size, 54);
  EXPECT_EQ(level_book_get(b.levels, 1, 200).orders, 3u);
  // Growing from 4 to 15 sends the order to the back, and the level becomes 20 + 30 + 15 = 65.
  c = mbo_book_apply_event(b, mod(1, 200, 15), 0);
  EXPECT_EQ(sizes(b, 1, 200), std::vector<int64_t>({20, 30, 15}));
  EXPECT_EQ(c.change.new_size, 65);
  // Another price: both levels reported, old first.
  c = mbo_book_apply_event(b, mod(2, 210, 20), 0);
  ASSERT_TRUE(c.has_first);
  EXPECT_EQ(c.first.price, 200);
  // Order 2 took its 20 away from 65, leaving 30 + 15 = 45.
  EXPECT_EQ(c.first.new_size, 45);
  EXPECT_EQ(c.change.price, 210);
  mbo_book_apply_event(b, add(0, 9, 50, 1), 0);
  c = mbo_book_apply_event(b, mod(9, 60, 1), 0);  // the only order: old level disappears
  EXPECT_EQ(c.first.new_size, 0);
  EXPECT_EQ(level_book_get(b.levels, 0, 50).size, 0);
  EXPECT_EQ(*b.levels.bid.best, 60);
}

TEST(MboBook, DeleteAndExecute) {
  MboBook b = make();
  mbo_book_apply_event(b, add(0, 1, 100, 5), 0);
  mbo_book_apply_event(b, add(0, 2, 100, 5), 0);
  // A partial delete leaves 3 of 5 and the order keeps its place in front of order 2.
  mbo_book_apply_event(b, del(1, 2), 0);
  EXPECT_EQ(sizes(b, 0, 100), std::vector<int64_t>({3, 5}));
  mbo_book_apply_event(b, del(1, 3), 0);
  EXPECT_EQ(sizes(b, 0, 100), std::vector<int64_t>({5}));
  mbo_book_apply_event(b, del(2, 0), 0);
  EXPECT_TRUE(sizes(b, 0, 100).empty());
  mbo_book_apply_event(b, add(1, 3, 110, 3), 0);
  BookChange c = mbo_book_apply_event(b, exe(3, 5), 0);
  // A fill of 5 against an order of 3 trades only the 3 that rest, and the order is gone
  // afterwards.
  EXPECT_EQ(c.change.traded, 3);
  EXPECT_EQ(mbo_resting(b), 0u);
  mbo_book_apply_event(b, add(1, 4, 110, 5), 0);
  c = mbo_book_apply_event(b, exe(4, 2), 0);
  EXPECT_EQ(c.change.traded, 2);
  EXPECT_EQ(sizes(b, 1, 110), std::vector<int64_t>({3}));
}

TEST(MboBook, ClearSideForgetsIds) {
  MboBook b = make();
  mbo_book_apply_event(b, add(0, 1, 100, 5), 0);
  mbo_book_apply_event(b, add(1, 2, 101, 5), 0);
  mbo_book_apply_event(b, ev(MarketEventKind::ClearBook, 1, 0, 0, 0), 0);
  // Had the clear kept id 2, this add would come back as a duplicate with code 0.
  EXPECT_EQ(mbo_book_apply_event(b, add(1, 2, 105, 1), 0).kind, ChangeKind::Order);
  EXPECT_EQ(sizes(b, 0, 100), std::vector<int64_t>({5}));
  EXPECT_EQ(*b.levels.ask.best, 105);
}

TEST(MboBook, SaturatedQueueIsRecounted) {
  MboBook b = make();
  mbo_book_apply_event(b, add(0, 1, 100, INT64_MAX - 10), 0);
  mbo_book_apply_event(b, add(0, 2, 100, 100), 0);
  // The true sum is 90 past INT64_MAX, so the level size stops at the maximum.
  EXPECT_EQ(level_book_get(b.levels, 0, 100).size, INT64_MAX);
  mbo_book_apply_event(b, del(2, 0), 0);
  // Subtracting 100 from the capped size would give INT64_MAX - 100; the right answer needs the
  // sum of the orders still queued.
  EXPECT_EQ(level_book_get(b.levels, 0, 100).size, INT64_MAX - 10);
  mbo_book_apply_event(b, add(0, 3, 100, 100), 0);
  mbo_book_apply_event(b, del(3, 50), 0);
  // With 50 left in order 3 the true sum is still 40 too large, so the size stays capped.
  EXPECT_EQ(level_book_get(b.levels, 0, 100).size, INT64_MAX);
  mbo_book_apply_event(b, del(1, 0), 0);
  // Only the 50 of order 3 remains. Plain subtraction from the capped size would have left 10.
  EXPECT_EQ(level_book_get(b.levels, 0, 100).size, 50);
}

struct RefOrder {
  uint8_t side;
  int64_t price, size;
};

TEST(MboReference, RandomStreamsMatchOrderMap) {
  // The fixed seed gives the same stream on each run, so a failing step number can be reached
  // again.
  std::mt19937_64 rng(4109);
  for (int round = 0; round < 6; ++round) {
    BookConfig c;
    c.max_distance = 30;
    // Odd rounds start with room for 4 orders, so the stream also passes through growth of the
    // book's storage.
    c.order_capacity = round % 2 ? 4 : 1000;
    MboBook b = mbo_book_new(c);
    std::map<uint64_t, RefOrder> ref;
    // Holds order ids by side and price, front first. Emptied queues stay in the map, so later
    // checks also prove that the book shows nothing at those prices.
    std::map<std::pair<uint8_t, int64_t>, std::deque<uint64_t>> queues;
    int64_t mid = 10'000;
    uint64_t next_id = 1;
    for (int step = 0; step < 4000; ++step) {
      mid += static_cast<int64_t>(rng() % 5) - 2;
      const int op = static_cast<int>(rng() % 10);
      // An id 1000 past the next one was never added, so it tests unknown orders; it is used when
      // nothing rests and about once in 20 steps otherwise. 0 means a live order is picked below.
      uint64_t id = ref.empty() || rng() % 20 == 0 ? next_id + 1000 : 0;
      if (id == 0) {
        // Takes the first live id at or after a random one and wraps to the smallest when there is
        // none.
        auto it = ref.lower_bound(rng() % next_id);
        if (it == ref.end()) it = ref.begin();
        id = it->first;
      }
      // Looks up the queue through the order's entry in ref, so it must run before that entry is
      // erased or its price changed.
      auto qremove = [&](uint64_t x) {
        auto& q = queues[{ref[x].side, ref[x].price}];
        q.erase(std::find(q.begin(), q.end(), x));
      };
      BookChange ch;
      if (op < 4) {
        const uint8_t side = rng() % 2;
        const int64_t p = side == 0 ? mid - static_cast<int64_t>(rng() % 40) : mid + static_cast<int64_t>(rng() % 40);
        const int64_t q = static_cast<int64_t>(rng() % 20);
        const uint64_t nid = rng() % 10 == 0 && !ref.empty() ? ref.begin()->first : next_id++;
        ch = mbo_book_apply_event(b, add(side, nid, p, q), step);
        // The quantity is tested ahead of the id: a duplicate add of size 0 expects code 2, not 0.
        // The other operations follow the same order.
        if (q < 1) {
          ASSERT_EQ(ch.code, 2);
        } else if (ref.count(nid)) {
          ASSERT_EQ(ch.code, 0);
        } else {
          ref[nid] = {side, p, q};
          queues[{side, p}].push_back(nid);
        }
      } else if (op < 6) {
        const int64_t q = static_cast<int64_t>(rng() % 20);
        const bool move = rng() % 3 == 0;
        const int64_t p =
            ref.count(id) ? (move ? ref[id].price + static_cast<int64_t>(rng() % 7) - 3 : ref[id].price) : 0;
        ch = mbo_book_apply_event(b, mod(id, p, q), step);
        if (q < 1) {
          ASSERT_EQ(ch.code, 2);
        } else if (!ref.count(id)) {
          ASSERT_EQ(ch.code, 1);
        } else if (p == ref[id].price && q <= ref[id].size) {
          // Same price and no larger size keeps the place in the queue, so only the size changes;
          // anything else goes to the back, even a smaller size at a new price.
          ref[id].size = q;
        } else {
          qremove(id);
          ref[id].price = p;
          ref[id].size = q;
          queues[{ref[id].side, p}].push_back(id);
        }
      } else if (op < 8) {
        const int64_t q = static_cast<int64_t>(rng() % 15) - 1;
        ch = mbo_book_apply_event(b, del(id, q), step);
        if (q < 0) {
          ASSERT_EQ(ch.code, 2);
        } else if (!ref.count(id)) {
          ASSERT_EQ(ch.code, 1);
        } else if (q == 0 || q >= ref[id].size) {
          qremove(id);
          ref.erase(id);
        } else {
          ref[id].size -= q;
        }
      } else if (op < 10) {
        const int64_t q = static_cast<int64_t>(rng() % 15);
        ch = mbo_book_apply_event(b, exe(id, q), step);
        if (q < 1) {
          ASSERT_EQ(ch.code, 2);
        } else if (!ref.count(id)) {
          ASSERT_EQ(ch.code, 1);
        } else {
          ASSERT_EQ(ch.change.traded, std::min(q, ref[id].size));
          if (q >= ref[id].size) {
            qremove(id);
            ref.erase(id);
          } else {
            ref[id].size -= q;
          }
        }
      }
      if (rng() % 800 == 0) {
        const uint8_t code = rng() % 3;
        mbo_book_apply_event(b, ev(MarketEventKind::ClearBook, code, 0, 0, 0), step);
        for (auto it = ref.begin(); it != ref.end();) {
          // Codes 0 and 1 clear that side alone, and 2 clears both.
          if (code == 2 || it->second.side == code) {
            qremove(it->first);
            it = ref.erase(it);
          } else {
            ++it;
          }
        }
      }
      ASSERT_EQ(mbo_resting(b), ref.size()) << "step " << step;
      // Every queue in FIFO order, and the level view beside it.
      for (auto& [key, q] : queues) {
        std::vector<int64_t> want;
        int64_t total = 0;
        for (uint64_t x : q) want.push_back(ref[x].size), total += ref[x].size;
        ASSERT_EQ(sizes(b, key.first, key.second), want) << "step " << step << " price " << key.second;
        const BookLevel l = level_book_get(b.levels, key.first, key.second);
        ASSERT_EQ(l.size, total) << "step " << step;
        ASSERT_EQ(l.orders, q.size());
      }
      for (uint8_t s = 0; s < 2; ++s) {
        std::optional<int64_t> best;
        // Emptied queues must be skipped, or a price without orders could count as best. With no
        // orders on the side, best stays unset and the book's must be too.
        for (auto& [key, q] : queues)
          if (key.first == s && !q.empty())
            best = !best ? key.second : (s == 0 ? std::max(*best, key.second) : std::min(*best, key.second));
        ASSERT_EQ(b.levels.side(s).best, best) << "step " << step;
      }
    }
    StateDigest d;
    mbo_book_digest(b, d);
    // Checks only that the book feeds the digest a fair amount of state, not which value comes
    // out.
    EXPECT_GT(d.lanes, 10u);
  }
}

}  // namespace
}  // namespace qx::book
