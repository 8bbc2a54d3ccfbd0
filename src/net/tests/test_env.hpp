#pragma once
// Where the tests find the shared test data and the repository.
#include <cstdlib>
#include <filesystem>

namespace qx::net::test {

// QX_SHARED_DIR when set, else the shared folder beside the repository (QX_SOURCE_DIR/../shared).
inline std::filesystem::path shared_dir() {
  if (const char* s = std::getenv("QX_SHARED_DIR"); s && *s) return s;
  if (const char* r = std::getenv("QX_SOURCE_DIR"); r && *r) return std::filesystem::path(r) / ".." / "shared";
  return "../shared";
}

inline std::filesystem::path source_dir() {
  if (const char* r = std::getenv("QX_SOURCE_DIR"); r && *r) return r;
  return ".";
}

}  // namespace qx::net::test
