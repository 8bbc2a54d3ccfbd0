// The closed accounts window and broker sign-in window as every frame runs them (their
// threads' answers polled, the reminder not yet due), and the setup guide's content built
// from facts as each open frame does. "self closed_accounts_frame: X" is the 5 µs aim over
// the 99th percentile of one closed frame (above 1 is within the aim); "self
// setup_guide_build: X" the same over a 100 µs aim for the guide's content.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/accounts/broker_signin.hpp"
#include "app/accounts/setup_guide.hpp"
#include "shell/keymap.hpp"

using namespace qx::app;

namespace {

double p99(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return us[us.size() * 99 / 100];
}

template <class F>
std::vector<double> time_us(int runs, F f) {
  std::vector<double> us;
  us.reserve(size_t(runs));
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f(i);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  return us;
}

}  // namespace

int main() {
  AccountsWindowState accounts;
  AccountsEnv env;
  env.data_folder = "/nonexistent";
  env.venues = key_venues_public();
  SchwabSetupState signin;
  signin.reminder_checked_at = 0;
  SchwabEnv schwab;
  schwab.login = [] { return qx::feed_schwab::LoginStatus{}; };
  const auto closed = time_us(20000, [&](int i) {
    bool repaint = false;
    (void)accounts_window_poll(accounts, env, repaint);
    schwab_signin_poll(signin, schwab);
    schwab_reminder_step(signin, schwab, 1'000'000 + int64_t(i));  // within its minute
  });
  const auto venues = setup_venues(*key_venues_public());
  SetupFacts facts{{"binanceus", "kraken"}, true};
  const std::vector<qx::shell::KeyBinding> keys = qx::shell::keymap_builtin();
  size_t items = 0;
  const auto guide = time_us(5000, [&](int) {
    const auto sections = build_setup_guide(facts, venues, keys);
    items += sections.size();
  });
  const double closed_p99 = p99(closed), guide_p99 = p99(guide);
  std::printf("closed accounts frame p99 %.3f us, setup guide build p99 %.1f us (%zu sections)\n", closed_p99,
              guide_p99, items);
  std::printf("self closed_accounts_frame: %.2f\n", 5.0 / std::max(closed_p99, 1e-3));
  std::printf("self setup_guide_build: %.2f\n", 100.0 / std::max(guide_p99, 1e-3));
  return 0;
}
