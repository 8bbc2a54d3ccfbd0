/*
 * Checks the first-line helpers on short texts, then load_strategy_file on real files in a
 * temporary folder. The helper queued builds the entry to load, and padded makes files of an exact
 * size around the limit. Besides the status, the main load test compares the count of opened files
 * before and after, which shows that some files are settled without being opened.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/runs/tests/test_util.hpp"
#include "app/strategies/strategy_file.hpp"

namespace qx::app {
namespace {

using test::TempDir;

// The search stops at the first line that is neither blank nor a comment, so a strategy line after
// an indicator gives nothing, and the closing quote must be on the same line. Text after that line
// does not matter, such as the unfinished call in the second case.
TEST(StrategyFile, NameFromFirstLine) {
  struct Case {
    const char* src;
    std::optional<std::string> name;
  } cases[] = {
      {"strategy \"Breakout\" with size = 1\n", "Breakout"},
      {"\n  \n// note\n# fade\n\t strategy   \"Breakout\"\nbroken(", "Breakout"},
      {"\r\n// x\r\nstrategy \"A b\"\r\n", "A b"},
      {"strategy\"Tight\"", "Tight"},
      {"strategy \"Open\n\"", std::nullopt},
      {"indicator \"X\"\nstrategy \"Y\"", std::nullopt},
      {"strategy Breakout", std::nullopt},
      {"strategy \"\"", ""},
      {"", std::nullopt},
      {"\u3000strategy \"Wide\"", "Wide"},
      {"# d\nstrategy\n\"\"Br\n", std::nullopt},  // the word alone on its line
      {"strategy \u00a0 ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(strategy_name_from_first_line(c.src), c.name) << c.src;
}

// The word must be followed by a space or a quote, which rules out strategyX. A lone # is skipped
// as a comment, while another single character, as in the x case, ends the search.
TEST(StrategyFile, LooksLikeStrategySource) {
  struct Case {
    const char* src;
    bool yes;
  } cases[] = {
      {"strategy \"S\"", true},     {"#\n// c\n\nstrategy\"S\"", true}, {"strategy", false}, {"strategyX \"S\"", false},
      {"x\nstrategy \"S\"", false}, {"indicator \"I\"", false},         {"", false},         {"strategy  ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_strategy_source(c.src), c.yes) << c.src;
}

StrategyEntry queued(const std::string& path) {
  StrategyEntry e;
  e.path = path;
  struct stat st {};
  // lstat gives a link's own size, not its target's. A missing file keeps size 0 and so passes the
  // size check, leaving the error to the open.
  if (::lstat(path.c_str(), &st) == 0) e.size = static_cast<uint64_t>(st.st_size);
  e.serial = 7;
  e.queued_ns = 5;
  return e;
}

std::string padded(std::string head, size_t size) {
  while (head.size() + 40 < size) head += "// " + std::string(36, 'p') + "\n";
  // The last line takes what the 40-byte lines leave, which must be at least 3 bytes for the
  // slashes and the LF. The 44-byte script padded to 1048576 leaves 12: two slashes, nine q and
  // the LF.
  head += "//";
  head.append(size - head.size() - 1, 'q');
  head += "\n";
  return head;
}

TEST(StrategyFile, Loading) {
  TempDir t("qx_strategy_files");
  const std::string good = "strategy \"W\" with size = 1\n#fade\nplot(high)\n";
  // Where the display name is the stem, the load ended before the header was looked at (over, B,
  // latin) or the header gave no name (unclosed, ind); max and named fail to compile and still
  // show the quoted one.
  struct Case {
    const char* name;
    std::string content;
    StrategyFileState state;
    std::string display;
    std::string refused;
  } cases[] = {
      // Read and compiled; the compiler has its own, smaller limit.
      {"max.vantle", padded(good, 1048576), StrategyFileState::Problems, "W", ""},
      {"good.vantle", good, StrategyFileState::Ready, "W", ""},
      {"over.vantle", padded(good, 1048577), StrategyFileState::Refused, "over",
       "this file is 1024 KiB; a strategy file is at most 1 MiB"},
      {"B.PY", std::string(2'000'000, 'x'), StrategyFileState::Python, "B", ""},
      {"latin.vantle", "strategy \"\xe9t\xe9\"\n", StrategyFileState::Refused, "latin",
       "this file is not UTF-8 text; save it as UTF-8 and copy it again"},
      {"named.vantle", "\n// c\n# d\nstrategy \"Breakout\" with size = 1\nplot(\n", StrategyFileState::Problems,
       "Breakout", ""},
      {"unclosed.vantle", "strategy \"Breakout with size = 1\n", StrategyFileState::Problems, "unclosed", ""},
      {"ind.vantle", "indicator \"Close\"\nplot(close)\n", StrategyFileState::NotAStrategy, "ind", ""},
  };
  for (const Case& c : cases) {
    test::write_file(t.dir / c.name, c.content);
    const uint64_t opened = strategy_files_opened();
    const StrategyEntry e = load_strategy_file(queued(t.path(c.name)));
    EXPECT_EQ(e.status.state, c.state) << c.name;
    EXPECT_EQ(e.display_name, c.display) << c.name;
    EXPECT_EQ(e.status.refused, c.refused) << c.name;
    EXPECT_EQ(e.serial, 7u);
    EXPECT_EQ(e.queued_ns, 5);
    EXPECT_GT(e.done_ns, 0);
    // Python files and files too large by the listing are never opened.
    const bool opened_expected = c.state != StrategyFileState::Python && c.refused.find("KiB") == std::string::npos;
    // A difference, since the count runs for the whole process. The latin file is refused too, but
    // only after being opened and read, so it counts 1.
    EXPECT_EQ(strategy_files_opened() - opened, opened_expected ? 1u : 0u) << c.name;
    if (c.state == StrategyFileState::Problems) {
      EXPECT_EQ(e.status.count, e.problems.size());
      EXPECT_FALSE(e.problems.empty());
      EXPECT_TRUE(e.source);
    }
    if (c.state == StrategyFileState::Ready) {
      EXPECT_TRUE(e.problems.empty());  // warnings and hints are not problems
      EXPECT_TRUE(e.module && e.module_bytes && e.manifest && e.source);
      EXPECT_NE(e.source_hash, 0u);
      EXPECT_EQ(e.status.count, 0u);
    }
  }
  EXPECT_EQ(load_strategy_file(queued(t.path("max.vantle"))).problems[0].text,
            "this script is 1024 KiB; the limit is 64 KiB. Split it into smaller scripts");
  // Grew past the limit between the listing and the read.
  test::write_file(t.dir / "grew.vantle", "strategy \"G\"\n");
  // The entry takes its size while the file is small, so the check of the listed size passes and
  // the cap inside the read has to catch it.
  StrategyEntry q = queued(t.path("grew.vantle"));
  test::write_file(t.dir / "grew.vantle", padded(good, 1048577 + 5));
  EXPECT_EQ(load_strategy_file(q).status.refused, "this file is over 1 MiB; a strategy file is at most 1 MiB");
  // A FIFO never blocks the reader.
  ASSERT_EQ(::mkfifo(t.path("f.vantle").c_str(), 0644), 0);
  EXPECT_EQ(load_strategy_file(queued(t.path("f.vantle"))).status.refused, "could not read it: not a regular file");
  // A link named like a strategy that leads to a folder is a read error of its own.
  std::filesystem::create_directory(t.dir / "folder");
  std::filesystem::create_directory_symlink(t.dir / "folder", t.dir / "d.vantle");
  EXPECT_EQ(load_strategy_file(queued(t.path("d.vantle"))).status.refused, "could not read it: Is a directory");
  EXPECT_EQ(load_strategy_file(queued(t.path("gone.vantle"))).status.refused,
            "could not read it: No such file or directory");
  // A name that is not UTF-8.
  test::write_file(t.dir / "\xff.vantle", good);
  // Only the shown name becomes "?"; the path keeps its raw bytes and still opens the file.
  const StrategyEntry odd = load_strategy_file(queued(t.path("\xff.vantle")));
  EXPECT_EQ(odd.file_name, "?");
  EXPECT_EQ(load_strategy_file(queued(t.path("\xff.vantle"))).status.state, StrategyFileState::Ready);
}

TEST(StrategyFile, InputCount) {
  TempDir t("qx_strategy_inputs");
  test::write_file(t.dir / "i.vantle",
                   "strategy \"I\" with size = 1\ninput fast = 3, \"Fast\"\ninput slow = 9, \"Slow\"\nplot(high)\n");
  const StrategyEntry e = load_strategy_file(queued(t.path("i.vantle")));
  ASSERT_EQ(e.status.state, StrategyFileState::Ready);
  // One for each input line, fast and slow.
  EXPECT_EQ(e.status.count, 2u);
  EXPECT_EQ(e.display_name, "I");
}

}  // namespace
}  // namespace qx::app
