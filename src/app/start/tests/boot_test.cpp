// The boot step with one temporary data folder per case: which layout opens,
// which notices the user gets, and that a file that could not be used is kept
// aside before anything could overwrite it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/start/boot.hpp"
#include "app/start/starter_layout.hpp"
#include "app/symbols/catalog.hpp"
#include "app/symbols/catalog_thread.hpp"
#include "feed_schwab/login.hpp"
#include "net/conn.hpp"
#include "shell/layout_json.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
void write(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

// A layout with one chart over the given instruments.
std::string layout_text(std::vector<std::pair<std::string, std::string>> instruments) {
  shell::DockLayout l;
  shell::DockPanel p;
  p.kind = "chart";
  p.id = 1;
  l.root = shell::DockNode::tabs({p}, 0);
  for (auto& [v, s] : instruments) {
    shell::InstrumentRef r;
    r.venue = *core::venue_from_name(v);
    r.symbol = *core::symbol_from_text(s);
    l.instruments.push_back(r);
  }
  return shell::layout_to_json_text(l);
}

class Boot : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qx_boot_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  BootState boot(StartOptions o = {}) {
    BootHooks h;
    h.symbol_catalog = false;
    h.symbol_catalog = false;
    h.start_boot_thread = false;
    h.secrets = &secrets;
    return app_boot(o, dir.string(), h);
  }
  // The connection the boot thread prepares for a practice start (waits for its answer).
  std::optional<DataConnection> practice_boot_connection() {
    StartOptions o;
    o.practice = true;
    BootHooks h;
    h.symbol_catalog = false;
    h.symbol_catalog = false;
    h.tuning.virtual_clock = true;
    h.tuning.max_steps = 100;
    BootState b = app_boot(o, dir.string(), h);
    std::optional<DataConnection> c;
    bool failed = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !c && !failed && std::chrono::steady_clock::now() < until;)
      if (!(c = boot_thread_poll(b.boot_thread, failed))) std::this_thread::yield();
    return c;
  }
  bool is_starter(const shell::DockLayout& l) { return l == build_starter_layout(starter_instruments()); }
  fs::path dir;
  keychain::MemoryBackend* store = new keychain::MemoryBackend;
  keychain::Keychain secrets{
      std::unique_ptr<keychain::CredentialBackend>(store), keychain::make_pass_through_sealer(),
      keychain::KeychainOptions{(fs::temp_directory_path() / ("qx_boot_lock_" + std::to_string(::getpid()))).string(),
                                5000}};
};

TEST_F(Boot, NothingSavedGivesTheStarterLayoutWithoutNotices) {
  BootState b = boot();
  EXPECT_TRUE(is_starter(b.start_layout));
  EXPECT_TRUE(b.start_notices.empty());
  EXPECT_TRUE(fs::is_directory(dir / "layouts"));
  EXPECT_TRUE(fs::is_directory(dir / "scripts"));
  EXPECT_EQ(b.key_map, shell::keymap_builtin());
  // The host policy is in place: Binance's main web domain is refused, its public-data domain is not.
  EXPECT_FALSE(net::host_allowed("API.Binance.com."));
  EXPECT_TRUE(net::host_allowed("data-api.binance.vision"));
}

// A token saved in Settings lives only in the credential store: it is back after a restart,
// and a store that fails says so without losing the file's settings.
TEST_F(Boot, SecretSettingsComeBackFromTheCredentialStore) {
  write(dir / "settings.json", R"({"version": 1, "values": {"dom.rows": 50}})");
  ASSERT_TRUE(secrets.store("Ostrevo/settings/fund.cftc_token", "tok123"));
  BootState b = boot();
  EXPECT_TRUE(b.start_notices.empty());
  EXPECT_EQ(shell::settings_get_string(b.settings, "fund.cftc_token"), "tok123");
  EXPECT_EQ(shell::settings_get_int(b.settings, "dom.rows"), 50);

  store->fail_all(keychain::MemoryBackend::Op::Read,
                  keychain::KeychainError{keychain::KeychainErrorKind::AccessDenied});
  b = boot();
  ASSERT_EQ(b.start_notices.size(), 1u);
  EXPECT_TRUE(b.start_notices[0].starts_with("Could not read fund.cftc_token in the credential store: "))
      << b.start_notices[0];
  EXPECT_EQ(shell::settings_get_string(b.settings, "fund.cftc_token"), "");
  EXPECT_EQ(shell::settings_get_int(b.settings, "dom.rows"), 50);

  // A session without a credential manager could not have saved one: no notice.
  store->fail_all(keychain::MemoryBackend::Op::Read, keychain::KeychainError{keychain::KeychainErrorKind::Unavailable});
  b = boot();
  EXPECT_TRUE(b.start_notices.empty()) << b.start_notices.at(0);
  EXPECT_EQ(shell::settings_get_int(b.settings, "dom.rows"), 50);
}

