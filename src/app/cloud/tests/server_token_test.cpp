// The sync server's account token from the credential store (a private gnome-keyring
// on a private session bus) to the server's Authorization header, through the worker
// and its sync thread; the token never reaches a file, the report or a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/cloud/server_token.hpp"
#include "app/cloud/worker.hpp"
#include "keychain/keychain.hpp"
#include "keychain/tests/private_bus.hpp"
#include "platform/thread.hpp"
#include "scratch.hpp"
#include "sync/tests/py_server.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kToken = "T0KEN-5e3c1a";

struct TokenHost final : CloudSyncHost {
  CloudSyncSettings settings;
  std::string data;
  std::vector<std::string> toasts;
  CloudSyncSettings sync_settings() override { return settings; }
  std::string data_folder() override { return data; }
  bool frame_probe_attached() override { return false; }
  std::vector<sync::WatchlistSnapshot> watchlist_snapshots() override { return {}; }
  std::string settings_json() override { return R"({"version":1,"values":{"chart.theme":"dark"}})"; }
  uint64_t settings_revision() override { return 1; }
  void push_toast(std::string t) override { toasts.push_back(std::move(t)); }
  void request_repaint_within(std::chrono::milliseconds) override {}
  void apply_sync_reply(const sync::SyncJobResult&) override {}
  uint64_t wall_clock_ms() override { return 1700000000000; }
};

class ServerToken : public testing::Test {
 protected:
  static void SetUpTestSuite() { start_error_ = bus_.start(/*with_keyring=*/true); }
  static void TearDownTestSuite() { bus_.stop(); }
  void SetUp() override {
    ASSERT_EQ(start_error_, "") << "the private keyring did not start";
    kc_ = std::make_unique<keychain::Keychain>(keychain::make_secret_service_backend(),
                                               keychain::make_pass_through_sealer(),
                                               keychain::KeychainOptions{bus_.dir() + "/run/test.lock"});
  }
  // One sync through the worker; the error it ended with, if any.
  std::optional<std::string> sync_once(TokenHost& host) {
    CloudSyncState st;
    st.sync_now = true;
    cloud_sync_worker(st, host, 0);
    EXPECT_TRUE(st.in_flight);
    EXPECT_TRUE(cloud_sync_wait_reply(st, std::chrono::seconds(60)));
    cloud_sync_worker(st, host, 1);
    return st.last_error;
  }
  static keychain::testing::PrivateBus bus_;
  static std::string start_error_;
  std::unique_ptr<keychain::Keychain> kc_;
};
keychain::testing::PrivateBus ServerToken::bus_;
std::string ServerToken::start_error_;

bool any_file_holds(const fs::path& root, std::string_view needle) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST_F(ServerToken, ReadOnTheSyncThreadAndSentAsBearerOnly) {
  sync::test::PyServer server;
  ASSERT_GT(server.port_, 0);
  server.mode("normal", std::string(kToken));
  test::Scratch dir;
  TokenHost host;
  host.data = dir.path.string();
  std::string reader_thread;
  host.settings = {core::JsonValue::boolean(true), core::JsonValue::integer(0), "server", "", server.url(), [&] {
                     reader_thread = platform::current_thread_name();
                     return read_server_token(*kc_);
                   }};

  // No token kept: the server refuses, and says nothing of a token.
  auto error = sync_once(host);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "server problem: the server refused access (401)");
  EXPECT_EQ(reader_thread, "qx-sync");  // the store is never asked on the UI thread

  // Kept as the secret setting: the requests carry it, the sync goes through.
  ASSERT_TRUE(kc_->store("Ostrevo/settings/sync.server_token", kToken));
  error = sync_once(host);
  EXPECT_FALSE(error) << *error;
  EXPECT_EQ(core::json_get_path(server.last(), "headers.Authorization")->s, "Bearer " + std::string(kToken));
  EXPECT_FALSE(any_file_holds(dir.path, kToken));
  for (const std::string& t : host.toasts) EXPECT_EQ(t.find(kToken), std::string::npos);

  // A store that cannot be read stops the sync before any request, with the store's reason.
  host.settings.read_server_token = [] {
    return std::expected<std::optional<std::string>, std::string>(
        std::unexpected("Could not read sync.server_token in the credential store: it is locked"));
  };
  const core::JsonValue before = server.last();
  error = sync_once(host);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Could not read sync.server_token in the credential store: it is locked");
  EXPECT_EQ(server.last(), before);
}

}  // namespace
}  // namespace qx::app
