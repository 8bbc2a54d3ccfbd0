// accounts.json: the reading rules as a table, the writer's form, a damaged file kept
// aside before the next save, and the "qx-accounts-load" worker's answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/accounts/accounts_file.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AccountsFile, ReadingRules) {
  struct Case {
    const char* text;
    size_t entries;
    bool damaged;
  };
  const Case cases[] = {
      {R"({"accounts":[{"id":"a","venue":""}]})", 0, false},
      {R"({"accounts":[{"id":"a","venue":"kraken"}]})", 1, false},
      {R"({"accounts":[{"id":5,"id":"a","venue":"kraken"}]})", 0, false},
      {R"({"accounts":[1,"x",{"id":"a","venue":"kraken"}]})", 1, false},
      {R"({"accounts":[{"id":"a","venue":"kraken"},]})", 0, true},
      {R"({"accounts":[]} {"accounts":[]})", 0, true},
      {R"({"accounts":[]})", 0, false},
      {" \n\t", 0, false},
      {R"({"version":1,"accounts":[{"id":"a","ven)", 0, true},
      {"[1,2]", 0, true},
  };
  for (const Case& c : cases) {
    const AccountsRead r = accounts_parse(c.text);
    EXPECT_EQ(r.entries.size(), c.entries) << c.text;
    EXPECT_EQ(r.damaged, c.damaged) << c.text;
  }
  const AccountsRead r =
      accounts_parse(R"({"accounts":[{"id":"a","venue":"kraken","added":1700000000.0,"last_ok":"yesterday"},)"
                     R"({"id":"b","venue":"binance","added":1.5,"label":7}]})");
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0], (AccountEntry{"a", "kraken", "", "", 1700000000, 0}));
  EXPECT_EQ(r.entries[1].added, 0);
  EXPECT_EQ(r.entries[1].label, "");
}

TEST(AccountsFile, ADamagedFileIsKeptBesideTheNewList) {
  const fs::path dir = fs::temp_directory_path() / ("qx_accounts_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::vector<AccountEntry> list = {{"k1", "kraken", "Main", "x7Q2", 1700000000, 1700000100},
                                          {"b1", "binance", "", "", 1700000200, 0}};
  AccountsSave s = save_accounts(dir.string(), list);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.kept_damaged);
  EXPECT_EQ(load_accounts(dir.string()).entries, list);
  EXPECT_TRUE(read_all(dir / "accounts.json").starts_with("{\n  \"version\": 1,\n  \"accounts\": [\n"));

  // A crash cut the file: reading gives nothing, and saving keeps the cut file aside.
  const std::string whole = read_all(dir / "accounts.json");
  std::ofstream(dir / "accounts.json", std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  const AccountsRead cut = load_accounts(dir.string());
  EXPECT_TRUE(cut.entries.empty());
  EXPECT_TRUE(cut.damaged);
  s = save_accounts(dir.string(), {list[1]});
  EXPECT_TRUE(s.kept_damaged);
  EXPECT_EQ(read_all(dir / "accounts.json.bad"), whole.substr(0, whole.size() / 2));
  EXPECT_EQ(load_accounts(dir.string()).entries, std::vector<AccountEntry>{list[1]});
  // A readable file is simply replaced, and a temporary file left by a save cut short goes with it.
  std::ofstream(dir / "accounts.json.tmp", std::ios::binary) << "{\"version\":1,\"acc";
  s = save_accounts(dir.string(), list);
  EXPECT_FALSE(s.kept_damaged);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(fs::exists(dir / "accounts.json.tmp"));
  EXPECT_EQ(load_accounts(dir.string()).entries, list);

  // A write that cannot be made says why, and the old list stays.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "accounts.json.tmp" / "inside");
  s = save_accounts(blocked.string(), list);
  ASSERT_TRUE(s.error);
  // The failing step's own I/O error, in the system's words: only the temporary name is
  // blocked, so the write went through it.
  EXPECT_NE(s.error->find("Is a directory (os error 21)"), std::string::npos) << *s.error;
  EXPECT_FALSE(fs::exists(blocked / "accounts.json"));

  auto rx = accounts_load_start(dir.string());
  ASSERT_TRUE(rx);
  std::optional<AccountsRead> got;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       rx->try_recv(got) == import::RecvStatus::Empty && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->entries, list);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qx::app