// The broker's login store is chosen at boot, so the broker feed and the Macro tab find a saved
// login without the sign-in window ever opening; old plain token files are only talked about.
TEST_F(Boot, TheBrokerLoginStoreIsInstalledAtBoot) {
  feed_schwab::schwab_login_store_set(nullptr);
  StartOptions isolated;
  isolated.practice = true;
  isolated.data_dir = dir.string();
  BootState b = boot(isolated);
  EXPECT_NE(dynamic_cast<feed_schwab::MemoryLoginStore*>(feed_schwab::schwab_login_store_get().get()), nullptr);
  EXPECT_TRUE(b.start_notices.empty());

  fs::create_directories(dir / "schwab");
  write(dir / "schwab" / "settings.cfg", "old");
  b = boot();
  const auto store = feed_schwab::schwab_login_store_get();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(dynamic_cast<feed_schwab::MemoryLoginStore*>(store.get()), nullptr);
  EXPECT_TRUE(credential_store_in_use());
  EXPECT_TRUE(b.start_notices.empty()) << "only the token file itself is worth a notice";

  write(dir / "schwab" / "token.json", "{}");
  b = boot();
  ASSERT_EQ(b.start_notices.size(), 1u);
  EXPECT_EQ(b.start_notices[0], kBrokerOldTokenNotice);
  EXPECT_EQ(broker_start_notice(), std::optional<std::string>(std::string(kBrokerOldTokenNotice)));
  EXPECT_TRUE(fs::exists(dir / "schwab" / "token.json")) << "nothing is moved or erased at boot";
  EXPECT_TRUE(fs::exists(dir / "schwab" / "settings.cfg"));
  feed_schwab::schwab_login_store_set(nullptr);
}

// The start notices come in the order of the boot's steps: the settings, the start layout,
// then the broker's old token file.
TEST_F(Boot, TheOldTokenNoticeComesAfterTheLayoutsNotice) {
  feed_schwab::schwab_login_store_set(nullptr);
  const fs::path broker = dir / "schwab";
  fs::create_directories(broker);
  write(broker / "token.json", "{}");
  write(dir / "layout.json", "{ not a layout");
  BootState b = boot();
  ASSERT_EQ(b.start_notices.size(), 2u);
  EXPECT_TRUE(b.start_notices[0].starts_with("Your saved layout could not be read (")) << b.start_notices[0];
  EXPECT_EQ(b.start_notices[1], kBrokerOldTokenNotice);
  feed_schwab::schwab_login_store_set(nullptr);
}

TEST_F(Boot, SettingsThatCannotBeUsedAreKeptAside) {
  struct Case {
    std::string text;
    std::string notice_start;
  } cases[] = {
      {"  \n", "Settings file ignored: JSON error at byte 3: "},
      {R"({"version": 1, "values": {}} {})", "Settings file ignored: JSON error at byte "},
      {R"({"version": 1, "values": )", "Settings file ignored: JSON error at byte "},
  };
  for (const auto& c : cases) {
    write(dir / "settings.json", c.text);
    fs::remove(dir / "settings.json.bad");
    BootState b = boot();
    ASSERT_EQ(b.start_notices.size(), 1u) << c.text;
    EXPECT_TRUE(b.start_notices[0].starts_with(c.notice_start)) << b.start_notices[0];
    EXPECT_EQ(b.start_notices[0].find("settings.json.bad"), std::string::npos) << "the copy is made quietly";
    EXPECT_EQ(read_all(dir / "settings.json.bad"), c.text);
    EXPECT_TRUE(b.settings.overrides.empty());
  }
  write(dir / "settings.json", R"({"version": 1, "values": {}} {})");
  EXPECT_NE(boot().start_notices.at(0).find("trailing characters"), std::string::npos);
}

