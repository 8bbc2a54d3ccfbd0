// The fundamentals service in a running App: the built-in calendar's next big event
// reaches the status bar, the event card offers a reminder the hub takes, and
// --fund-off leaves both out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/fundamentals/app_fund.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/loopback.hpp"
#include "core/time.hpp"
#include "fund/source.hpp"
#include "strat/events.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

constexpr int64_t kSecond = 1'000'000'000;

class FundStatus : public HeadlessApp {
 protected:
  // A practice start with the hub on a clock the test moves.
  void start_with_clock(bool fund_off) {
    StartOptions o;
    o.practice = true;
    o.fund_off = fund_off;
    BootHooks h = test::headless_boot_hooks();
    AppFaults f;
    // Monday 26 January 2026, 12:00 UTC: two days before the Fed's decision.
    clock = std::make_shared<fund::ManualClock>(core::civil_to_unix_ns({2026, 1, 26, 12, 0, 0, 0}));
    f.fund_clock = clock;
    app = std::make_unique<App>(tk, o, app_boot(o, dir.string(), h), f);
    frames_until_connected();
  }
  // Frames, the hub's clock a second on each, until the status bar has its event
  // (a generous real-time deadline, never a fixed wait).
  void frames_until_next_big() {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !app_fund_next_big(*app) && std::chrono::steady_clock::now() < until;) {
      clock->advance(kSecond);
      frame();
    }
  }
  std::shared_ptr<fund::ManualClock> clock;
};

TEST_F(FundStatus, TheBuiltInCalendarFillsTheNextBigEventAndTakesReminders) {
  start_with_clock(false);
  ASSERT_TRUE(app_fund_runs(*app));
  frames_until_next_big();
  const auto next = app_fund_next_big(*app);
  ASSERT_TRUE(next) << "no event reached the status bar";
  // 14:00 in New York on 28 January 2026 (winter time) is 19:00 UTC.
  EXPECT_EQ(next->time_ns, core::civil_to_unix_ns({2026, 1, 28, 19, 0, 0, 0}));
  EXPECT_EQ(next->title, "Fed interest-rate decision");

  // Paper automation and strategy tests each get a source of their own over the hub's
  // events: the decision is there at its time, for the United States.
  const auto source = app_fund_event_source(*app);
  ASSERT_TRUE(source);
  const std::vector<core::FundKey> us = {{840, 0, core::FundKeyKind::Country}};
  std::expected<std::vector<core::FundEvent>, std::string> got;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    // "Busy" until the hub has filled the new source's view: asked again, as a strategy does.
    got = source->query(next->time_ns, next->time_ns, us);
    if (got && !got->empty()) break;
    frame();
  }
  ASSERT_TRUE(got) << got.error();
  ASSERT_FALSE(got->empty());
  for (const core::FundEvent& e : *got) EXPECT_EQ(core::fund_event_time(e), next->time_ns);

  // The card offers "Remind me" first now that something reminds.
  OpenEventCard card;
  card.content.title = next->title;
  card.content.actions = {sdk::CardRemind{77}, sdk::CardOpenLink{"https://www.federalreserve.gov/"}};
  card.opened_frame = app->frame_counter + 1;
  card.x = 400, card.y = 400;
  app->event_card = card;
  std::vector<std::string> opened;
  app->open_url = [&](const std::string& a) { opened.push_back(a); };
  frame();
  const ImGuiWindow* w = ImGui::FindWindowByName("##qx-event-card");
  ASSERT_TRUE(w);
  const auto reminded = [&] {
    return !app->toasts.empty() && app->toasts.back().text == "We will remind you 5 minutes before.";
  };
  ASSERT_FALSE(reminded());
  for (float y = w->Pos.y + 4; y < w->Pos.y + 200 && !reminded() && app->event_card; y += 3) click_at(w->Pos.x + 14, y);
  EXPECT_TRUE(reminded());
  EXPECT_TRUE(opened.empty()) << "the first button is the reminder";

  app->on_exit();
  EXPECT_FALSE(app_fund_runs(*app)) << "the exit hook stops the hub";
}

