#include "sync/merge.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace qx::sync {
namespace {

std::string pretty(std::string_view json) {
  return core::json_to_string_pretty(*core::json_parse(json));
}

TEST(SyncMergeJson, MergesTheThreeMergeableKindsAndDeclinesTheRest) {
  using K = SyncItemKind;
  const struct {
    const char* id;
    K kind;
    const char* base;
    const char* other;
    const char* merged;  // nullptr: declines
  } cases[] = {
      {"watchlists/w.json", K::Watchlist, R"({"name":"w","symbols":["a","b"]})", R"({"name":"w","symbols":["b","a"]})",
       R"({"name":"w","symbols":["a","b"]})"},
      {"watchlists/w.json", K::Watchlist, R"({"symbols":["a",{"v":1}]})", R"({"symbols":[{"v":1},"c","c"]})",
       R"({"symbols":["a",{"v":1},"c"]})"},
      {"watchlists/w.json", K::Watchlist, R"({"symbols":["a"],"title":"new"})", R"({"symbols":["a"],"title":"old"})",
       R"({"symbols":["a"],"title":"new"})"},
      {"watchlists/w.json", K::Watchlist, R"({"symbols":{}})", R"({"symbols":[]})", nullptr},
      {"watchlists/w.json", K::Watchlist, R"({})", R"({"symbols":[]})", nullptr},
      {"watchlists/w.json", K::Watchlist, R"(["a"])", R"({"symbols":[]})", nullptr},
      {"watchlists/w.json", K::Watchlist, R"({"symbols":[]}{})", R"({"symbols":[]})", nullptr},
      // Same drawing under another id is listed once; ids clash, 0, negative and 2.5 get max + 1.
      {"drawings/d.json", K::Drawings, R"({"items":[{"id":1,"k":"a"},{"id":2,"k":"b"}],"next_id":10})",
       R"({"items":[{"id":7,"k":"a"},{"id":2,"k":"c"},{"id":0,"k":"d"},{"id":-3,"k":"e"},{"id":2.5,"k":"f"},{"id":9,"k":"g"},{"id":4,"k":"c"},"x"],"next_id":25})",
       R"({"items":[{"id":1,"k":"a"},{"id":2,"k":"b"},{"id":3,"k":"c"},{"id":4,"k":"d"},{"id":5,"k":"e"},{"id":6,"k":"f"},{"id":9,"k":"g"},"x"],"next_id":25})"},
      {"drawings/d.json", K::Drawings, R"({"items":[{"id":30}],"next_id":10})", R"({"items":[],"next_id":25})",
       R"({"items":[{"id":30}],"next_id":31})"},
      {"drawings/d.json", K::Drawings, R"({"items":[]})", R"({"items":[]})", R"({"items":[],"next_id":1})"},
      // Base ids all below zero: counting starts from the largest of them, not from 0.
      {"drawings/d.json", K::Drawings, R"({"items":[{"id":-5,"k":"a"},{"id":-9,"k":"b"}]})", R"({"items":[{"k":"c"}]})",
       R"({"items":[{"id":-5,"k":"a"},{"id":-9,"k":"b"},{"k":"c","id":-4}],"next_id":1})"},
      {"drawings/d.json", K::Drawings, R"({"items":[]})", R"({"item":[]})", nullptr},
      {"drawings/_templates.json", K::Drawings, R"({"named":{"a":1,"b":2}})",
       R"({"named":{"b":2,"c":3},"defaults":{"x":1}})", R"({"named":{"a":1,"b":2,"c":3},"defaults":{"x":1}})"},
      {"drawings/_templates.json", K::Drawings, R"({"named":{"a":1}})", R"({"named":{"a":5}})", R"({"named":{"a":1}})"},
      {"drawings/_templates.json", K::Drawings, R"([])", R"({})", nullptr},
      {"layouts/a.json", K::Layout, R"({})", R"({})", nullptr},
      {"settings.json", K::Settings, R"({})", R"({})", nullptr},
      {"scripts/a.vantle", K::Script, R"({})", R"({})", nullptr},
  };
  for (const auto& c : cases) {
    auto m = sync_merge_json(c.id, c.kind, c.base, c.other);
    ASSERT_EQ(m.has_value(), c.merged != nullptr) << c.base;
    if (!m) continue;
    EXPECT_EQ(*m, pretty(c.merged)) << c.base;
  }
}

TEST(SyncMergeJson, IdentityIgnoresIdsButNotMemberOrder) {
  EXPECT_EQ(drawing_identity_text(*core::json_parse(R"({"id":3,"a":1,"id":4,"b":2})")), R"({"a":1,"b":2})");
  EXPECT_NE(drawing_identity_text(*core::json_parse(R"({"a":1,"b":2})")),
            drawing_identity_text(*core::json_parse(R"({"b":2,"a":1})")));
}

}  // namespace
}  // namespace qx::sync
