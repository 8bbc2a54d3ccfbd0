// The server back end against a Python standard-library server on 127.0.0.1
// (tests/data/sync_server.py), started and stopped by each test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "net/http.hpp"
#include "py_helpers.hpp"
#include "py_server.hpp"
#include "sync/backend.hpp"
#include "sync/run.hpp"

namespace qx::sync {
namespace {

namespace fs = std::filesystem;
using test::PyServer;

std::string shown(const SyncError& e) {
  return sync_error_display(e);
}

TEST(ServerBackend, StoresFetchesAndListsWithAVersionCheck) {
  PyServer s;
  ASSERT_GT(s.port_, 0);
  auto b = make_server_backend(s.url(), std::nullopt, 20000);
  EXPECT_EQ(b->describe(), "server " + s.url());
  EXPECT_TRUE(b->list()->empty());
  EXPECT_FALSE(*b->get("layouts/My Layout.json"));
  EXPECT_EQ(core::json_get_path(s.last(), "path")->s, "/v1/item?id=layouts%2FMy%20Layout.json");
  EXPECT_FALSE(core::json_get_path(s.last(), "headers.Authorization"));

  auto p = b->put("layouts/My Layout.json", 0, R"({"a":1})", -5, "dev one");
  ASSERT_TRUE(p) << shown(p.error());
  EXPECT_EQ(p->kind, PutOutcome::Kind::Stored);
  EXPECT_EQ(p->header.version, 1u);
  EXPECT_EQ(core::json_get_path(s.last(), "path")->s,
            "/v1/item?id=layouts%2FMy%20Layout.json&expected=0&modified=-5&device=dev%20one");
  EXPECT_EQ(core::json_get_path(s.last(), "headers.Accept")->s, "application/json");
  auto c = b->put("layouts/My Layout.json", 0, R"({"a":2})", 1, "d");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, PutOutcome::Kind::Conflict);
  EXPECT_EQ(c->header, p->header);

  auto g = b->get("layouts/My Layout.json");
  ASSERT_TRUE(g && *g) << (g ? "" : shown(g.error()));
  EXPECT_EQ((*g)->content, R"({"a":1})");
  EXPECT_EQ((*g)->header, p->header);
  ASSERT_TRUE(b->put("watchlists/w.json", 0, R"({"symbols":[]})", 1, "d"));
  auto l = b->list();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->size(), 2u);

  s.mode("lower");
  EXPECT_TRUE(b->get("layouts/My Layout.json") && *b->get("layouts/My Layout.json"));
  s.mode("traversal");
  auto lt = b->list();
  ASSERT_TRUE(lt);
  EXPECT_EQ(lt->size(), 2u);
}

TEST(ServerBackend, EveryMisbehaviourBecomesAMessage) {
  PyServer s;
  ASSERT_GT(s.port_, 0);
  auto b = make_server_backend(s.url(), std::nullopt, 20000);
  ASSERT_TRUE(b->put("layouts/a.json", 0, "{}", 1, "d"));
  const std::string x160(160, 'x');
  const struct {
    const char* mode;
    const char* op;
    std::string text;
  } cases[] = {
      {"401", "put", "server problem: the server did not accept the account token (401)"},
      {"401", "list", "server problem: the server refused access (401)"},
      {"403", "put", "refused: layouts/a.json is not something sync may send"},
      {"403", "get", "server problem: the server refused access (403)"},
      {"413", "put", "refused: layouts/a.json is too large to sync"},
      {"422", "put", "held back: refused: layouts/a.json"},
      {"500", "put", "server problem: the server answered 500 to put: " + x160},
      {"wronghash", "get", "damaged data: layouts/a.json: the download does not match its hash"},
      {"nodevice", "get", "damaged data: layouts/a.json: the server sent no X-QX-Device"},
      {"twosigns", "get", "damaged data: layouts/a.json: bad X-QX-Modified"},
      {"version0", "get", "damaged data: layouts/a.json: bad X-QX-Version"},
      {"oversize", "get", "layouts/a.json is too large to sync"},
      {"endless", "get", "layouts/a.json is too large to sync"},
      {"longmissing", "get", "none"},
      {"longerror", "get", "server problem: the server answered 500 to get: " + x160},
      {"hugeerror", "get", "server problem: protocol error: response body too large"},
  };
  for (const auto& c : cases) {
    s.mode(c.mode);
    std::string got;
    if (std::string_view(c.op) == "put") {
      auto r = b->put("layouts/a.json", 1, "{}", 1, "d");
      got = r ? "ok" : shown(r.error());
    } else if (std::string_view(c.op) == "get") {
      auto r = b->get("layouts/a.json");
      got = !r ? shown(r.error()) : *r ? "ok" : "none";
    } else {
      auto r = b->list();
      got = r ? "ok" : shown(r.error());
    }
    EXPECT_EQ(got, c.text) << c.mode;
  }
  s.mode("slow");
  auto quick = make_server_backend(s.url(), std::nullopt, 500);
  auto t = quick->list();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, SyncErrorKind::Server);
}