// Six weeks on, the status bar's upcoming events are those of the weeks ahead then: the
// March decision is among them and January's, long past, is not.
TEST_F(FundStatus, TheUpcomingEventsMoveOnWithTheClock) {
  start_with_clock(false);
  frames_until_next_big();
  const int64_t january = core::civil_to_unix_ns({2026, 1, 28, 19, 0, 0, 0});
  const int64_t march = core::civil_to_unix_ns({2026, 3, 18, 18, 0, 0, 0});  // 14:00 New York, summer time
  const auto has = [&](int64_t t) {
    for (const auto& e : app_fund_upcoming(*app))
      if (e.time_ns == t && e.title == "Fed interest-rate decision") return true;
    return false;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !has(january) && std::chrono::steady_clock::now() < until;) {
    clock->advance(kSecond);
    frame();
  }
  ASSERT_TRUE(has(january));
  EXPECT_FALSE(has(march)) << "seven weeks ahead is outside the window";
  clock->advance(43 * 86'400 * kSecond);  // 10 March, 12:00
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !has(march) && std::chrono::steady_clock::now() < until;) {
    clock->advance(kSecond);
    frame();
  }
  EXPECT_TRUE(has(march)) << "the window stayed where it was subscribed";
  EXPECT_FALSE(has(january));
  const auto next = app_fund_next_big(*app);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->time_ns, march);
}

// An HTTP server on a loopback port that reads each request and holds it unanswered until
// released; then it answers every held request, and any later one at once, with an empty 200.
class HeldHttpServer {
 public:
  HeldHttpServer() {
    fd_ = test::loopback_listen(port_, SOCK_CLOEXEC);
    if (fd_ < 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~HeldHttpServer() {
    release();
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int held() const { return held_count_.load(); }
  void release() { released_.store(true); }

 private:
  void serve() {
    std::vector<int> held;
    while (!stop_.load()) {
      if (released_.load()) {
        held_count_.store(0);
        for (const int c : held) answer(c);
        held.clear();
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      held.push_back(c);
      held_count_.store(static_cast<int>(held.size()));
    }
    for (const int c : held) answer(c);
  }
  static void answer(int c) {
    static constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(c, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false}, released_{false};
  std::atomic<int> held_count_{0};
  std::thread thread_;
};

// This process's thread names.
std::vector<std::string> process_thread_names() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream f(e.path() / "comm");
    std::string name;
    if (std::getline(f, name)) out.push_back(name);
  }
  return out;
}

size_t threads_named(const std::string& prefix) {
  size_t n = 0;
  for (const std::string& name : process_thread_names()) n += name.starts_with(prefix) ? 1 : 0;
  return n;
}

// True while the thread sleeps inside a futex wait (a join, a lock, a condition), as the
// kernel reports it: its state and the system call it is in.
bool sleeps_in_futex(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
  std::ifstream call(task + "/syscall");
  long number = -1;
  return (call >> number) && number == SYS_futex;
}

// The window's close stops the hub and joins every one of its threads, a fetch still
// waiting on its server included: the close waits for that request (which its own time
// limit ends), and no thread of the hub is left running after it.
TEST_F(FundStatus, ClosingWaitsForAFetchStillWaitingOnItsServer) {
  HeldHttpServer server;
  ASSERT_NE(server.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  ::setenv("QX_TEST_FUND_SERVER", base.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("QX_TEST_FUND_SERVER"); }
  } unset;
  start_with_clock(false);
  ASSERT_TRUE(app_fund_runs(*app));
  // The sources' first runs come as the hub's clock moves on.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       server.held() == 0 && std::chrono::steady_clock::now() < until;) {
    clock->advance(kSecond);
    frame();
  }
  ASSERT_GT(server.held(), 0) << "no source asked the server";

  std::atomic<pid_t> stopper{0};
  std::atomic<bool> returned_while_held{false};
  auto stopped = std::async(std::launch::async, [&] {
    stopper.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    app_fund_stop(*app);
    returned_while_held.store(server.held() > 0);
  });
  // Either the close came back with requests still held, or it is waiting: the scheduler
  // and the store thread have ended, only the fetch workers inside held requests are left,
  // and the close sleeps in its join.
  const auto waiting = [&] {
    const pid_t tid = stopper.load();
    return tid != 0 && threads_named("qx-fund-sched") == 0 && threads_named("qx-fund-store") == 0 &&
           threads_named("qx-fund-fetch-") == static_cast<size_t>(server.held()) && sleeps_in_futex(tid);
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       stopped.wait_for(std::chrono::seconds(0)) != std::future_status::ready && !waiting() &&
       std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  server.release();
  stopped.wait();
  EXPECT_FALSE(returned_while_held.load()) << "the close let go of a fetch still inside its request";
  EXPECT_FALSE(app_fund_runs(*app));
  EXPECT_EQ(threads_named("qx-fund-"), 0u) << "a thread of the hub is still running";
}

TEST_F(FundStatus, FundOffRunsNoHubAndShowsNoEvent) {
  start_with_clock(true);
  EXPECT_FALSE(app_fund_runs(*app));
  for (int i = 0; i < 20; ++i) {
    clock->advance(kSecond);
    frame();
  }
  EXPECT_FALSE(app_fund_next_big(*app));
  EXPECT_FALSE(app_fund_event_source(*app)) << "no hub, no events for strategies";
}

}  // namespace
}  // namespace qx::app