TEST_F(Boot, ABadKeymapGivesTheBuiltInOneQuietly) {
  write(dir / "keymap.json", R"({"version": 1, "bindings": {"Ctrl+Nope+Q": "app.quit"}})");
  BootState b = boot();
  EXPECT_EQ(b.key_map, shell::keymap_builtin());
  EXPECT_TRUE(b.start_notices.empty());
}

TEST_F(Boot, AnUnreadableLayoutIsKeptAsBad) {
  const std::string broken = R"({"version": 1, "root": )";
  write(dir / "layout.json", broken);
  BootState b = boot();
  EXPECT_TRUE(is_starter(b.start_layout));
  ASSERT_EQ(b.start_notices.size(), 1u);
  EXPECT_TRUE(b.start_notices[0].starts_with("Your saved layout could not be read (JSON error at byte "))
      << b.start_notices[0];
  EXPECT_TRUE(b.start_notices[0].ends_with("); showing the starter layout.")) << b.start_notices[0];
  EXPECT_EQ(read_all(dir / "layout.json.bad"), broken);
  EXPECT_EQ(read_all(dir / "layout.json"), broken) << "the boot itself writes nothing over it";
}

TEST_F(Boot, StartLayoutChoices) {
  const std::string saved = layout_text({{"kraken", "XBTUSD"}, {"binance", "BTCUSDT"}});
  write(dir / "layout.json", saved);
  BootState b = boot();
  EXPECT_EQ(b.start_layout, *shell::layout_read_file((dir / "layout.json").string()))
      << "a layout with one open venue opens as saved";
  EXPECT_TRUE(b.start_notices.empty());

  // --layout naming a missing file: starter layout, layout.json not consulted.
  StartOptions o;
  o.layout_file = (dir / "missing.json").string();
  b = boot(o);
  EXPECT_TRUE(is_starter(b.start_layout));
  ASSERT_EQ(b.start_notices.size(), 1u);
  EXPECT_TRUE(b.start_notices[0].starts_with("Could not open " + *o.layout_file + ": ")) << b.start_notices[0];
  EXPECT_TRUE(b.start_notices[0].ends_with(". Showing the starter layout.")) << b.start_notices[0];

  // The setting asks for the starter layout.
  write(dir / "settings.json", R"({"version": 1, "look": 2, "values": {"general.start_layout": "starter"}})");
  b = boot();
  EXPECT_TRUE(is_starter(b.start_layout));
  EXPECT_TRUE(b.start_notices.empty());
}

TEST_F(Boot, ClosedVenuesOnlyShowTheStarterLayoutAndKeepTheOldOne) {
  const std::string saved = layout_text({{"kraken", "XBTUSD"}, {"schwab", "SPY"}});
  write(dir / "layout.json", saved);
  for (int start = 0; start < 2; ++start) {
    BootState b = boot();
    EXPECT_TRUE(is_starter(b.start_layout));
    ASSERT_EQ(b.start_notices.size(), 1u);
    EXPECT_TRUE(b.start_notices[0].starts_with("Your saved layout showed exchanges that are not available"));
    if (start == 0) EXPECT_EQ(read_all(dir / "layout.before-venue-gate.json"), saved);
    write(dir / "layout.before-venue-gate.json", "first copy");  // a second start copies nothing
  }
  EXPECT_EQ(read_all(dir / "layout.before-venue-gate.json"), "first copy");
  // Without instruments a layout opens as saved.
  write(dir / "layout.json", layout_text({}));
  EXPECT_FALSE(is_starter(boot().start_layout));
}

