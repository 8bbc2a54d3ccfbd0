#include "sync/share.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "py_helpers.hpp"
#include "shell/layout.hpp"
#include "shell/layout_json.hpp"
#include "shell/templates.hpp"
#include "sync/secret_filter.hpp"
#include "sync/zlib.hpp"

namespace qx::sync {
namespace {

using core::JsonValue;

JsonValue parse(std::string_view s) {
  auto v = core::json_parse(s);
  EXPECT_TRUE(v.has_value()) << s;
  return v ? *v : JsonValue{};
}

std::string link_of_json(std::string_view json) {
  const auto z = share_deflate(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  return "qx://share/" + base64url_encode(std::string_view(reinterpret_cast<const char*>(z.data()), z.size()));
}

std::string refusal(const SyncResult<SharePayload>& r) {
  return r ? "(accepted)" : sync_error_display(r.error());
}
std::string refusal(const SyncResult<void>& r) {
  return r ? "(accepted)" : sync_error_display(r.error());
}
std::string refusal(const SyncResult<std::string>& r) {
  return r ? "(accepted)" : sync_error_display(r.error());
}

SharePayload template_share(std::string name, std::string_view settings) {
  return {name, shell::template_to_json("chart", name, parse(settings)), ShareKind::Template};
}

SharePayload vantle_share(std::string source) {
  JsonValue data = JsonValue::object();
  data.obj.emplace_back("source", core::json_string_value(source));
  return {"script", data, ShareKind::Vantle};
}

shell::DockLayout one_chart_layout() {
  shell::DockLayout l;
  shell::DockPanel chart;
  chart.kind = "chart";
  chart.id = 1;
  l.root = shell::DockNode::tabs({chart}, 0);
  return l;
}

// Every test sees the same home folder, so texts that name it are paths on any machine.
class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HOME", "/home/tester", 1); }
};

std::vector<SharePayload> sample_payloads() {
  return {
      template_share("Scalper", R"({"depth":20,"colors":["#ff0000","#00ff00"],"note":"ünïcode ✓"})"),
      {"Main", shell::layout_to_json(one_chart_layout()), ShareKind::Layout},
      {"BTC lines", parse(R"({"items":[{"tool":"hline","a":{"t":1700000000000,"p":42000.5}}],"next_id":2})"),
       ShareKind::Drawings},
      vantle_share("fn main() {\n\treturn 1; // \"quoted\" \\ back\n}\r\n"),
  };
}

TEST_F(ShareTest, RoundTripsAndPythonReadsOurLinks) {
  test::ScratchDir dir;
  const auto payloads = sample_payloads();
  for (size_t k = 0; k < payloads.size(); ++k) {
    auto link = share_encode(payloads[k]);
    ASSERT_TRUE(link.has_value()) << k << ": " << sync_error_display(link.error());
    ASSERT_TRUE(link->starts_with("qx://share/"));
    EXPECT_EQ(link->find('='), std::string::npos);
    auto back = share_decode_link(*link);
    ASSERT_TRUE(back.has_value()) << k << ": " << refusal(back);
    EXPECT_EQ(back->name, payloads[k].name);
    EXPECT_EQ(back->kind, payloads[k].kind);
    EXPECT_TRUE(back->data == payloads[k].data) << k;
    std::ofstream(dir.file("link" + std::to_string(k))) << *link;
    std::ofstream(dir.file("data" + std::to_string(k))) << core::json_to_string(payloads[k].data);
  }
  EXPECT_EQ(test::run_python(dir,
                             "import sys, os, zlib, base64, json\n"
                             "d = sys.argv[1]\n"
                             "kinds = ['template', 'layout', 'drawings', 'vantle']\n"
                             "for k in range(4):\n"
                             "    link = open(os.path.join(d, 'link%d' % k)).read()\n"
                             "    assert link.startswith('qx://share/')\n"
                             "    b = link[len('qx://share/'):]\n"
                             "    assert len(b) % 4 != 1 and '=' not in b\n"
                             "    text = zlib.decompress(base64.urlsafe_b64decode(b + '=' * (-len(b) % 4)))\n"
                             "    v = json.loads(text)\n"
                             "    assert list(v.keys()) == ['qx_share', 'kind', 'name', 'data', 'app'], v.keys()\n"
                             "    assert v['qx_share'] == 1 and v['app'] == 'Ostrevo' and v['kind'] == kinds[k]\n"
                             "    assert v['data'] == json.loads(open(os.path.join(d, 'data%d' % k)).read())\n"
                             "    compact = json.dumps(v, separators=(',', ':'), ensure_ascii=False).encode()\n"
                             "    assert text == compact, (text, compact)\n"),
            0);
}

TEST_F(ShareTest, DecodesLinksMadeByPython) {
  test::ScratchDir dir;
  // Names of three lengths in a row give base64 texts ending in groups of 4, 2 and 3 characters.
  ASSERT_EQ(test::run_python(dir,
                             "import sys, os, zlib, base64, json\n"
                             "d = sys.argv[1]\n"
                             "for k in range(6):\n"
                             "    name = 'n' * (k + 1)\n"
                             "    doc = {'qx_share': 1, 'kind': 'vantle', 'name': name,\n"
                             "           'data': {'source': 'x = %d' % k}, 'app': 'Ostrevo'}\n"
                             "    z = zlib.compress(json.dumps(doc).encode(), k + 4)\n"
                             "    link = 'qx://share/' + base64.urlsafe_b64encode(z).rstrip(b'=').decode()\n"
                             "    open(os.path.join(d, 'link%d' % k), 'w').write(link)\n"
                             "    raw = bytes(range(k * 7 % 11))\n"
                             "    open(os.path.join(d, 'raw%d' % k), 'wb').write(raw)\n"
                             "    open(os.path.join(d, 'b64%d' % k), 'w').write(\n"
                             "        base64.urlsafe_b64encode(raw).rstrip(b'=').decode())\n"),
            0);
  std::set<size_t> residues;
  for (int k = 0; k < 6; ++k) {
    const auto link = test::read_bytes(dir.file("link" + std::to_string(k)));
    const std::string text(link.begin(), link.end());
    residues.insert((text.size() - 11) % 4);
    auto p = share_decode_link(text);
    ASSERT_TRUE(p.has_value()) << text << ": " << refusal(p);
    EXPECT_EQ(p->name, std::string(size_t(k + 1), 'n'));
    EXPECT_EQ(p->kind, ShareKind::Vantle);
    EXPECT_EQ(core::json_object_get(p->data, "source")->s, "x = " + std::to_string(k));
    // With "=" appended, the same link is refused.
    EXPECT_EQ(refusal(share_decode_link(text + "=")), "the link is damaged (bad characters)");

    const auto raw = test::read_bytes(dir.file("raw" + std::to_string(k)));
    const auto b64 = test::read_bytes(dir.file("b64" + std::to_string(k)));
    const std::string raw_text(raw.begin(), raw.end()), b64_text(b64.begin(), b64.end());
    EXPECT_EQ(base64url_encode(raw_text), b64_text);
    EXPECT_EQ(base64url_decode(b64_text), raw_text);
  }
  EXPECT_EQ(residues.size(), 3u);
}

TEST_F(ShareTest, DecodeRefusesInOrder) {
  const std::string good = *share_encode(vantle_share("x"));
  const std::string body = good.substr(11);
  auto zlib_bytes = *base64url_decode(body);
  std::string bad_sum = zlib_bytes;
  bad_sum.back() = char(bad_sum.back() ^ 1);
  const std::string too_long = "qx://share/" + std::string(kShareLinkLimit - 10, 'A');

  struct Case {
    std::string link;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"", "that is not a share link (it should start with qx://share/)"},
      {"qx://share", "that is not a share link (it should start with qx://share/)"},
      {"QX://share/" + body, "that is not a share link (it should start with qx://share/)"},
      {too_long, "refused: the link is too long"},
      {"qx://template/" + std::string(kShareLinkLimit, 'A'), "refused: the link is too long"},
      {"qx://share/" + body + "=", "the link is damaged (bad characters)"},
      {"qx://share/" + body.substr(0, 4) + " " + body.substr(4), "the link is damaged (bad characters)"},
      {"qx://share/A", "the link is damaged (bad characters)"},
      {"qx://share/AB", "the link is damaged (bad characters)"},   // leftover bits not zero
      {"qx://share/AAB", "the link is damaged (bad characters)"},  // leftover bits not zero
      {"qx://share/" + base64url_encode("abcdef"),
       "the link is damaged or unsafe (not a compressed share (bad header))"},
      {"qx://share/" + base64url_encode(bad_sum), "the link is damaged or unsafe (checksum mismatch)"},
      {link_of_json("\xff\xfe"), "the link is damaged (not text)"},
      {link_of_json(R"({"qx_share":1,"kind":"vantle","x\"y\n":1})"), "refused: unexpected member \"x\\\"y\\n\""},
      {link_of_json(R"([1,2])"), "the link does not hold a share"},
      {link_of_json(R"({"kind":"vantle"})"), "the link does not hold a share"},
      {link_of_json(R"({"qx_share":"1"})"), "the link does not hold a share"},
      {link_of_json(R"({"qx_share":1.5})"), "the link does not hold a share"},
      {link_of_json(R"({"qx_share":2,"kind":"nope"})"),
       "this link was made by a different version (format 2); update the app"},
      {link_of_json(R"({"qx_share":1.0,"kind":"Vantle","name":"a","data":{}})"), "refused: unknown kind of share"},
      {link_of_json(R"({"qx_share":1,"name":"a","data":{}})"), "refused: unknown kind of share"},
      {link_of_json(R"({"qx_share":1,"kind":"vantle","name":3,"data":{}})"), "refused: the share has no name"},
      {link_of_json(R"({"qx_share":1,"kind":"vantle","name":"a"})"), "refused: the share has no content"},
      {link_of_json(R"({"qx_share":1,"kind":"vantle","name":"a/b","data":{"source":""}})"),
       "refused: \"a/b\" cannot be used as a name (no slashes, colons or other file-name characters)"},
      {link_of_json(R"({"qx_share":1,"kind":"vantle","name":"a","data":{"source":"x"},"app":"Other"})"), "(accepted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(share_decode_link(c.link)), c.refusal) << c.link.substr(0, 80);

  auto json_error = share_decode_link(link_of_json("{\"qx_share\":1,"));
  EXPECT_TRUE(refusal(json_error).starts_with("the link is damaged (JSON error at byte ")) << refusal(json_error);

  // Unicode white space around the link is trimmed.
  EXPECT_TRUE(share_decode_link("\xe3\x80\x80\xc2\xa0 \n" + good + "\t\xe2\x80\xa8\r\n").has_value());
}

TEST_F(ShareTest, TemplateLinks) {
  auto link = shell::template_to_link("chart", "Wide", parse(R"({"depth":5})"));
  ASSERT_TRUE(link.has_value());
  auto p = share_decode_link("  " + *link + "\n");
  ASSERT_TRUE(p.has_value()) << refusal(p);
  EXPECT_EQ(p->kind, ShareKind::Template);
  EXPECT_EQ(p->name, "Wide");
  EXPECT_EQ(share_title(*p), "panel template \"Wide\"");
  EXPECT_TRUE(refusal(share_decode_link("qx://template/%%%")).starts_with("the template link is not valid ("));
  auto with_path = shell::template_to_link("chart", "Wide", parse(R"({"file":"/etc/passwd"})"));
  EXPECT_EQ(refusal(share_decode_link(*with_path)),
            "refused: the template contains a file path, and shares may not carry paths");
}

TEST_F(ShareTest, ContentChecks) {
  const std::string long_text(kShareStringLimit + 1, 'x');
  struct Case {
    SharePayload p;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {template_share("T", R"({"a":[{"apiKey":"x"}]})"),
       "refused: the template has a member named like a credential (apiKey)"},
      {template_share("T", R"({"a":")" + long_text + R"("})"), "refused: the template has a very long text"},
      {template_share("T", R"({"a":")" + std::string(kShareStringLimit, 'x') + R"("})"), "(accepted)"},
      {{"T", shell::template_to_json("chart", "U", parse("{}")), ShareKind::Template},
       "refused: the template name does not match"},
      {{"L", parse(R"({"x":"~/notes"})"), ShareKind::Layout},
       "refused: the layout contains a file path, and shares may not carry paths"},
      {{"_templates", parse(R"({"items":[]})"), ShareKind::Drawings}, "refused: bad drawing set name"},
      {{"D", parse(R"({"items":[{"tool":"hline","secret_note":1}]})"), ShareKind::Drawings},
       "refused: the drawings has a member named like a credential (secret_note)"},
      {{"D", parse(R"("C:\\x")"), ShareKind::Drawings},
       "refused: the drawings contains a file path, and shares may not carry paths"},
      {{"script", parse(R"({"text":"x"})"), ShareKind::Vantle}, "refused: a Vantle share needs a \"source\" text"},
      {{"script", parse(R"("x")"), ShareKind::Vantle}, "refused: a Vantle share needs a \"source\" text"},
      {{"script", parse(R"({"source":1})"), ShareKind::Vantle}, "refused: a Vantle share needs a \"source\" text"},
      {{"script", parse(R"({"source":"x","more":1})"), ShareKind::Vantle},
       "refused: unexpected members in a Vantle share"},
      {vantle_share(std::string(kShareScriptLimit + 1, 'a')), "refused: the script is too large to share"},
      {vantle_share(std::string(kShareScriptLimit, 'a')), "(accepted)"},
      {vantle_share("a\x01"), "refused: the script has control characters"},
      {vantle_share("a\x7f"), "refused: the script has control characters"},
      {vantle_share("a\xc2\x85"), "refused: the script has control characters"},
      {vantle_share("a\xc2\xa0 \t\r\n"), "(accepted)"},
      {vantle_share("-----BEGIN RSA PRIVATE KEY-----"), "refused: the script contains a private key"},
      {vantle_share("PRIVATE KEY then -----BEGIN"), "refused: the script contains a private key"},
      {vantle_share("-----BEGIN private key"), "(accepted)"},
      // Scripts are not walked for paths: a path in a script is its own business.
      {vantle_share("load(\"/home/tester/x\")"), "(accepted)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(share_check_payload(c.p)), c.refusal)
        << share_title(c.p) << " " << core::json_to_string(c.p.data).substr(0, 60);
  EXPECT_TRUE(refusal(share_check_payload({"T", parse(R"({"name":"T"})"), ShareKind::Template}))
                  .starts_with("refused: not a valid template ("));
  EXPECT_TRUE(refusal(share_check_payload({"D", parse(R"({"list":[]})"), ShareKind::Drawings}))
                  .starts_with("refused: not a valid set of drawings ("));
  EXPECT_TRUE(refusal(share_check_payload({"L", parse(R"([])"), ShareKind::Layout}))
                  .starts_with("refused: not a valid layout ("));
}

TEST_F(ShareTest, PathLikeStrings) {
  struct Case {
    std::string text;
    bool path;
  };
  const std::vector<Case> cases = {
      {"C:\\Users", true},     {"c:/x", true},
      {"1:/x", false},         {"C:", false},
      {"\\\\server\\s", true}, {"~/x", true},
      {"~\\x", true},          {"~x", false},
      {"FiLe:x", true},        {"fil", false},
      {"a/../b", true},        {"..\\b", true},
      {"x..y/", false},        {"%APPDATA%\\x", true},
      {"%appdata%", false},    {"%USERPROFILE%", true},
      {"/etc/hosts", true},    {"/", false},
      {"/ESZ6", false},        {"/tmp/x", true},
      {"a/b", false},          {"see /home/tester/x", true},
      {"/home/testers", true}, {"home/tester", false},
      {"BTC/USDT", false},     {"", false},
  };
  for (const auto& c : cases) {
    JsonValue v = JsonValue::array();
    v.arr.push_back(core::json_string_value(c.text));
    EXPECT_EQ(share_scan_json(v, "the layout").has_value(), !c.path) << c.text;
  }
  // Keys are not tested for paths.
  EXPECT_TRUE(share_scan_json(parse(R"({"C:\\x":1,"/a":null})"), "the layout").has_value());
}

TEST_F(ShareTest, EncodeLimits) {
  // More than 4 MiB of JSON, each string under the per-string limit.
  std::string settings = "[";
  for (int k = 0; k < 70; ++k) settings += (k ? ",\"" : "\"") + std::string(60000, char('a' + k % 26)) + "\"";
  settings += "]";
  EXPECT_EQ(refusal(share_encode(template_share("Big", settings))), "refused: too large to share");

  // Text that does not compress makes a link past 1,500,000 bytes.
  std::mt19937 rng(5);
  static const char* alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  settings = "[";
  for (int k = 0; k < 20; ++k) {
    std::string s(60000, ' ');
    for (char& c : s) c = alnum[rng() % 62];
    settings += (k ? ",\"" : "\"") + s + "\"";
  }
  settings += "]";
  EXPECT_EQ(refusal(share_encode(template_share("Wide", settings))),
            "refused: too large to share as a link; save it as a file");
}

TEST_F(ShareTest, FilesAndNames) {
  test::ScratchDir dir;
  const auto p = sample_payloads()[0];
  ASSERT_TRUE(share_save_file(dir.file("a.qxshare"), p).has_value());
  const auto bytes = test::read_bytes(dir.file("a.qxshare"));
  const std::string text(bytes.begin(), bytes.end());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(0, text.size() - 1), *share_encode(p));
  EXPECT_TRUE(share_decode_link(text).has_value());

  std::ofstream(dir.file("plain")) << "x";
  auto w = share_save_file(dir.file("plain") + "/b.qxshare", p);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind, SyncErrorKind::File);
  EXPECT_TRUE(sync_error_display(w.error()).starts_with("file error: "));
  // A refused payload is not written.
  EXPECT_FALSE(share_save_file(dir.file("c.qxshare"), vantle_share("\x01")).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.file("c.qxshare")));

  std::ofstream(dir.file("x.json")) << "{}";
  std::ofstream(dir.file("s.vantle")) << "";
  EXPECT_TRUE(json_file_exists(dir.path.string(), "x"));
  EXPECT_FALSE(json_file_exists(dir.path.string(), "s"));
  EXPECT_TRUE(vantle_file_exists(dir.path.string(), "s"));

  ASSERT_TRUE(shell::template_save(dir.path.string(), "chart", "Mine", parse(R"({"depth":3})")).has_value());
  EXPECT_TRUE(template_file_exists(dir.path.string(), "chart", "Mine"));
  EXPECT_FALSE(template_file_exists(dir.path.string(), "chart", "Other"));
  EXPECT_FALSE(template_file_exists(dir.path.string(), "chart", "a/b"));
  auto shared = share_from_saved_template(dir.path.string(), "chart", "Mine");
  ASSERT_TRUE(shared.has_value()) << refusal(shared);
  EXPECT_EQ(shared->kind, ShareKind::Template);
  EXPECT_TRUE(refusal(share_from_saved_template(dir.path.string(), "chart", "Other"))
                  .starts_with("cannot read that template ("));
  auto layout = share_from_layout("Desk", one_chart_layout());
  ASSERT_TRUE(layout.has_value()) << refusal(layout);
  EXPECT_EQ(share_title(*layout), "layout \"Desk\"");

  EXPECT_EQ(share_kind_from_name("drawings"), ShareKind::Drawings);
  EXPECT_EQ(share_kind_from_name("Drawings"), std::nullopt);
  EXPECT_EQ(share_title(sample_payloads()[2]), "set of chart drawings \"BTC lines\"");
  EXPECT_EQ(share_title(sample_payloads()[3]), "Vantle script \"script\"");
}

}  // namespace
}  // namespace qx::sync

namespace qx::sync {
namespace {

TEST(CredentialKeys, NamesThatLookLikeCredentials) {
  for (std::string_view name :
       {"password",      "passwd",      "passphrase",    "secret",     "token",           "apikey",
        "api_key",       "api-key",     "private_key",   "privatekey", "credential",      "bearer",
        "authorization", "session_key", "signing_key",   "keychain",   "mnemonic",        "seed_phrase",
        "apiKey",        "x-api-key",   "refresh_token", "secretary",  "db_passwordless", "AUTHORIZATION"})
    EXPECT_TRUE(is_credential_key(name)) << name;
  for (std::string_view name : {"key", "pwd", "api", "session", "signing", "seed", "private", "", "pass_word"})
    EXPECT_FALSE(is_credential_key(name)) << name;
}

}  // namespace
}  // namespace qx::sync
