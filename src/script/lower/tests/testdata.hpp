#pragma once
// The lowering's script corpus: one script a file under testdata/<set>/, read
// in file name order. A name ending in "_debug" is compiled with debug
// information. The strategy runtime's corpus runs read the same files.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qx::script::testdata {

struct CorpusScript {
  std::string name;  // the file name
  std::string source;
  bool debug = false;
};

inline std::filesystem::path corpus_dir(const std::filesystem::path& root, const char* set) {
  return root / "src/script/lower/tests/testdata" / set;
}

// The scripts of one set ("corpus" or "flow") below the source tree `root`; none when the folder is missing.
inline std::vector<CorpusScript> read_corpus(const std::filesystem::path& root, const char* set) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = corpus_dir(root, set);
  if (std::filesystem::is_directory(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".vantle") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<CorpusScript> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string stem = f.stem().string();
    out.push_back({f.filename().string(),
                   std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                   stem.size() >= 6 && stem.compare(stem.size() - 6, 6, "_debug") == 0});
  }
  return out;
}

// The sets below the source tree the test runs from (QX_SOURCE_DIR, set by ctest).
inline std::vector<CorpusScript> read_corpus(const char* set) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  return read_corpus(root ? root : ".", set);
}

}  // namespace qx::script::testdata
