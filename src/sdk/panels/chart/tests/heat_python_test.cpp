// An independent check in Python: the records a writer published are saved as
// raw bytes, our replay and walls are saved as text, and a script written from
// the record format alone rebuilds every column's full grid from the front
// (gaps of up to 301 columns repeat the column before), finds the runs at or
// above a threshold, and compares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "sdk/panels/chart/heat_history.hpp"
#include "sdk/panels/chart/heat_replay.hpp"
#include "sdk/panels/chart/heat_walls.hpp"

namespace qx::sdk {
namespace {

// The test writes the same records to the ring and to a file, so the C++ path (ingest, replay,
// walls) and this script start from equal input. The script takes three file paths, the threshold
// and the first wall column, in that order. It expands each group into two 64-row grids, one per
// side, checks the replayed rows against them, then derives the walls and compares the two lists
// in order. A difference makes it exit with 1, and that status is what the test checks.
constexpr const char* kScript = R"PY(
import math, struct, sys
records = open(sys.argv[1], 'rb').read()
replay = [l.split() for l in open(sys.argv[2])]
walls = [tuple(l.split()) for l in open(sys.argv[3])]
ROWS, THR, START = 64, int(sys.argv[4]), int(sys.argv[5])

def code(lots):
    if lots < 1: return 0
    q = math.floor(2048 * math.log2(1 + lots) + 0.5)
    return min(max(q, 0), 65535)

# Parse groups: header, best range, n changes.
cols = []
i = 0
recs = [struct.unpack_from('<BBHiqqq', records, k) for k in range(0, len(records), 32)]
while i < len(recs):
    tag, flags, _, n, serial, start, base = recs[i]
    assert tag & 3 == 0
    ch = recs[i + 2:i + 2 + n]
    cols.append((serial, flags & 1, [(r[3], (r[0] >> 4) & 1, code(r[4]), code(r[5])) for r in ch]))
    i += 2 + n

# Full grid after every column, from the front.
grid = {0: [0] * ROWS, 1: [0] * ROWS}
full = {}
prev = None
for idx, key, ch in cols:
    if prev is not None and 1 < idx - prev[0] <= 301:
        for s in range(prev[0] + 1, idx):
            full[s] = prev[1]
    if key:
        grid = {0: [0] * ROWS, 1: [0] * ROWS}
    for row, side, mx, last in ch:
        grid[side][row + ROWS // 2] = last
    snap = (tuple(grid[0]), tuple(grid[1]))
    full[idx] = snap
    prev = (idx, snap)

bad = 0
for step, side, *vals in replay:
    want = full.get(int(step))
    got = tuple(int(v) for v in vals)
    if want is None or want[int(side)] != got:
        bad += 1
        if bad < 5: print('replay differs at', step, side)
seen = set(int(l[0]) for l in replay)
for s in full:
    if s >= int(replay[0][0]) and s <= int(replay[-1][0]) and s not in seen:
        bad += 1
        if bad < 5: print('step not visited', s)

# Runs at or above the threshold over the visited steps; a skip of more than one step closes them.
steps = sorted(s for s in full if s >= START)
open_at = {}
peak = {}
out = []
b = None
for a in steps:
    g = full[a]
    for r in range(ROWS):
        for side in (0, 1):
            k = (r, side)
            m = g[side][r]
            if b is not None and a - b > 1 and k in open_at:
                out.append((open_at.pop(k), b, r - ROWS // 2, side))
            if m < THR:
                if k in open_at:
                    out.append((open_at.pop(k), b, r - ROWS // 2, side))
            elif k not in open_at:
                open_at[k] = a
    b = a
want_walls = [tuple(str(v) for v in w) for w in out]
if want_walls != walls:
    bad += 1
    print('walls differ:', len(want_walls), 'expected,', len(walls), 'built')
sys.exit(1 if bad else 0)
)PY";

// A random walk of 64 rows written as the engine frames columns, with gaps.
TEST(HeatPython, ReplayAndWallsAgainstAPythonRebuild) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  std::mt19937_64 rng(77);
  // A column takes at most 2 + 128 records, so 400 columns need at most 52,000 and the whole walk
  // fits before the first ingest.
  auto w = spsc::broadcast<book::HeatRecord>(1 << 16);
  std::vector<book::HeatRecord> all;
  std::vector<int64_t> cur[2] = {std::vector<int64_t>(64), std::vector<int64_t>(64)};
  int64_t idx = 100;
  for (int k = 0; k < 400; ++k) {
    if (k == 150) idx += 301;  // a gap that is filled
    if (k == 250) idx += 302;  // and one that is not
    const bool key = k % 40 == 0;
    std::vector<book::HeatRecord> ch;
    for (int s = 0; s < 2; ++s)
      for (int r = 0; r < 64; ++r) {
        const bool change = rng() % 8 == 0;
        if (change) cur[s][size_t(r)] = rng() % 3 == 0 ? 0 : int64_t(rng() % 4000);
        // A full column lists every non-zero size, changed or not, because the script starts it
        // from an empty grid. Other columns list just the changed rows, zeros included, or a
        // removed size would stay in the grid.
        if (!(key ? cur[s][size_t(r)] != 0 : change)) continue;
        book::HeatRecord c;
        // The low two bits tell a header (0), a change (1) and the best range (2) apart; bit 4 is
        // the side, so side 1 gives tag 17.
        c.tag = uint8_t(1 | (s ? 16 : 0));
        // Row -32 is stored as 0xFFFFFFE0; the script unpacks it as signed and adds 32 to reach
        // index 0.
        c.word = uint32_t(r - 32);
        c.a = c.b = cur[s][size_t(r)];
        ch.push_back(c);
      }
    book::HeatRecord h;
    h.flags = key ? book::kHeatFull : 0;
    // The script steps 2 + this count to find the next header, so a wrong count would misread
    // everything after it.
    h.word = uint32_t(ch.size());
    h.a = idx;
    h.b = idx * 100'000'000;
    book::HeatRecord b;
    b.tag = 2;
    b.a = b.b = INT64_MIN;
    b.c = int64_t(uint64_t(uint32_t(INT32_MIN)) | uint64_t(uint32_t(INT32_MIN)) << 32);
    all.push_back(h);
    all.push_back(b);
    all.insert(all.end(), ch.begin(), ch.end());
    for (size_t i = all.size() - ch.size() - 2; i < all.size(); ++i) w.stage(all[i]);
    w.publish();
    ++idx;
  }
  std::unique_ptr<HeatHistory> h;
  std::shared_ptr<HeatRing> ring = w.shared();
  HeatViewGeometry g{1, 64, 100'000'000};
  for (int f = 0; f < 4; ++f) heat_history_ingest(h, ring, {1, 0, &g, 50});
  // The script looks for unvisited steps just between the first and last replayed ones, so a
  // column missing at the end has to be caught here.
  ASSERT_EQ(h->levels[0].columns.size(), 400u);

  const auto dir = std::filesystem::temp_directory_path() / ("qx_heat_py_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // script runs.
  std::ofstream(dir / "records.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size() * sizeof(book::HeatRecord)));
  {
    std::ofstream out(dir / "replay.txt");
    struct Ctx {
      std::ofstream* out;
    } ctx{&out};
    // The lambda captures nothing and gets the stream through the context pointer.
    heat_replay(h->levels[0], h->arrays, 100, idx, &ctx, [](void* p, int64_t step, const HeatRowArrays& a) {
      for (int s = 0; s < 2; ++s) {
        *static_cast<Ctx*>(p)->out << step << ' ' << s;
        for (uint16_t v : a.last[s]) *static_cast<Ctx*>(p)->out << ' ' << v;
        *static_cast<Ctx*>(p)->out << '\n';
      }
    });
  }
  // In the script's code(), 159 lots give 14995 and 160 give 15014, so a wall needs 160 lots.
  const uint16_t thr = 15000;
  // Column 130 lies between the full columns 100 and 140, so the build needs the sizes from before
  // its window.
  const int64_t start = 130;
  WallTracker t;
  const WallRequest q{0, start, idx, -32, 31, thr};
  while (!walls_update(*h, t, q, 1, 0)) {
  }
  {
    std::ofstream out(dir / "walls.txt");
    // Order matters: by closing step, then row, then side 0 before 1.
    for (const auto& s : t.segments) out << s.first << ' ' << s.last << ' ' << s.row << ' ' << int(s.side) << '\n';
  }
  std::ofstream(dir / "check.py") << kScript;
  const std::string cmd = "/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + (dir / "records.bin").string() +
                          "' '" + (dir / "replay.txt").string() + "' '" + (dir / "walls.txt").string() + "' " +
                          std::to_string(thr) + " " + std::to_string(start);
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::sdk
