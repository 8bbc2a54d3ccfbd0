#include "sync/item.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "py_helpers.hpp"

namespace qx::sync {
namespace {

using test::ScratchDir;

std::string shown(const std::expected<void, SyncError>& r) {
  return r ? "ok" : sync_error_display(r.error());
}

void write_text(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(SyncItemKind, AllowsOnlyTheSyncedFiles) {
  using K = SyncItemKind;
  const struct {
    std::string id;
    std::optional<K> kind;
  } cases[] = {
      {"settings.json", K::Settings},
      {"keymap.json", K::Keymap},
      {"Settings.json", std::nullopt},
      {"./settings.json", std::nullopt},
      {"settings.json/", std::nullopt},
      {"layouts/a.json", K::Layout},
      {"layouts/.json", std::nullopt},
      {"layouts/a.JSON", std::nullopt},
      {"layouts/ a.json", std::nullopt},
      {"layouts/con.json", std::nullopt},
      {"layouts/x/y.json", std::nullopt},
      {"layouts//a.json", std::nullopt},
      {"watchlists/w.json", K::Watchlist},
      {"drawings/BTC.json", K::Drawings},
      {"drawings/_templates.json", K::Drawings},
      {"drawings/_other.json", std::nullopt},
      {"scripts/a.vantle", K::Script},
      {"scripts/a.json", std::nullopt},
      {"scripts/.vantle", std::nullopt},
      {"templates/Orders/a.json", K::Template},
      {"templates/a.json", std::nullopt},
      {"templates/a/b/c.json", std::nullopt},
      {"other/a.json", std::nullopt},
      {"", std::nullopt},
      {"layouts/a:b.json", std::nullopt},
      {"layouts/a\\b.json", std::nullopt},
      {std::string("layouts/a\0.json", 15), std::nullopt},
      {"templates/" + std::string(95, 'k') + "/" + std::string(95, 'n') + ".json", K::Template},
      {std::string(301, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_item_kind(c.id), c.kind) << c.id;
}

TEST(ItemFileName, EncodesEveryIdToOneName) {
  EXPECT_EQ(encode_item_id("layouts/My Layout.json"), "layouts%2FMy%20Layout.json");
  EXPECT_EQ(encode_item_id("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(encode_item_id("Az09-._"), "Az09-._");
  EXPECT_EQ(item_file_path("/s/OstrevoSync", "layouts/a.json"), "/s/OstrevoSync/layouts%2Fa.json.qxitem");
  EXPECT_EQ(decode_item_file_name("layouts%2FMy%20Layout.json.qxitem"), "layouts/My Layout.json");
  for (const char* other : {"layouts%2fa.json.qxitem", "%6Cayouts%2Fa.json.qxitem", "layouts%2Fa.json", "notes.txt",
                            ".layouts%2Fa.json.qxitem.1.2.tmp", "layouts%2F.json.qxitem", "layouts%2F%FF.json.qxitem",
                            "layouts%2Fa.json.qxitem%"})
    EXPECT_FALSE(decode_item_file_name(other)) << other;
}

TEST(ItemHeader, RoundTripsAndRefusesDamagedMembers) {
  const SyncItemHeader h{"layouts/a.json", 3, std::string(64, 'a'), -5, "dev-0123abcd", 10};
  EXPECT_EQ(core::json_to_string(item_header_to_json(h)),
            R"({"id":"layouts/a.json","version":3,"hash":")" + std::string(64, 'a') +
                R"(","modified_ms":-5,"device":"dev-0123abcd","size":10})");
  EXPECT_EQ(item_header_from_json(item_header_to_json(h)), h);

  const std::string H = std::string(64, 'A');
  const struct {
    std::string json;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"id":"x","version":1,"hash":")" + H + R"(","modified_ms":1,"device":"d","size":0})", ""},
      {R"({"id":"x","version":1.0,"hash":")" + H + R"(","modified_ms":1e3,"device":"d","size":0,"more":1})", ""},
      {R"({"id":"x","version":1,"hash":"abc","modified_ms":1,"device":"d","size":0})", "item header: hash"},
      {R"([])", "item header: hash"},
      {R"({"id":"x","version":"1","hash":")" + H + R"(","modified_ms":1,"device":"d","size":0})",
       "item header: version"},
      {R"({"id":"x","version":1,"hash":")" + H + R"(","modified_ms":1,"device":"d"})", "item header: size"},
      {R"({"id":"x","version":0,"hash":")" + H + R"(","modified_ms":1,"device":"d","size":0})",
       "item header: version or size"},
      {R"({"id":"x","version":1,"hash":")" + H + R"(","modified_ms":1,"device":"d","size":-1})",
       "item header: version or size"},
      {R"({"id":1,"version":1,"hash":")" + H + R"(","modified_ms":1,"device":"d","size":0})", "item header: id"},
      {R"({"id":"x","version":1,"hash":")" + H + R"(","modified_ms":1.5,"device":"d","size":0})",
       "item header: modified_ms"},
      {R"({"id":"x","version":1,"hash":")" + H + R"(","modified_ms":1,"size":0})", "item header: device"},
  };
  for (const auto& c : cases) {
    auto r = item_header_from_json(*core::json_parse(c.json));
    EXPECT_EQ(r ? "" : r.error().text, c.error) << c.json;
    if (r) EXPECT_EQ(r->hash, std::string(64, 'a'));
  }
}

TEST(ItemFileHeader, ReadsOnlyTheFirstLineOfAnItemFile) {
  ScratchDir dir;
  const std::string hash = content_hash_hex("abc");
  EXPECT_EQ(hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const SyncItemHeader h{"layouts/a.json", 2, hash, 7, "dev-1", 3};
  const std::string line = item_header_line(h);
  const std::string path = dir.file("f");
  const std::string pad_to_4095 = line + std::string(4095 - line.size(), ' ');
  const struct {
    std::string bytes;
    std::string id;
    std::string result;  // "ok" or the display text
  } cases[] = {
      {line + "\nabc", "layouts/a.json", "ok"},
      {line + "  \t\r\nabc", "layouts/a.json", "ok"},
      {pad_to_4095 + "\n", "layouts/a.json", "ok"},
      {pad_to_4095 + " \n", "layouts/a.json", "damaged data: layouts/a.json: no header"},
      {"", "layouts/a.json", "damaged data: layouts/a.json: no header"},
      {"\xFF\xFE\n", "layouts/a.json", "damaged data: layouts/a.json: header is not text"},
      {line + "x\n", "layouts/a.json",
       "bad JSON: JSON error at byte " + std::to_string(line.size()) + ": trailing characters"},
      {core::json_to_string(item_header_to_json(h)) + "\n", "layouts/a.json",
       "damaged data: layouts/a.json: unknown file version"},
      {line.substr(0, line.size() - 2) + "2}\n", "layouts/a.json",
       "damaged data: layouts/a.json: unknown file version"},
      {line + "\n", "layouts/b.json", "damaged data: layouts/b.json: header names layouts/a.json"},
  };
  for (const auto& c : cases) {
    write_text(path, c.bytes);
    auto r = read_item_file_header(path, c.id);
    ASSERT_TRUE(!r || *r || c.result != "ok");
    EXPECT_EQ(r ? "ok" : sync_error_display(r.error()), c.result) << c.bytes.substr(0, 40);
    if (r && *r) EXPECT_EQ(**r, h);
  }
  auto missing = read_item_file_header(dir.file("none"), "layouts/a.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(CheckItemContent, RefusesInTheFixedOrder) {
  using K = SyncItemKind;
  const std::string big(kItemContentLimit, ' ');
  const struct {
    K kind;
    std::string content;
    std::string result;
  } cases[] = {
      {K::Watchlist, big, "held back: x is not a JSON file (JSON error at byte 4194304: unexpected end of input)"},
      {K::Watchlist, big + " ", "x is too large to sync"},
      {K::Watchlist, std::string("{\"a\":\"\0\"}", 9), "held back: x is not text"},
      {K::Script, "\xC0\x80", "held back: x is not text"},
      {K::Script, "-----BEGIN RSA\n...\nPRIVATE KEY-----", "held back: x contains a private key"},
      {K::Script, "-----BEGIN CERTIFICATE", "ok"},
      {K::Script, "", "ok"},
      {K::Settings, "", "held back: x is not a JSON file (JSON error at byte 0: unexpected end of input)"},
      {K::Layout, "{} x", "held back: x is not a JSON file (JSON error at byte 3: trailing characters)"},
      {K::Layout, R"({"Password":1})", "held back: x has a member named like a credential (Password)"},
      {K::Layout, R"({"list":[1,{"API_KEY":2}]})",
       "held back: x has a member named like a credential (list.1.API_KEY)"},
      {K::Layout, R"({"tokens":[]})", "held back: x has a member named like a credential (tokens)"},
      {K::Layout, R"({"key":"-----BEGIN PRIVATE KEY-----","note":"c2VjcmV0IHZhbHVl"})", "ok"},
      {K::Layout, R"({"a":{"secret":1},"password":2})", "held back: x has a member named like a credential (a.secret)"},
  };
  for (const auto& c : cases) {
    const std::string got = shown(check_item_content("x", c.kind, c.content));
    // The JSON reader's own message is not ours to fix; compare the part we build.
    if (c.result.find("JSON error") != std::string::npos)
      EXPECT_EQ(got.substr(0, got.find("JSON error")), c.result.substr(0, c.result.find("JSON error")));
    else
      EXPECT_EQ(got, c.result) << c.content.substr(0, 40);
  }
}

TEST(LocalItemSet, ListsTheSyncedFilesInOrder) {
  ScratchDir dir;
  const std::string d = dir.path.string() + "/";
  for (const char* f : {"layouts/B.json", "layouts/a.json", "layouts/notes.txt", "layouts/A.JSON", "layouts/con.json",
                        "layouts/ lead.json", "templates/Orders/a.json", "templates/Orders/more/b.json",
                        "templates/c.json", "drawings/_templates.json", "drawings/_draft.json", "drawings/x.json",
                        "watchlists/w.json", "scripts/a.vantle", "scripts/a.txt"})
    write_text(d + f, "{}");
  write_text(d + "layouts/" + std::string(101, 'n') + ".json", "{}");
  std::filesystem::create_directories(d + "layouts/x.json");
  std::filesystem::create_symlink(d + "layouts/a.json", d + "layouts/link.json");
  std::filesystem::create_directory_symlink(d + "templates/Orders", d + "templates/Linked");
  EXPECT_EQ(local_item_set(dir.path.string()),
            (std::vector<std::string>{"settings.json", "keymap.json", "layouts/B.json", "layouts/a.json",
                                      "templates/Orders/a.json", "drawings/_templates.json", "drawings/x.json",
                                      "watchlists/w.json", "scripts/a.vantle"}));
  ScratchDir empty;
  EXPECT_EQ(local_item_set(empty.path.string()), (std::vector<std::string>{"settings.json", "keymap.json"}));
}

}  // namespace
}  // namespace qx::sync