TEST_F(Boot, TheBootThreadPreparesThePracticeEngine) {
  std::optional<DataConnection> c = practice_boot_connection();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->live) << c->status.value_or("");
  EXPECT_EQ(c->live->labels, std::vector<std::string>{"practice data"});
  EXPECT_EQ(c->generation, 1u);
  EXPECT_FALSE(c->live_mode);
  EXPECT_EQ(c->live->instruments.size(), 10u);
  EXPECT_EQ(c->recording_folder, (dir / "recordings").string()) << "trades are kept by default";
}

// With "Keep trades of the symbols I watch" off, the engines record nothing.
TEST_F(Boot, TheBootThreadRecordsOnlyWhileTradesAreKept) {
  for (const bool keep : {true, false}) {
    write(dir / "settings.json",
          std::string(R"({"version": 1, "values": {"data.keep_trades": )") + (keep ? "true" : "false") + "}}");
    std::optional<DataConnection> c = practice_boot_connection();
    ASSERT_TRUE(c) << keep;
    EXPECT_EQ(c->recording_folder.has_value(), keep);
  }
}

// The boot starts the symbol catalogue, whose thread reads the recent picks saved beside
// settings.json: they are there before the search is ever opened (the venues' lists are
// asked of a loopback port nothing listens on).
TEST_F(Boot, TheRecentPicksOfTheDataFolderAreLoadedAtBoot) {
  write(dir / "symbol_recents.txt", "kraken:XBTUSD\nbinance:SOLUSDT\n");
  set_catalog_venue_list_bases_for_tests(venue_list_bases_at("127.0.0.1:9"));
  BootHooks h;
  h.start_boot_thread = false;
  h.secrets = &secrets;
  (void)app_boot(StartOptions{}, dir.string(), h);
  std::vector<std::string> recents;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (recents = recent_symbols_list()).size() < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  EXPECT_EQ(recents, (std::vector<std::string>{"kraken:XBTUSD", "binance:SOLUSDT"}));
}

TEST_F(Boot, ABootThreadThatFailsAnswersWithNothing) {
  BootHooks h;
  h.symbol_catalog = false;
  h.panic_boot_thread = true;
  BootState b = app_boot(StartOptions{}, dir.string(), h);
  bool failed = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !failed && std::chrono::steady_clock::now() < until;) {
    EXPECT_FALSE(boot_thread_poll(b.boot_thread, failed));
    std::this_thread::yield();
  }
  EXPECT_TRUE(failed);
}

TEST(PracticePrices, StartPrices) {
  struct Case {
    std::string symbol;
    int64_t price;
  } cases[] = {{"btcusd", 6'500'000},
               {"ETHUSDT", 250'000},
               {"SOL-PERP", 15'000},
               {"BNBUSDT", 60'000},
               {"XRPUSDT", 100},
               {"DOGEUSDT", 100},
               {"ADAUSD", 100},
               {"DOG", 10'000},
               {"AB", 10'000},
               // Kraken's names of the same coins.
               {"XBTUSD", 6'500'000},
               {"xbt/usd", 6'500'000},
               {"XXBTZUSD", 6'500'000},
               {"XETHZUSD", 250'000},
               {"XDGUSD", 100},
               {"XXDGZUSD", 100},
               {"XXRPZUSD", 100},
               {"XTZUSD", 10'000}};
  for (const auto& c : cases) EXPECT_EQ(practice_start_price(c.symbol), c.price) << c.symbol;
}

// The symbol index reads its files beside settings.json, by that path as text: a data
// folder whose name is not valid UTF-8 starts no index.
TEST(BootSymbolIndex, StartsOnlyForAFolderNamedInUtf8) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/home/a/.local/share/Ostrevo", "/home/a/.local/share/Ostrevo"},
      {"/home/\xc3\xa9l\xc3\xa8ve/Ostrevo", "/home/\xc3\xa9l\xc3\xa8ve/Ostrevo"},
      {"/home/\xff/Ostrevo", std::nullopt},
      {"/home/\xc3/Ostrevo", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [folder, want] : cases) EXPECT_EQ(symbol_index_folder(folder), want) << folder;
}

}  // namespace
}  // namespace qx::app
