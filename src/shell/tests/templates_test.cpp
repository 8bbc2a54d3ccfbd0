/*
 * Pins down how item names are checked, how names turn into file names and keys, and how templates
 * are saved, listed, loaded, shared as links and imported. Tests that touch the disk work in a
 * TempData folder, passed as the data directory to the template functions, so what they save is
 * gone when the test ends. Encodings are compared with independent results: a bit-by-bit base64url
 * written here and Python's own encoder, reached through a shell. Failures are mostly compared as
 * their full error text, so rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "shell/tests/test_util.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "shell/file_write.hpp"
#include "shell/names.hpp"
#include "shell/templates.hpp"

namespace qx::shell {
namespace {

using core::JsonValue;

using testing_util::parse;

// Owns a folder under the test temp directory for the length of a scope. The folder is emptied on
// entry too, because a run that was killed leaves its files behind. Two live objects need
// different names, or the second wipes the first one's files.
struct TempData {
  std::string dir;
  explicit TempData(const char* name) {
    dir = (std::filesystem::path(testing::TempDir()) / name).string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~TempData() { std::filesystem::remove_all(dir); }
};

// Returns what the command prints, without trailing newlines. A pipe that can't be opened gives an
// empty string and the exit status is dropped, so callers must treat empty output as failure.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ItemNames, Rules) {
  EXPECT_TRUE(item_name_is_valid(std::string(100, 'a')));
  EXPECT_FALSE(item_name_is_valid(std::string(101, 'a')));
  // Refused are leading or trailing spaces and dots, control characters (\xc2\x85 is U+0085), path
  // punctuation and the device names Windows reserves. Device names match in any letter case and
  // also before an extension, even with a space before the dot, as in "nul .json".
  const char* bad[] = {"",    " a",   "a ",  ".a",      "a.",        "a\tb", "a\xc2\x85", "a|b",      "a/b",    "a:b",
                       "a?b", "a\"b", "nul", "NUL.txt", "nul .json", "lpt9", "con",       "Aux.json", "COM0 .x"};
  for (const char* n : bad) EXPECT_FALSE(item_name_is_valid(n)) << n;
  // A device name with a digit is reserved only with exactly one digit, so "COM" and "COM10" pass
  // while "COM0 .x" above fails.
  const char* good[] = {"a.b", "nul2", "lpt10", "COM", "CON_2", "COM10", "CONSOLE", "Scalping", "\xc3\xa9t\xc3\xa9"};
  for (const char* n : good) EXPECT_TRUE(item_name_is_valid(n)) << n;
  // Here the 100-byte limit includes the extension: 95 letters plus ".json" make 100, and 96 make
  // 101. Templates are not held to this; the long-name test below saves one of 100 letters.
  EXPECT_TRUE(saved_item_path("/d", std::string(95, 'a')));
  EXPECT_FALSE(saved_item_path("/d", std::string(96, 'a')));
  EXPECT_FALSE(saved_item_path("/d", "_templates"));
  EXPECT_EQ(saved_item_path("/d", "Morning"), "/d/Morning.json");
}

// base64url written plainly: the bytes as a string of bits, cut in sixes, the
// last six padded with zero bits; no "=".
std::string reference_b64url(std::string_view bytes) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bits;
  for (unsigned char c : bytes)
    for (int i = 7; i >= 0; --i) bits += (c >> i) & 1 ? '1' : '0';
  while (bits.size() % 6) bits += '0';
  std::string out;
  // For "f" (01100110) the padded bits are 011001 100000, that is 25 and 32, which gives "Zg".
  for (size_t i = 0; i < bits.size(); i += 6) out += alphabet[std::stoi(bits.substr(i, 6), nullptr, 2)];
  return out;
}

// The joining "_" is also a base64url digit, so a key can't be split at its first underscore: in
// "__4_Xw" the first two belong to the encoded bytes.
TEST(ItemNames, InstrumentKeyJoinsTheBase64UrlOfEachText) {
  const struct {
    std::string_view a, b, key;
  } cases[] = {
      {"binance", "ETHUSDT", "YmluYW5jZQ_RVRIVVNEVA"},
      {"synth", "A", "c3ludGg_QQ"},
      {"unknown", "BTC/USD", "dW5rbm93bg_QlRDL1VTRA"},
      {"", "", "_"},
      {"f", "fo", "Zg_Zm8"},
      {"foo", "\xfb\xff", "Zm9v_-_8"},
      {"\xff\xfe", "_", "__4_Xw"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_b64url_pair(c.a, c.b), c.key) << c.a << " " << c.b;
  // A fixed seed gives the same 200 pairs in each run, so a failure can be repeated. The
  // arithmetic is unsigned and wraps by definition; lengths run from 0 to 31 and the bytes may
  // include zero.
  uint32_t seed = 12345;
  for (int n = 0; n < 200; ++n) {
    std::string a, b;
    for (std::string* t : {&a, &b})
      for (int len = int((seed = seed * 1103515245u + 12345u) >> 16) % 32; len > 0; --len)
        *t += char((seed = seed * 1103515245u + 12345u) >> 16);
    EXPECT_EQ(join_b64url_pair(a, b), reference_b64url(a) + "_" + reference_b64url(b));
  }
}

TEST(ItemNames, FileSafeNamesAreDistinct) {
  EXPECT_EQ(file_safe_name("BTC_USDT"), "BTC_USDT");
  EXPECT_EQ(file_safe_name("BTC-PERP.x"), "BTC-PERP.x");
  EXPECT_EQ(file_safe_name("BTC/USDT"), "BTC%2FUSDT");
  EXPECT_EQ(file_safe_name("BTC:USDT"), "BTC%3AUSDT");
  // The percent sign is escaped as well; otherwise this text would share a name with "BTC/USDT".
  EXPECT_EQ(file_safe_name("BTC%2FUSDT"), "BTC%252FUSDT");
  EXPECT_EQ(file_safe_name("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(file_safe_pair("binance", "BTCUSDT"), "binance_BTCUSDT");
  EXPECT_EQ(file_safe_pair("binance", "BTC/USDT"), "binance_BTC%2FUSDT");
  // The legacy form writes an underscore in place of the slash, which loses what character stood
  // there.
  EXPECT_EQ(file_safe_pair_legacy("binance", "BTC/USDT"), "binance_BTC_USDT");
  // One underscore replaces a whole character, not each of its two bytes.
  EXPECT_EQ(file_safe_name_legacy("\xc3\xa9t\xc3\xa9"), "_t_");
  // Distinct texts give distinct names over a small exhaustive alphabet.
  const std::string alpha = "a_/:%.\xc3";
  std::set<std::string> names;
  size_t count = 0;
  // Seven characters at lengths 0 to 3 give 1 + 7 + 49 + 343 = 400 texts. A set drops duplicates,
  // so its size equals the count only if no two texts share a name. The lone \xc3 brings in texts
  // that are not valid UTF-8.
  for (size_t len = 0; len <= 3; ++len) {
    std::vector<size_t> idx(len, 0);
    for (;;) {
      std::string s;
      for (size_t i : idx) s += alpha[i];
      names.insert(file_safe_name(s));
      ++count;
      // Counts up like an odometer: a digit that reaches the alphabet size returns to 0 and
      // carries into the next. A carry out of the last digit ends this length; length 0 ends after
      // its single empty text.
      size_t k = 0;
      while (k < len && ++idx[k] == alpha.size()) idx[k++] = 0;
      if (k == len) break;
    }
  }
  EXPECT_EQ(names.size(), count);
}

TEST(Templates, FoldersAndFiles) {
  EXPECT_EQ(template_kind_dir_name("chart"), "chart");
  // A capital becomes "^" and its small letter, and "^" itself is doubled, so kinds differing only
  // in case get separate folders even where the file system ignores case.
  EXPECT_EQ(template_kind_dir_name("Chart"), "^chart");
  EXPECT_EQ(template_kind_dir_name("a^b"), "a^^b");
  EXPECT_EQ(template_kind_dir_name("\xc3\x9f"), std::nullopt);  // U+00DF upper-cases to two letters
  EXPECT_EQ(template_kind_dir_name("\xc7\x85"), std::nullopt);  // U+01C5 title case
  TempData d("qx_templates");
  EXPECT_EQ(template_dir(d.dir, "\xc3\x9f").error(), ShellError::of_text(ShellErrorKind::InvalidName, "\xc3\x9f"));
  EXPECT_EQ(template_path(d.dir, "Chart", "Scalping"), d.dir + "/templates/^chart/Scalping.json");
  EXPECT_EQ(template_path(d.dir, "chart", "a|b").error().kind, ShellErrorKind::InvalidName);
  // Nothing has been saved yet, so the folder doesn't exist: that is an empty list, not an error.
  EXPECT_TRUE(template_names(d.dir, "chart")->empty());
  const JsonValue settings = parse(R"({"one_click":true,"bars":"time:60"})");
  ASSERT_TRUE(template_save(d.dir, "chart", "Scalping", settings));
  ASSERT_TRUE(template_save(d.dir, "chart", "alpha", settings));
  ASSERT_TRUE(template_save(d.dir, "chart", "Beta", settings));
  ASSERT_TRUE(template_save(d.dir, "tape", "T", settings));
  const std::string folder = d.dir + "/templates/chart/";
  // None of these may be listed: the extension must be lower case, the name before it must not be
  // empty, and "a b." ends in a dot. They are written directly, since template_save takes a name
  // rather than a file name.
  for (const char* f : {"x.JSON", ".json", "a b..json"}) ASSERT_TRUE(write_file_atomic(folder + f, "{}"));
  std::filesystem::create_directories(folder + "dir.json");
  // Sorted without regard to case; plain byte order would put "Beta" before "alpha".
  EXPECT_EQ(*template_names(d.dir, "chart"), (std::vector<std::string>{"alpha", "Beta", "Scalping"}));
  auto loaded = template_load(d.dir, "chart", "Scalping");
  ASSERT_TRUE(loaded);
  // A chart template comes back with one_click off although it was saved on, while the tape
  // template below keeps its value.
  EXPECT_EQ(core::json_to_string(*loaded), R"({"one_click":false,"bars":"time:60"})");
  EXPECT_EQ(core::json_to_string(*template_load(d.dir, "tape", "T")), R"({"one_click":true,"bars":"time:60"})");
  // A template file copied into another kind's folder is refused.
  std::filesystem::copy_file(d.dir + "/templates/tape/T.json", folder + "T.json");
  EXPECT_EQ(shell_error_text(template_load(d.dir, "chart", "T").error()),
            "invalid data at `kind`: template is for tape, not chart");
}

// A kind's folder that cannot be looked at is an error, not an empty list, and a file
// that is not UTF-8 text cannot be read.
TEST(Templates, UnreadableFoldersAndFiles) {
  TempData d("qx_templates_unreadable");
  // The link points to itself, so following it fails with a loop error whatever rights the user
  // running the test has.
  std::filesystem::create_directory_symlink("templates", std::filesystem::path(d.dir) / "templates");
  const auto listed = template_names(d.dir, "chart");
  ASSERT_FALSE(listed);
  EXPECT_EQ(shell_error_text(listed.error()), "Too many levels of symbolic links (os error 40)");
  const std::string bad = d.dir + "/bad.json";
  // The byte \xff can't occur in UTF-8, so reading stops with an I/O error before the content is
  // judged as a template.
  ASSERT_TRUE(write_file_atomic(bad, "{\"qx_template\":1,\"kind\":\"chart\",\"name\":\"\xff\"}"));
  const auto read = template_read_file(bad);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ShellError::io("stream did not contain valid UTF-8"));
}

TEST(Templates, Values) {
  // Flattens either outcome to one string, so each case below is a single comparison.
  auto read = [](std::string_view doc) {
    auto r = template_from_json(parse(doc));
    return r ? "ok " + r->kind + "/" + r->name : shell_error_text(r.error());
  };
  // The version is compared as a number, so 1.0 counts as 1, whereas the text "1" is reported as
  // if the field were missing.
  EXPECT_EQ(read(R"({"qx_template":1.0,"kind":"chart","name":"A","settings":{}})"), "ok chart/A");
  EXPECT_EQ(read(R"({"qx_template":"1","kind":"chart","name":"A","settings":{}})"),
            "invalid data at `qx_template`: missing (not a template file)");
  EXPECT_EQ(read(R"({"qx_template":2,"kind":"chart","name":"A","settings":{}})"),
            "unsupported file version 2 (expected 1)");
  EXPECT_EQ(read(R"({"qx_template":1,"kind":5,"name":"A","settings":{}})"), "invalid data at `kind`: missing");
  EXPECT_EQ(read(R"({"qx_template":1,"kind":"chart","settings":{}})"), "invalid data at `name`: missing");
  EXPECT_EQ(read(R"({"qx_template":1,"kind":"chart","name":"a/b","settings":{}})"), "invalid name a/b");
  EXPECT_EQ(read(R"({"qx_template":1,"kind":"chart","name":"A"})"), "invalid data at `settings`: missing");
}

TEST(Templates, Links) {
  // The escape parses to a two-byte character, so the encoders are compared on non-ASCII input
  // too.
  const JsonValue settings = parse(R"({"one_click":true,"n":[1,2,3],"t":"\u00e9"})");
  auto link = template_to_link("chart", "Scalping", settings);
  ASSERT_TRUE(link);
  // Python's standard library encodes the same compact JSON the same way.
  const std::string json = core::json_to_string(template_to_json("chart", "Scalping", settings));
  // Hex digits pass through the shell unquoted, which the raw JSON with its quotes and braces
  // would not.
  std::string hex;
  for (unsigned char c : json) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  const std::string py =
      run("/usr/bin/python3 -c \"import base64,sys;print('qx://template/'+base64.urlsafe_b64encode("
          "bytes.fromhex(sys.argv[1])).decode().rstrip('='))\" " +
          hex);
  ASSERT_FALSE(py.empty()) << "python3 (Debian package python3) is needed for this test";
  EXPECT_EQ(*link, py);
  // Surrounding spaces and "=" padding are tolerated when a link is read, although links are
  // written without them.
  auto back = template_from_link("  " + *link + "==  ");
  ASSERT_TRUE(back);
  // one_click is still on here: decoding a link leaves the settings as they were sent.
  EXPECT_EQ(back->settings, settings);
  auto err = [](std::string_view l) {
    auto r = template_from_link(l);
    return r ? std::string("ok") : shell_error_text(r.error());
  };
  EXPECT_EQ(err("https://x"), "invalid template link: does not start with qx://template/");
  EXPECT_EQ(err("qx://template/ab c"), "invalid template link: bad base64url");
  // Five digits leave one over after a group of four, and its six bits can't fill a byte.
  EXPECT_EQ(err("qx://template/abcde"), "invalid template link: bad base64url");
  // "_w" is 111111 110000, which decodes to the single byte 0xff.
  EXPECT_EQ(err("qx://template/_w"), "invalid template link: not UTF-8");
  EXPECT_EQ(err("qx://template/" + std::string("e30gMQ")), "JSON error at byte 3: trailing characters");  // "{} 1"
  // "e30" decodes to "{}", valid JSON that lacks the version field.
  EXPECT_EQ(err("qx://template/e30"), "invalid data at `qx_template`: missing (not a template file)");
}

// A template imported from a link or from a file never replaces a different
// one the user saved under that name.
TEST(Templates, ImportKeepsAnExistingTemplate) {
  TempData elsewhere("qx_import_source");
  // The file someone passed on, written plainly as a template file is laid out.
  auto file_of = [&](const std::string& kind, const std::string& name, const std::string& settings) {
    const std::string path = elsewhere.dir + "/" + name + ".json";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed to the import.
    std::ofstream(path) << "{\n  \"qx_template\": 1,\n  \"kind\": \"" << kind << "\",\n  \"name\": \"" << name
                        << "\",\n  \"settings\": " << settings << "\n}\n";
    return path;
  };
  using Import = std::function<ShellResult<Template>(const std::string&, const std::string&, const std::string&,
                                                     const std::string&)>;
  // Both ways in are wrapped to one signature, so the loop holds links and files to the same
  // behaviour.
  const std::pair<const char*, Import> sources[] = {
      {"link",
       [](const std::string& dir, const std::string& kind, const std::string& name, const std::string& settings) {
         return template_import_link(dir, *template_to_link(kind, name, parse(settings)));
       }},
      {"file", [&](const std::string& dir, const std::string& kind, const std::string& name,
                   const std::string& settings) { return template_import_file(dir, file_of(kind, name, settings)); }},
  };
  for (const auto& [source, import] : sources) {
    SCOPED_TRACE(source);
    // Made anew in each pass, so the second source doesn't find what the first one imported.
    TempData d("qx_import");
    ASSERT_TRUE(template_save(d.dir, "chart", "Scalping", parse(R"({"mine":1})")));
    auto t = import(d.dir, "chart", "Scalping", R"({"theirs":2,"one_click":true})");
    ASSERT_TRUE(t) << shell_error_text(t.error());
    EXPECT_EQ(t->name, "Scalping (2)");
    EXPECT_EQ(core::json_to_string(*template_load(d.dir, "chart", "Scalping")), R"({"mine":1})");
    EXPECT_EQ(core::json_to_string(*template_load(d.dir, "chart", "Scalping (2)")),
              R"({"theirs":2,"one_click":false})");
    // Importing the same template again finds it already saved and adds nothing.
    auto again = import(d.dir, "chart", "Scalping", R"({"theirs":2,"one_click":true})");
    ASSERT_TRUE(again);
    // The incoming text still has one_click on while the saved copy has it off, so the two must be
    // matched with that difference settled, and under the numbered name as well as the plain one.
    EXPECT_EQ(again->name, "Scalping (2)");
    EXPECT_EQ(template_names(d.dir, "chart")->size(), 2u);
    // A new name is imported as it is.
    auto fresh = import(d.dir, "dom", "Wide", "{}");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->name, "Wide");
    EXPECT_EQ(saved_item_names(d.dir + "/templates/dom"), (std::vector<std::string>{"Wide"}));
  }
  // A file that is not a template says so and saves nothing.
  TempData d("qx_import_bad");
  const std::string bad = elsewhere.dir + "/bad.json";
  std::ofstream(bad) << "{\"kind\": \"chart\"}";
  auto refused = template_import_file(d.dir, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(shell_error_text(refused.error()), "invalid data at `qx_template`: missing (not a template file)");
  // The refusal comes before any folder is created.
  EXPECT_FALSE(std::filesystem::exists(d.dir + "/templates"));
}

// A name as long as names may be still gets a free name of its own: the number is
// added to as much of the name as leaves room, never splitting a character.
TEST(Templates, ImportOfALongNameKeepsTheExistingTemplate) {
  TempData d("qx_import_long");
  const std::string e_acute = "\xc3\xa9";
  // Names may take 100 bytes and " (2)" needs four, leaving 96. In the second case byte 96 is the
  // first half of the two-byte character, so the cut moves back to 95. The third case has room and
  // keeps its whole name.
  struct Case {
    std::string name, second, third;
  } cases[] = {
      {std::string(100, 'a'), std::string(96, 'a') + " (2)", std::string(96, 'a') + " (3)"},
      {std::string(95, 'b') + e_acute + "bbb", std::string(95, 'b') + " (2)", std::string(95, 'b') + " (3)"},
      {std::string(90, 'c'), std::string(90, 'c') + " (2)", std::string(90, 'c') + " (3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(template_save(d.dir, "chart", c.name, parse(R"({"mine":1})")));
    // The settings carry the number, so the second import differs from the first and must move on
    // to " (3)" instead of being taken as already saved.
    for (const auto& [want, n] : {std::pair{c.second, 2}, std::pair{c.third, 3}}) {
      const std::string settings = "{\"theirs\":" + std::to_string(n) + "}";
      auto t = template_import_link(d.dir, *template_to_link("chart", c.name, parse(settings)));
      ASSERT_TRUE(t) << shell_error_text(t.error());
      EXPECT_EQ(t->name, want);
      EXPECT_TRUE(item_name_is_valid(t->name));
      EXPECT_EQ(core::json_to_string(*template_load(d.dir, "chart", want)), settings);
    }
    // After both imports the user's own template still holds its first settings.
    EXPECT_EQ(core::json_to_string(*template_load(d.dir, "chart", c.name)), R"({"mine":1})");
  }
}

}  // namespace
}  // namespace qx::shell
