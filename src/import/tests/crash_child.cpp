// Imports one CSV file (time in ms, price, size, with a header) as the given symbol;
// the crash test kills this process at random points.
#include <cstdio>
#include <string>

#include "import/importer.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  qx::import::CsvImportPlan plan;
  plan.time = 0;
  plan.price = 1;
  plan.size = 2;
  plan.has_header = true;
  plan.time_unit = qx::import::CsvTimeUnit::Milliseconds;
  plan.symbol = argv[3];
  plan.source = "crash.csv";
  qx::import::ImportProgress progress;
  auto r = qx::import::import_csv_file(argv[1], plan, argv[2], progress);
  if (!r) {
    std::fprintf(stderr, "%s\n", qx::import::import_error_text(r.error()).c_str());
    return 1;
  }
  return 0;
}
