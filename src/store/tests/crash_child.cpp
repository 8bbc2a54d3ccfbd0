// Records a seeded, deterministic event stream into one day folder until it is killed.
// Usage: store_crash_child DAY_FOLDER SEED TOTAL COMMIT_EVERY
// Continues the stream where the day on disk ends, commits every COMMIT_EVERY events
// and reports each committed count on stdout ("S" before opening the day); seals the
// day once the whole stream is recorded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/seal.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"

using namespace qx::store;

namespace {
void report(const std::string& s) {
  std::string line = s + "\n";
  (void)!::write(1, line.data(), line.size());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Path folder = argv[1];
  uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  uint64_t total = std::strtoull(argv[3], nullptr, 10);
  uint64_t every = std::strtoull(argv[4], nullptr, 10);
  auto stream = test::make_stream(seed, total, 1'710'028'800'000'000'000);
  report("S");
  auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
  if (!w) {
    std::fprintf(stderr, "%s\n", store_error_text(w.error()).c_str());
    return 3;
  }
  uint64_t start = (*w)->event_rows;
  report("C " + std::to_string(start));
  for (uint64_t i = start; i < total; ++i) {
    if (!day_writer_append(**w, stream[i])) return 4;
    if ((i + 1) % every == 0) {
      if (!day_writer_commit(**w)) return 5;
      report("C " + std::to_string(i + 1));
    }
  }
  if (!day_writer_commit(**w)) return 5;
  report("C " + std::to_string(total));
  auto st = seal_day(std::move(*w));
  if (!st) return 6;
  report("D");
  return 0;
}
