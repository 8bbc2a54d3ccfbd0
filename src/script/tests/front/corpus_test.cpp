// One table-driven runner over the corpus: each corpus/NAME.vantle has beside it
// NAME.expected, the finished diagnostics (code, line:column, span, message and
// fix-its), empty for a clean script. Regenerate deliberately with
// QX_UPDATE_GOLDEN=1 and review the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "script/front.hpp"
#include "script/tests/front/front_test_util.hpp"

namespace qx::script {
namespace {

namespace fs = std::filesystem;

TEST(Corpus, EveryScriptGivesItsExpectedDiagnostics) {
  std::vector<fs::path> scripts = testing::corpus_scripts();
  ASSERT_GE(scripts.size(), 10u) << "corpus not found: QX_SOURCE_DIR is not set (run through ctest)";
  bool update = std::getenv("QX_UPDATE_GOLDEN") != nullptr;
  for (const fs::path& p : scripts) {
    std::string text = testing::read_file(p);
    std::string got = testing::dump_diags(front_check(text).diagnostics);
    fs::path want_path = p;
    want_path.replace_extension(".expected");
    if (update) {
      std::ofstream(want_path, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(want_path)) << want_path << " is missing";
    EXPECT_EQ(got, testing::read_file(want_path)) << p.filename();
  }
}

}  // namespace
}  // namespace qx::script
