// The recent and favourite option contracts: the file's reading rules, the merge behind
// contracts added before the file was read, the whole file kept (the 12 cut only on adding), saves held back until the
// file was read and two quick saves that leave the second list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/options/contracts.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string occ(int strike, bool put = false) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "SPY   250117%c%08d", put ? 'P' : 'C', strike * 1000);
  return buf;
}

void wait_loaded(OptionContractState& st) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !st.loaded && std::chrono::steady_clock::now() < until;) {
    contracts_merge(st);
    if (!st.loaded) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(st.loaded);
}

TEST(OptionContracts, ReadingRules) {
  struct Case {
    const char* text;
    std::optional<ContractLists> want;
  };
  const Case cases[] = {
      {R"({"recent":["A","B"],"favourites":["Z","A","Z"]})", ContractLists{{"A", "B"}, {"A", "Z"}}},
      {R"( {"favourites":["F"],"recent":"A","x":1} )", ContractLists{{}, {"F"}}},
      {R"({"recent":["A",5,null,"B"],"recent":["C"]})", ContractLists{{"A", "B"}, {}}},
      {R"({"recent":[]}})", std::nullopt},
      {" \n", std::nullopt},
      {R"(["A"])", ContractLists{}},
      {"\"A\"", ContractLists{}},
      {"{\"recent\":[\"\xff\"]}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(contracts_parse(c.text), c.want) << c.text;
  EXPECT_EQ(contracts_text({{"B", "A"}, {"A", "Z"}}), R"({"recent":["B","A"],"favourites":["A","Z"]})");
  EXPECT_EQ(contract_title(occ(450)), "SPY Jan 17 '25 450 C");
  EXPECT_EQ(contract_title("SPY   250117P00452500"), "SPY Jan 17 '25 452.5 P");
  EXPECT_EQ(contract_title("AAPL"), "AAPL");
  const std::pair<std::string, std::string> contracts[] = {
      {"  " + occ(450) + " ", occ(450)},
      {"  " + occ(450) + " : my note", occ(450)},
      {occ(450) + "\t:a:b", occ(450)},
      {":" + occ(450), ""},
      // Unicode white space too: a no-break space and an ideographic space around it.
      {"\xC2\xA0" + occ(450) + "\xE3\x80\x80 : note", occ(450)},
      {"\x0B" + occ(450) + "\x0C", occ(450)},
  };
  for (const auto& [text, want] : contracts) EXPECT_EQ(option_contract_of(text), want) << text;
}

TEST(OptionContracts, RememberMergeAndSave) {
  const fs::path dir = fs::temp_directory_path() / ("qx_contracts_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = contracts_path(dir.string());
  std::ofstream(file) << contracts_text({{occ(400), occ(410)}, {occ(400)}});

  OptionContractState st;
  contracts_load_start(st, dir.string());
  // A contract opened before the file was read stays first; its save waits for the file.
  EXPECT_TRUE(contract_remember(st, occ(450)));
  EXPECT_FALSE(contract_remember(st, occ(450))) << "already listed: not moved, not saved";
  EXPECT_FALSE(contract_remember(st, "not an option"));
  EXPECT_FALSE(contract_remember(st, ""));
  wait_loaded(st);
  EXPECT_EQ(st.lists.recent, (std::vector<std::string>{occ(450), occ(400), occ(410)}));
  ASSERT_TRUE(shell::file_writer_drain(5000));
  EXPECT_EQ(contracts_parse(read_all(file))->recent, st.lists.recent) << "no entry of the file was dropped";

  // Two quick saves: the file holds the second list.
  favourite_toggle(st, occ(450));
  favourite_toggle(st, occ(400));
  ASSERT_TRUE(shell::file_writer_drain(5000));
  EXPECT_EQ(contracts_parse(read_all(file))->favourites, (std::set<std::string>{occ(450)}));

  for (int k = 0; k < 12; ++k) contract_remember(st, occ(500 + k));
  ASSERT_EQ(st.lists.recent.size(), kRecentContractsMax);
  EXPECT_EQ(st.lists.recent.front(), occ(511));
  EXPECT_EQ(std::count(st.lists.recent.begin(), st.lists.recent.end(), occ(450)), 0)
      << "the 13th pushes the oldest out";
  ASSERT_TRUE(shell::file_writer_drain(5000));
  EXPECT_EQ(contracts_parse(read_all(file))->recent, st.lists.recent);
  fs::remove_all(dir);
}

TEST(OptionContracts, MergedListReadsTheWholeFile) {
  const fs::path dir = fs::temp_directory_path() / ("qx_contracts_merge_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = contracts_path(dir.string());
  ContractLists saved;
  for (int k = 0; k < 10; ++k) saved.recent.push_back(occ(400 + k));
  std::ofstream(file) << contracts_text(saved);

  OptionContractState st;
  contracts_load_start(st, dir.string());
  // Five contracts opened while the file is still being read come first and all ten of the
  // file follow them: reading never cuts the list.
  for (int k = 0; k < 5; ++k) contract_remember(st, occ(500 + k));
  wait_loaded(st);
  std::vector<std::string> want;
  for (int k = 4; k >= 0; --k) want.push_back(occ(500 + k));
  for (int k = 0; k < 10; ++k) want.push_back(occ(400 + k));
  EXPECT_EQ(st.lists.recent, want);
  ASSERT_TRUE(shell::file_writer_drain(5000));
  EXPECT_EQ(contracts_parse(read_all(file))->recent, want);

  // The next contract added cuts the list to 12: the new one first, then the eleven newest.
  EXPECT_TRUE(contract_remember(st, occ(600)));
  want.insert(want.begin(), occ(600));
  want.resize(kRecentContractsMax);
  EXPECT_EQ(st.lists.recent, want);

  // A file that holds 13 recent contracts is read whole.
  std::vector<std::string> thirteen;
  for (int k = 1; k <= 13; ++k) thirteen.push_back(occ(k));
  ASSERT_TRUE(shell::file_writer_drain(5000));
  std::ofstream(file, std::ios::trunc) << contracts_text({thirteen, {}});
  OptionContractState again;
  contracts_load_start(again, dir.string());
  wait_loaded(again);
  EXPECT_EQ(again.lists.recent, thirteen);
  fs::remove_all(dir);
}

TEST(OptionContracts, ALoaderThatCannotStartNeverReplacesTheFile) {
  const fs::path dir = fs::temp_directory_path() / ("qx_contracts_refused_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = contracts_path(dir.string());
  ContractLists saved;
  for (int k = 0; k < 10; ++k) saved.recent.push_back(occ(400 + k));
  saved.favourites.insert(occ(400));
  const std::string text = contracts_text(saved);
  std::ofstream(file) << text;

  // The first frame knows the path, but the loader thread is refused.
  OptionContractState st;
  st.loader_started = true;
  st.path = file;
  contracts_loader_refused(st);
  // Contracts opened and a favourite toggled afterwards stay in memory; the file, never
  // read, keeps its ten contracts.
  EXPECT_TRUE(contract_remember(st, occ(500)));
  favourite_toggle(st, occ(501));
  contracts_merge(st);
  EXPECT_EQ(st.lists.recent, std::vector<std::string>{occ(500)});
  EXPECT_EQ(st.lists.favourites, std::set<std::string>{occ(501)});
  ASSERT_TRUE(shell::file_writer_drain(5000));
  EXPECT_EQ(read_all(file), text);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qx::app
