// The imported recordings list over 5,000 imported days (10 instruments of 500 days,
// written with the store's day writer on tmpfs where there is one): the time of one
// listing against the bare cost of opening, mapping and closing every file of the same
// day folders. "bound imported_list_5000_days" is that bare cost over ours (1 would be
// no dearer than opening the files).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/connection/recording_list.hpp"
#include "store/hist.hpp"
#include "store/writer.hpp"

using namespace qx;
namespace fs = std::filesystem;

namespace {

// The two counts multiply to the 5,000 days that main expects the listing to return.
constexpr int kInstruments = 10;
constexpr int kDays = 500;
constexpr int64_t kNsPerDay = 86'400'000'000'000;

// Writes three events for each day of each instrument and collects the folders in day_folders for
// the bare measurement. Stops at the first failure and leaves what was written so far; the caller
// removes the root.
bool write_store(const fs::path& root, std::vector<fs::path>& day_folders) {
  for (int s = 0; s < kInstruments; ++s) {
    core::Instrument inst;
    inst.id = 1;
    inst.venue = core::VenueCode::Imported;
    inst.symbol = *core::symbol_from_text("SYM" + std::to_string(s));
    inst.price_exp = 2;
    for (int d = 0; d < kDays; ++d) {
      // Day 14,610 after 1970-01-01 is 40 years of 365 days plus 10 leap days. The days run on
      // without gaps, weekends included, to 15,109, which is 2011-05-15.
      const int64_t day = 14'610 + d;  // from 2010-01-01
      const fs::path folder =
          store::store_day_folder(root, uint8_t(inst.venue), inst.symbol.view(), store::days_to_day_number(day));
      fs::create_directories(folder);
      auto w = store::day_writer_create(folder, inst, store::BookMode::L2);
      if (!w) return false;
      for (int k = 0; k < 3; ++k) {
        core::MarketEvent e;
        // 34,200 seconds after midnight is 09:30, and adding k nanoseconds keeps the three stamps
        // of a day in rising order.
        e.ts_exch = e.ts_recv = day * kNsPerDay + 34'200'000'000'000 + k;
        e.price = 10'000 + k;
        e.qty = 1;
        e.id = e.seq = uint64_t(k + 1);
        e.meta = core::market_event_meta(1, k == 2 ? core::MarketEventKind::Trade : core::MarketEventKind::BookLevel,
                                         k == 2 ? core::kAggressorBuy : core::kSideBid, 0, 33);
        if (!store::day_writer_append(**w, e)) return false;
      }
      // Each day is closed before the next one is created, so only one writer is open at a time.
      store::day_writer_close(std::move(*w));
      day_folders.push_back(folder);
    }
  }
  return true;
}

// Opens, maps and closes every file of the day folders: what any listing must at least do.
size_t open_and_map(const std::vector<fs::path>& folders) {
  size_t mapped = 0;
  for (const fs::path& folder : folders) {
    DIR* d = ::opendir(folder.c_str());
    // A folder or file that cannot be opened is skipped without an error; it only lowers the
    // count.
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      // mmap refuses a length of zero, so empty files are left out along with anything that is not
      // a regular file.
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
          // Reading the first byte makes the kernel bring in the page, so the mapping is really
          // used. The sum counts files whose first byte is not 0xFF, and that is the file count
          // main prints.
          mapped += static_cast<const unsigned char*>(p)[0] != 0xFF;
          ::munmap(p, size_t(st.st_size));
        }
      }
      ::close(fd);
    }
    ::closedir(d);
  }
  return mapped;
}

// Times f runs times and returns the middle value: with 7 runs, index 3 of the sorted times, so
// one slow cold run does not move the result much. runs must be at least 1, or the index falls
// outside the empty vector.
template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path root = base / ("qx-recordings-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  std::vector<fs::path> folders;
  if (!write_store(root, folders)) {
    std::fprintf(stderr, "the days could not be written\n");
    fs::remove_all(root);
    return 1;
  }
  size_t days = 0;
  const double ours = median_ms(7, [&] {
    // Reset in each run, so the total is that of the last listing and not the sum of seven.
    days = 0;
    for (const app::RecordingEntry& e : app::list_recording_days(root.string())) days += e.days.size();
  });
  size_t files = 0;
  const double bare = median_ms(7, [&] { files = open_and_map(folders); });
  // Removed before the count is checked, so the error return below leaves no files behind either.
  fs::remove_all(root);
  if (days != size_t(kInstruments) * kDays) {
    std::fprintf(stderr, "listed %zu days of %d\n", days, kInstruments * kDays);
    return 1;
  }
  std::printf("imported list of %zu days: median %.1f ms; opening and mapping their %zu files: %.1f ms\n", days, ours,
              files, bare);
  // Bare time over ours: 40 ms bare against 50 ms for the listing prints 0.80.
  std::printf("bound imported_list_5000_days: %.2f\n", bare / ours);
  return 0;
}
