// The accounts window saving into a real Secret Service (a gnome-keyring on a private bus
// that the test starts itself) that answers late: the keyring daemon is held stopped
// while Save is pressed, as a locked keyring waiting on its password prompt holds every
// call. The window's frame goes on meanwhile (the program stays usable, its order
// buttons with it); the save finishes once the keyring answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/accounts/accounts_window.hpp"
#include "keychain/keychain.hpp"
#include "keychain/tests/private_bus.hpp"

// libsecret keeps a few bytes of every item proxy a search creates; that is the library's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:secret_item_new_for_dbus_path\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace qx::app {
namespace {
namespace fs = std::filesystem;

constexpr const char* kSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

// The daemon held stopped for the object's life; continued on every way out of the test,
// so the bus can stop it afterwards.
class Paused {
 public:
  explicit Paused(pid_t pid) : pid_(pid) { stopped_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0; }
  ~Paused() { resume(); }
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;
  bool stopped() const { return stopped_; }
  void resume() {
    if (stopped_) ::kill(pid_, SIGCONT);
    stopped_ = false;
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

TEST(AccountsKeyring, ASaveIntoAKeyringThatAnswersLateLeavesTheFrameRunning) {
  keychain::testing::PrivateBus bus;
  ASSERT_EQ(bus.start(/*with_keyring=*/true), "") << "the private keyring did not start";
  const fs::path dir = fs::path(bus.dir()) / "app";
  keychain::Keychain kc(keychain::make_secret_service_backend(), keychain::make_pass_through_sealer(),
                        keychain::KeychainOptions{bus.dir() + "/run/accounts.lock"});
  AccountsEnv env;
  env.data_folder = (dir / "data").string();
  env.store = KeyStorePtr(keychain::make_venue_credential_store(&kc));
  env.venues = key_venues_at("http://127.0.0.1:1");
  env.now_s = 1700000000;
  AccountsWindowState st;
  // Polls as the frames do until `done`, waiting on the window's threads, never on a time.
  const auto frames_until = [&](auto done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool repaint = false;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      (void)accounts_window_poll(st, env, repaint);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  accounts_window_command(st, "accounts.add_form", *env.venues);
  ASSERT_TRUE(frames_until([&] { return st.entries.has_value(); })) << "the list is read";
  ASSERT_TRUE(st.store_available) << "the keyring answers";
  ASSERT_TRUE(st.form);
  st.form->key.set("ABCDEFGHIJKL");
  st.form->secret.set(kSecret);

  Paused paused(bus.keyring_pid());
  ASSERT_TRUE(paused.stopped());
  KeyListRequests save;
  save.save = true;
  // The frame that carries out Save returns while the keyring cannot answer at all.
  accounts_window_apply(st, env, std::move(save));
  bool repaint = false;
  for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(accounts_window_poll(st, env, repaint)) << "still drawn";
  EXPECT_TRUE(st.job) << "the save waits for the keyring, not the frame";
  ASSERT_TRUE(st.form) << "the form stays until the key is stored";
  EXPECT_EQ(st.form->key.view(), "ABCDEFGHIJKL");

  paused.resume();
  ASSERT_TRUE(frames_until([&] { return !st.job; })) << "the keyring's answer comes back";
  EXPECT_EQ(st.status, kSavedText);
  EXPECT_FALSE(st.form) << "a saved form closes";
  ASSERT_TRUE(st.entries && st.entries->size() == 1u);
  const auto stored = env.store->load("binanceus", (*st.entries)[0].id);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(std::get<keychain::ApiKeyCredential>(*stored).secret, kSecret);
}

}  // namespace
}  // namespace qx::app
