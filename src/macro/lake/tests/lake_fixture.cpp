/*
 * Builds observation rows in memory and writes them, with the batch log they refer to, as a small
 * source below a given root. Rows made by row or simple go to write_data, and write_batches logs
 * the ids they carry. A load refuses a data file whose batch id is not logged, so both must be
 * written before a source is loaded.
 */
#include "macro/lake/tests/lake_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "macro/lake/write.hpp"

namespace qx::macro::test {

SharedOrigin origin(const std::string& source, const std::string& url, const std::string& checksum) {
  return std::make_shared<const ObservationOrigin>(ObservationOrigin{source, url, checksum});
}

// Each call makes its own key text, so two rows with equal keys do not share a pointer until a
// load makes them. Nothing is checked here, which lets tests build invalid rows too.
MacroObservation row(const std::string& key, int64_t start, int64_t end, int64_t published, int64_t ingested,
                     int64_t vintage, double value, const SharedOrigin& o, uint8_t publication, uint8_t status,
                     uint32_t quality, int64_t batch) {
  MacroObservation r;
  r.series_key = std::make_shared<const std::string>(key);
  r.period_start = start;
  r.period_end = end;
  r.published_at = published;
  r.ingested_at = ingested;
  r.vintage_at = vintage;
  r.value = value;
  r.origin = o;
  r.publication = publication;
  r.status = status;
  r.quality = quality;
  r.batch_id = batch;
  return r;
}

MacroObservation simple(const std::string& key, int64_t start, double value, const SharedOrigin& o, int64_t batch) {
  return row(key, start, start + 10, start + 10, start + 10, start + 10, value, o, 0, 0, 0, batch);
}

// Folders that already exist are no error, so the writers below can call this each time.
void make_dirs(const std::string& path) {
  std::filesystem::create_directories(path);
}

// Replaces an existing file; the parent folder must already exist.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void write_batches(const std::string& root, const std::string& source, const std::string& name,
                   const std::vector<std::tuple<int64_t, std::string, std::string>>& batches) {
  const std::string dir = root + "/v2/" + source + "/batches";
  make_dirs(dir);
  // The filler columns get one value per batch as well, since all columns of a file need the same
  // number of rows.
  std::vector<int64_t> ids, zeros;
  std::vector<std::string> kind, url, sum, empty;
  for (const auto& [id, u, c] : batches) {
    ids.push_back(id);
    zeros.push_back(0);
    kind.push_back("test");
    url.push_back(u);
    sum.push_back(c);
    empty.push_back("");
  }
  // The order is that of the schema: id, six texts, five integers, one text, 13 columns in all.
  const std::vector<ColumnValues> cols = {ids,   kind,  url,   sum,   empty, empty, empty,
                                          zeros, zeros, zeros, zeros, zeros, empty};
  auto w = lake_write_columns(dir + "/" + name + ".partial", dir + "/" + name, kBatchV2Message, cols);
  // A failed assertion leaves this helper alone; the calling test is marked failed but runs on.
  ASSERT_TRUE(w) << w.error();
}

void write_data(const std::string& root, const std::string& source, const std::string& name,
                const std::vector<MacroObservation>& rows) {
  const std::string dir = root + "/v2/" + source + "/data";
  make_dirs(dir);
  auto w = lake_write_macro_v2(dir + "/" + name, rows);
  ASSERT_TRUE(w) << w.error();
}

}  // namespace qx::macro::test
