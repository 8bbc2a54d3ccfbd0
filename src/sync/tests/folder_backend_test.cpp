#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "py_helpers.hpp"
#include "sync/backend.hpp"

namespace qx::sync {
namespace {

using test::ScratchDir;

std::string shown(const SyncError& e) {
  return sync_error_display(e);
}

TEST(FolderBackend, PutIsACompareAndSetOnTheVersion) {
  ScratchDir dir;
  const std::string folder = dir.file("OstrevoSync");
  auto b = make_folder_backend(folder);
  EXPECT_EQ(b->describe(), "folder " + dir.path.string());
  ASSERT_TRUE(b->list());
  EXPECT_TRUE(b->list()->empty());
  EXPECT_FALSE(*b->get("layouts/a.json"));

  auto miss = b->put("layouts/a.json", 5, "{}", 1, "dev-a");
  ASSERT_FALSE(miss);
  EXPECT_EQ(shown(miss.error()), "damaged data: layouts/a.json: version 5 expected");

  auto p1 = b->put("layouts/a.json", 0, R"({"v":1})", 100, "dev-a");
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->kind, PutOutcome::Kind::Stored);
  EXPECT_EQ(p1->header.version, 1u);
  auto again = b->put("layouts/a.json", 0, R"({"v":2})", 101, "dev-b");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, PutOutcome::Kind::Conflict);
  EXPECT_EQ(again->header, p1->header);
  auto p2 = b->put("layouts/a.json", 1, R"({"v":2})", 102, "dev-b");
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->header.version, 2u);

  auto got = b->get("layouts/a.json");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->content, R"({"v":2})");
  EXPECT_EQ((*got)->header, p2->header);
  auto listed = b->list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), p2->header);

  // Refusals leave the folder untouched.
  EXPECT_EQ(shown(b->put("layouts/x.txt", 0, "{}", 1, "d").error()), "layouts/x.txt is not something sync may send");
  EXPECT_EQ(shown(b->put("layouts/b.json", 0, std::string(kItemContentLimit + 1, ' '), 1, "d").error()),
            "layouts/b.json is too large to sync");
  EXPECT_EQ(shown(b->put("layouts/b.json", 0, R"({"apiKey":"S3CRET"})", 1, "d").error()),
            "held back: layouts/b.json has a member named like a credential (apiKey)");
  EXPECT_FALSE(std::filesystem::exists(folder + "/layouts%2Fb.json.qxitem"));
}

// Python (hashlib and json only) reads what we write and writes what we must read.
TEST(FolderBackend, ItemFilesAgreeWithAnIndependentReader) {
  ScratchDir dir;
  const std::string folder = dir.file("OstrevoSync");
  auto b = make_folder_backend(folder);
  const std::string content = "{\"name\":\"caf\xC3\xA9\",\"n\":[1,2,3]}";
  ASSERT_TRUE(b->put("watchlists/My List.json", 0, content, 1700000000000, "dev-0000abcd"));
  ASSERT_TRUE(b->put("layouts/a.json", 0, "{}", 5, "dev-0000abcd"));
  EXPECT_EQ(test::run_python(dir, R"PY(
import hashlib, json, os, sys
folder = os.path.join(sys.argv[1], "OstrevoSync")
raw = open(os.path.join(folder, "watchlists%2FMy%20List.json.qxitem"), "rb").read()
line, content = raw.split(b"\n", 1)
h = json.loads(line)
assert list(h) == ["id", "version", "hash", "modified_ms", "device", "size", "qxsync"], h
assert h["id"] == "watchlists/My List.json" and h["version"] == 1 and h["qxsync"] == 1
assert h["hash"] == hashlib.sha256(content).hexdigest() and h["size"] == len(content)
assert json.loads(content)["name"] == "caf\u00e9"
def item(name, hdr, body):
    open(os.path.join(folder, name), "wb").write(json.dumps(hdr).encode() + b"\n" + body)
body = b'{"symbols":["binance:BTCUSDT"]}'
good = {"id": "watchlists/py.json", "version": 4, "hash": hashlib.sha256(body).hexdigest().upper(),
        "modified_ms": 9, "device": "python", "size": len(body), "qxsync": 1}
item("watchlists%2Fpy.json.qxitem", good, body)
item("watchlists%2fpy2.json.qxitem", dict(good, id="watchlists/py2.json"), body)
item("watchlists%2Fother.json.qxitem", good, body)
item("watchlists%2Fcut.json.qxitem", dict(good, id="watchlists/cut.json"), body[:5])
noformat = dict(good, id="watchlists/nofmt.json"); del noformat["qxsync"]
item("watchlists%2Fnofmt.json.qxitem", noformat, body)
open(os.path.join(folder, "notes.txt"), "w").write("hello")
open(os.path.join(folder, ".layouts%2Fa.json.qxitem.1.1.tmp"), "w").write("half")
)PY"),
            0);
  auto listed = b->list();
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& h : *listed) ids.push_back(h.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"layouts/a.json", "watchlists/My List.json", "watchlists/cut.json",
                                           "watchlists/py.json"}));
  auto py = b->get("watchlists/py.json");
  ASSERT_TRUE(py && *py);
  EXPECT_EQ((*py)->header.version, 4u);
  EXPECT_EQ((*py)->content, R"({"symbols":["binance:BTCUSDT"]})");
  // A file still being copied in, or named for another id, is damaged until it is whole.
  const std::string still = "the stored copy does not match its header (still being copied?)";
  EXPECT_EQ(shown(b->get("watchlists/cut.json").error()), "damaged data: watchlists/cut.json: " + still);
  EXPECT_EQ(shown(b->get("watchlists/other.json").error()), "damaged data: watchlists/other.json: " + still);
  // Get accepts a header without the format number; list does not.
  EXPECT_TRUE(b->get("watchlists/nofmt.json"));
}

TEST(FolderBackend, GetReadsNoMoreThanAnItemCanHold) {
  ScratchDir dir;
  auto b = make_folder_backend(dir.path.string());
  ASSERT_TRUE(b->put("scripts/a.vantle", 0, "x", 1, "d"));
  {
    std::ofstream f(item_file_path(dir.path.string(), "scripts/a.vantle"), std::ios::app | std::ios::binary);
    f << std::string(kItemContentLimit + 10000, 'y');
  }
  auto r = b->get("scripts/a.vantle");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncErrorKind::Damaged);
}

}  // namespace
}  // namespace qx::sync