TEST(ServerBackend, SendsTheTokenOnlyInTheAuthorizationHeader) {
  PyServer s;
  ASSERT_GT(s.port_, 0);
  s.mode("normal", "T0KEN");
  auto none = make_server_backend(s.url(), std::nullopt, 20000);
  EXPECT_EQ(shown(none->list().error()), "server problem: the server refused access (401)");
  auto b = make_server_backend(s.url(), std::string("T0KEN"), 20000);
  ASSERT_TRUE(b->list());
  EXPECT_EQ(core::json_get_path(s.last(), "headers.Authorization")->s, "Bearer T0KEN");

  // A whole run through the server: two items sent, no secret in what it stored.
  test::ScratchDir dir;
  std::ofstream(dir.file("settings.json")) << R"({"version":1,"values":{"alerts.api_key":"S3CRET"}})";
  fs::create_directories(dir.path / "layouts");
  std::ofstream(dir.file("layouts/a.json"))
      << R"({"version":1,"instruments":[],"root":{"type":"tabs","active":0,"panels":[{"id":1,"kind":"chart","link":null,"settings":{}}]},"floating":[],"links":[]})";
  auto r = sync_run(*b, dir.path.string(), 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(sync_report_text(*r), "2 sent");
  auto settings = b->get("settings.json");
  ASSERT_TRUE(settings && *settings);
  EXPECT_EQ((*settings)->content.find("S3CRET"), std::string::npos);
}

TEST(ServerAddress, OnlyHttpsOrThisComputer) {
  const struct {
    const char* url;
    const char* result;  // the address kept, or the error shown
  } cases[] = {
      {"  https://sync.example.com/base//  ", "https://sync.example.com/base"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      // A pasted address may carry no-break or ideographic spaces around it.
      {"\xC2\xA0https://sync.example.com/\xE3\x80\x80", "https://sync.example.com"},
      {"http://localhost/", "http://localhost"},
      {"http://[::1]:9/x", "http://[::1]:9/x"},
      {"   ", "sync is not set up: no server address entered"},
      {"https://a b", "bad server address: remove spaces, ? and # from the address"},
      {"https://a\xE3\x80\x80"
       "b",
       "bad server address: remove spaces, ? and # from the address"},
      {"https://a/?x", "bad server address: remove spaces, ? and # from the address"},
      {"https://a/#x", "bad server address: remove spaces, ? and # from the address"},
      {"HTTPS://a", "bad server address: the address must start with https://"},
      {"ftp://a", "bad server address: the address must start with https://"},
      {"https://", "bad server address: the address needs a host and must not contain a user name or password"},
      {"https://u:p@host", "bad server address: the address needs a host and must not contain a user name or password"},
      {"http://example.invalid", "bad server address: plain http:// is only allowed to this computer; use https://"},
      {"http://LOCALHOST", "bad server address: plain http:// is only allowed to this computer; use https://"},
      {"http://127.0.0.1.evil.com", "bad server address: plain http:// is only allowed to this computer; use https://"},
  };
  for (const auto& c : cases) {
    auto r = check_server_address(c.url);
    EXPECT_EQ(r ? *r : shown(r.error()), c.result) << c.url;
  }
}

TEST(SyncSettings, FolderIsTrimmedAndNeedNotExistYet) {
  test::ScratchDir dir;
  const std::string d = dir.path.string();
  const struct {
    std::string backend, folder;
    std::string result;
  } cases[] = {
      {"folder", "  " + d + "  ", "folder " + d},
      {"folder", "\xC2\xA0" + d + "\xE2\x80\x83", "folder " + d},
      {"folder", d + "//", "folder " + d},
      {"Server", d, "folder " + d},
      {"folder", d + "/not/yet", "folder " + d + "/not/yet"},
      {"folder", "   ", "sync is not set up: no sync folder chosen"},
      {"folder", "relative/dir", "sync is not set up: the sync folder must be given by its full path"},
      {"server", d, "sync is not set up: no server address entered"},
  };
  for (const auto& c : cases) {
    auto b = sync_backend_from_settings({c.backend, c.folder, "", std::nullopt});
    EXPECT_EQ(b ? (*b)->describe() : shown(b.error()), c.result) << c.folder;
  }
  // The folder that is not there yet is made by the first write, not by choosing it.
  EXPECT_FALSE(fs::exists(d + "/not"));
  auto b = sync_backend_from_settings({"folder", d + "/not/yet", "", std::nullopt});
  ASSERT_TRUE(b);
  ASSERT_TRUE((*b)->put("layouts/a.json", 0, "{}", 1, "dev"));
  EXPECT_TRUE(fs::is_directory(d + "/not/yet/OstrevoSync"));
}

}  // namespace
}  // namespace qx::sync
