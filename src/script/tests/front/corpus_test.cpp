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

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(Corpus, EveryScriptGivesItsExpectedDiagnostics) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is not set (run through ctest)";
  fs::path dir = fs::path(root) / "src/script/tests/front/corpus";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<fs::path> scripts;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".vantle") scripts.push_back(e.path());
  std::sort(scripts.begin(), scripts.end());
  ASSERT_GE(scripts.size(), 10u);
  bool update = std::getenv("QX_UPDATE_GOLDEN") != nullptr;
  for (const fs::path& p : scripts) {
    std::string text = read_all(p);
    std::string got = testing::dump_diags(front_check(text).diagnostics);
    fs::path want_path = p;
    want_path.replace_extension(".expected");
    if (update) {
      std::ofstream(want_path, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(want_path)) << want_path << " is missing";
    EXPECT_EQ(got, read_all(want_path)) << p.filename();
  }
}

}  // namespace
}  // namespace qx::script
