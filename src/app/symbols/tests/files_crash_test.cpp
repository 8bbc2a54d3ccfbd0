// A save killed at any moment leaves the old or the new saved symbol list, never a
// cut one. A child process saves two lists in turn and is killed with SIGKILL while
// a save is under way. Its own binary: fork needs a process without threads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/symbols/builtin.hpp"
#include "app/symbols/files.hpp"

namespace qx::app {
namespace {

std::vector<SymbolRow> rows_of(char tag, size_t n) {
  std::vector<SymbolRow> rows;
  for (size_t i = 0; i < n; ++i)
    rows.push_back(
        {std::string(1, tag) + std::to_string(i), std::string(40, tag), kVenueBinance, 0, SymbolClass::CryptoPair});
  return rows;
}

TEST(SymbolIndexFileCrash, KilledSavesLeaveTheOldOrTheNewFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx_symcrash_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto a = rows_of('a', 4000), b = rows_of('b', 2500);
  const std::string text_a = symbol_index_file_text(a, 1), text_b = symbol_index_file_text(b, 2);
  save_symbol_index_file(dir.string(), a, 1);

  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      for (unsigned n = 0;; ++n) {
        if (n % 2)
          save_symbol_index_file(dir.string(), a, 1);
        else
          save_symbol_index_file(dir.string(), b, 2);
        const char done = 1;
        if (::write(pipefd[1], &done, 1) != 1) ::_exit(1);
      }
    }
    ::close(pipefd[1]);
    // Once a save has finished, watch the folder and kill the child the moment a
    // write is seen under way (a second file beside the list, or the list at a size
    // that neither complete text has).
    char c;
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool caught = false;
    while (!caught && std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const auto size = std::filesystem::file_size(e.path(), ec);
        if (e.path().filename() != "symbol_index.json" || (!ec && size != text_a.size() && size != text_b.size()))
          caught = true;
      }
    }
    EXPECT_TRUE(caught) << round;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipefd[0]);
    std::ifstream in(dir / "symbol_index.json", std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
    EXPECT_TRUE(load_symbol_index_file(now, 10)) << round;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::app
