// The store over a real folder: loading, the calendar rule, edits and saves, the fired
// log with its trim, addresses from the credential store, and a writer killed mid-way.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "alert/evaluate.hpp"
#include "alert/store.hpp"
#include "keychain/keychain.hpp"
#include "shell/file_write.hpp"

namespace qx::alert {
namespace {

// The clock of the per-frame alerts step, apart from the observations' times.
constexpr int64_t kStoreFrameNs = 7'000'000'000'000;

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    std::string t = (fs::temp_directory_path() / "qx-alert-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

std::string slurp(const std::string& p) {
  auto t = shell::read_whole_file(p);
  return t ? *t : std::string();
}

void put(const std::string& p, const std::string& text) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string rule_json(int id, const std::string& sym, const std::string& kind = R"({"kind":"event"})") {
  return R"({"id":)" + std::to_string(id) + R"(,"name":"r)" + std::to_string(id) + R"(","symbol":")" + sym +
         R"(","cond":)" + kind + "}";
}

AlertDeliveryConfig quick() {
  return AlertDeliveryConfig{};
}

TEST(AlertStore, FreshFolderSeedsTheCalendarRuleOnce) {
  Folder f;
  const std::string dir = f.path + "/alerts";
  {
    AlertStore s = alerts_load_and_start(dir, quick(), nullptr, 42);
    ASSERT_EQ(s.rules.size(), 1u);
    EXPECT_EQ(s.rules[0].id, 1u);
    EXPECT_EQ(s.rules[0].name, "Economic calendar reminders");
    EXPECT_EQ(s.rules[0].created_ns, 42);
    EXPECT_FALSE(s.rules[0].channels.webhook);
    EXPECT_EQ(slurp(dir + "/events_rule_seeded"), "1");
    alerts_store_end(s, 43);
  }
  ASSERT_TRUE(fs::exists(dir + "/symbols/_global.json"));
  AlertStore again = alerts_load_and_start(dir, quick(), nullptr, 44);
  EXPECT_EQ(again.rules.size(), 1u);
  EXPECT_TRUE(again.messages.empty());
  // Deleting the rule does not bring it back.
  alerts_remove_rule(again, 1);
  alerts_store_end(again, 45);
  EXPECT_FALSE(fs::exists(dir + "/symbols/_global.json"));
  AlertStore third = alerts_load_and_start(dir, quick(), nullptr, 46);
  EXPECT_TRUE(third.rules.empty());
  alerts_store_end(third, 47);
}

TEST(AlertStore, LoadOrderDuplicatesAndMessages) {
  Folder f;
  put(f.path + "/events_rule_seeded", "1");
  put(f.path + "/symbols/A.json", R"({"alerts":[)" + rule_json(3, "A") + "," + rule_json(9, "A") + "]}");
  put(f.path + "/symbols/B.json", R"({"alerts":[)" + rule_json(9, "B") + "," + rule_json(4, "B") + "]}");
  put(f.path + "/symbols/C.json", "{oops");
  put(f.path + "/symbols/notes.txt", "x");
  AlertStore s = alerts_load_and_start(f.path, quick(), nullptr, 1);
  ASSERT_EQ(s.rules.size(), 3u);
  EXPECT_EQ(s.rules[1].symbol, "A");
  EXPECT_EQ(s.next_id, 10u);
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[0], "1 alert in B.json could not be read and was skipped.");
  EXPECT_TRUE(s.messages[1].starts_with("The alerts file C.json is damaged (JSON error at byte 1"));
  // The damaged file is not touched by loading.
  EXPECT_EQ(slurp(f.path + "/symbols/C.json"), "{oops");
  alerts_store_end(s, 2);
}

// Rule files that cannot be loaded are named in their message: a name that is not text
// as "?", and a folder named like a rule file is reported as unreadable.
TEST(AlertStore, UnloadableFilesAreNamedInTheirMessages) {
  struct Case {
    std::string name;
    bool folder;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"\xff\xfe.json", false, "The alerts file ? is damaged ("},
      {"D.json", true, "Could not read the alerts file D.json: "},
  };
  for (const Case& c : cases) {
    Folder f;
    put(f.path + "/events_rule_seeded", "1");
    if (c.folder)
      fs::create_directories(f.path + "/symbols/" + c.name);
    else
      put(f.path + "/symbols/" + c.name, "{oops");
    AlertStore s = alerts_load_and_start(f.path, quick(), nullptr, 1);
    ASSERT_EQ(s.messages.size(), 1u) << c.message_start;
    EXPECT_TRUE(s.messages[0].starts_with(c.message_start)) << s.messages[0];
    alerts_store_end(s, 2);
  }
}

TEST(AlertStore, EditsWriteTheFilesOfTheirSymbols) {
  Folder f;
  put(f.path + "/events_rule_seeded", "1");
  AlertStore s = alerts_load_and_start(f.path, quick(), nullptr, 1);
  AlertKind ev;
  ev.tag = AlertKindTag::event;
  const uint64_t a = alerts_add_rule(s, alert_rule_new("BTC/USD", "BTC", 2, ev), 5);
  alerts_add_rule(s, alert_rule_new("ETH", "ETH", 2, ev), 6);
  alerts_upkeep(s, 7);
  EXPECT_TRUE(fs::exists(f.path + "/symbols/BTC%2FUSD.json"));
  EXPECT_TRUE(s.dirty.empty());

  // Unknown ids change nothing and write nothing.
  AlertRule ghost = s.rules[0];
  ghost.id = 99;
  alerts_replace_rule(s, ghost);
  alerts_remove_rule(s, 99);
  EXPECT_TRUE(s.dirty.empty());

  // A stopped rule replaced by an enabled copy runs again; moved to ETH it leaves BTC's file.
  AlertRule moved = s.rules[0];
  moved.stopped = "Expired";
  moved.symbol = "ETH";
  alerts_replace_rule(s, moved);
  EXPECT_EQ(s.dirty, (std::set<std::string>{"BTC/USD", "ETH"}));
  EXPECT_TRUE(s.rules[0].stopped.empty());
  alerts_save_rules(s, 8);
  EXPECT_FALSE(fs::exists(f.path + "/symbols/BTC%2FUSD.json"));
  std::unordered_set<uint64_t> ids;
  auto eth = alert_rule_file_read(slurp(f.path + "/symbols/ETH.json"), "ETH.json", ids);
  ASSERT_EQ(eth.rules.size(), 2u);
  EXPECT_EQ(eth.rules[0].id, a);

  // A disabled copy keeps its stopped text.
  moved.enabled = false;
  alerts_replace_rule(s, moved);
  EXPECT_EQ(s.rules[0].stopped, "Expired");
  alerts_store_end(s, 9);
}

TEST(AlertStore, FilesOfTheOlderNameFormMoveToTheNewName) {
  Folder f;
  put(f.path + "/events_rule_seeded", "1");
  put(f.path + "/symbols/BTC_USD.json", R"({"alerts":[)" + rule_json(1, "BTC/USD") + "]}");
  // Two symbols that the older form put into one file: it goes once both are saved.
  put(f.path + "/symbols/A_B.json", R"({"alerts":[)" + rule_json(2, "A/B") + "," + rule_json(3, "A:B") + "]}");
  AlertStore s = alerts_load_and_start(f.path, quick(), nullptr, 1);
  ASSERT_EQ(s.rules.size(), 3u);
  for (size_t i = 0; i < 3; ++i) alerts_replace_rule(s, s.rules[i]);
  alerts_save_rules(s, 2);
  EXPECT_FALSE(fs::exists(f.path + "/symbols/BTC_USD.json"));
  EXPECT_TRUE(fs::exists(f.path + "/symbols/BTC%2FUSD.json"));
  EXPECT_FALSE(fs::exists(f.path + "/symbols/A_B.json"));
  alerts_store_end(s, 3);
  AlertStore again = alerts_load_and_start(f.path, quick(), nullptr, 4);
  EXPECT_EQ(again.rules.size(), 3u);
  EXPECT_TRUE(again.messages.empty());
  alerts_store_end(again, 5);
}

TEST(AlertStore, AFailedSaveIsRetriedWithOneMessage) {
  Folder f;
  put(f.path + "/events_rule_seeded", "1");
  AlertStore s = alerts_load_and_start(f.path, quick(), nullptr, 1);
  // A folder in the file's place makes every write of it fail, even for root.
  fs::create_directories(f.path + "/symbols/ES.json/x");
  AlertKind ev;
  ev.tag = AlertKindTag::event;
  alerts_add_rule(s, alert_rule_new("ES", "ES", 2, ev), 1);
  alerts_upkeep(s, 10);
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_TRUE(s.messages[0].starts_with("Could not save your alerts: ")) << s.messages[0];
  alerts_upkeep(s, 11);
  alerts_upkeep(s, 10 + kSaveRetryNs);
  EXPECT_EQ(s.messages.size(), 1u);
  fs::remove_all(f.path + "/symbols/ES.json");
  alerts_upkeep(s, 20 + 2 * kSaveRetryNs);
  EXPECT_TRUE(fs::is_regular_file(f.path + "/symbols/ES.json"));
  EXPECT_TRUE(s.save_failed.empty());
  alerts_store_end(s, 30);
}

TEST(AlertStore, EachFailingSymbolOfASaveHasItsOwnMessage) {
  Folder f;
  put(f.path + "/events_rule_seeded", "1");
  AlertStore s = alerts_load_and_start(f.path, quick(), nullptr, 1);
  AlertKind ev;
  ev.tag = AlertKindTag::event;
  // A folder in a file's place makes every write of that file fail.
  for (const char* sym : {"ES", "NQ", "CL"}) fs::create_directories(f.path + "/symbols/" + sym + ".json/x");
  auto add = [&](const char* sym, int64_t t) { alerts_add_rule(s, alert_rule_new(sym, sym, 2, ev), t); };
  auto count = [&](std::string_view text) {
    return std::count(s.messages.begin(), s.messages.end(), "Could not save your alerts: " + std::string(text));
  };
  const std::string err = "Is a directory (os error 21)";
  // Step by step: the symbols changed before the save, and the messages there are after it.
  struct Step {
    std::vector<const char*> add;
    int64_t now;
    size_t messages;
  };
  const Step steps[] = {
      {{"ES", "NQ"}, 10, 2},           // two symbols failing in one save: two messages
      {{}, 11, 2},                     // nothing changed, no retry yet: nothing
      {{"CL"}, 12, 3},                 // a third starts failing while the others fail: its own
      {{}, 12 + kSaveRetryNs, 3},      // the retry of all three fails again: silent
      {{"ES"}, 13 + kSaveRetryNs, 4},  // a failing symbol changed again: its save is reported
  };
  for (const Step& st : steps) {
    for (const char* sym : st.add) add(sym, st.now);
    alerts_upkeep(s, st.now);
    EXPECT_EQ(s.messages.size(), st.messages) << "at " << st.now;
  }
  EXPECT_EQ(count(err), 4);
  EXPECT_EQ(s.save_failed, (std::set<std::string>{"CL", "ES", "NQ"}));
  alerts_store_end(s, 30);
}

TEST(AlertStore, FilesAreWrittenThroughTheirProcessTemporaryName) {
  Folder f;
  put(f.path + "/events_rule_seeded", "1");
  AlertStore s = alerts_load_and_start(f.path, quick(), nullptr, 1);
  const std::string target = f.path + "/symbols/ES.json";
  const std::string tmp = target + "." + std::to_string(::getpid()) + ".tmp";
  // A folder under the temporary name blocks the write: the error is the system's
  // own and the target is never touched.
  fs::create_directories(tmp + "/x");
  AlertKind ev;
  ev.tag = AlertKindTag::event;
  alerts_add_rule(s, alert_rule_new("ES", "ES", 2, ev), 1);
  alerts_upkeep(s, 10);
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0], "Could not save your alerts: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(target));

  // A leftover file under the name is truncated and moved over the target.
  fs::remove_all(tmp);
  put(tmp, std::string(5000, 'x'));
  alerts_upkeep(s, 20 + kSaveRetryNs);
  EXPECT_FALSE(fs::exists(tmp));
  std::vector<const AlertRule*> rules;
  for (const AlertRule& r : s.rules)
    if (r.symbol == "ES") rules.push_back(&r);
  EXPECT_EQ(slurp(target), alert_rules_file_text(rules));
  alerts_store_end(s, 30);
}

// The check belongs to the save; what the credential store holds is used as it is, with
// white space (the Unicode spaces too) off both ends and no message.
TEST(AlertStore, AddressesComeFromTheCredentialStoreAsStored) {
  Folder f;
  auto backend = std::make_unique<keychain::MemoryBackend>();
  keychain::Keychain kc(std::move(backend), keychain::make_pass_through_sealer(),
                        keychain::KeychainOptions{f.path + "/lock", 1000});
  ASSERT_TRUE(kc.store(kWebhookSecretKey, "  https://hooks.example/abc\xc2\xa0\xe3\x80\x80"));
  ASSERT_TRUE(kc.store(kPushSecretKey, "http://ntfy.example/topic"));
  AlertStore s = alerts_load_and_start(std::nullopt, quick(), &kc, 1);
  EXPECT_EQ(s.webhook_url, "https://hooks.example/abc");
  EXPECT_EQ(s.push_url, "http://ntfy.example/topic");
  EXPECT_TRUE(s.messages.empty()) << s.messages[0];
  const AlertAddresses read = alert_addresses_read(kc);
  EXPECT_EQ(read.webhook, s.webhook_url);
  EXPECT_EQ(read.push, s.push_url);

  EXPECT_EQ(alert_addresses_save(s, kc, "http://example.com/x", ""),
            "Only https:// addresses are allowed (http:// is for this PC only).");
  EXPECT_EQ(s.webhook_url, "https://hooks.example/abc");
  EXPECT_EQ(alert_addresses_save(s, kc, "", " http://[::1]:8080/hook "), std::nullopt);
  EXPECT_EQ(s.webhook_url, "");
  EXPECT_EQ(s.push_url, "http://[::1]:8080/hook");
  EXPECT_FALSE(kc.read(kWebhookSecretKey).has_value());
  EXPECT_EQ(kc.read(kPushSecretKey)->view(), "http://[::1]:8080/hook");
  alerts_store_end(s, 2);
}

TEST(FiredLog, ReadSkipsWhatIsNotAnEntry) {
  const std::string text =
      "\n[1]\n{\"alert_id\":1}\n{\"ts\":1.5}\n{\"ts\":10.0,\"alert_id\":-5,\"sent\":[1],\"problem\":true}\r\n"
      "{\"ts\":11,\"title\":\"t\",\"ts\":12} x\n{\"ts\":12,\"title\":\"t\",\"ts\":13}";
  auto e = fired_log_parse(text, 500);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].ts, 10);
  EXPECT_EQ(e[0].alert_id, 0u);
  EXPECT_EQ(e[0].sent, "");
  EXPECT_TRUE(e[0].problem);
  EXPECT_EQ(e[1].ts, 12);
  EXPECT_EQ(e[1].title, "t");
  std::string many;
  for (int i = 0; i < 700; ++i) many += fired_alert_to_json(FiredAlert{"", "", "", i, 1, false}) + "\n";
  auto last = fired_log_parse(many, 500);
  ASSERT_EQ(last.size(), 500u);
  EXPECT_EQ(last.front().ts, 200);
  EXPECT_EQ(fired_alert_to_json(FiredAlert{"a", "b", "toast", 5, 7, false}),
            R"({"ts":5,"alert_id":7,"title":"a","text":"b","problem":false,"sent":"toast"})");
}

// A byte that is not UTF-8 costs its own line only: reading the whole log as empty
// would let the next trim rewrite the file without any of the history.
TEST(FiredLog, ALineThatIsNotTextCostsOnlyThatLine) {
  Folder f;
  const std::string good = fired_alert_to_json(FiredAlert{"kept", "t", "toast", 5, 1, false}) + "\n";
  put(f.path + "/fired.jsonl", good + "{\"ts\":6,\"title\":\"\xff\"}\n\xfe\xff\n" + good);
  const auto e = fired_log_read(f.path, 500);
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e.front().title, "kept");
  EXPECT_EQ(e.back().title, "kept");
}

TEST(FiredLog, AppendTrimsBySizeAndCount) {
  Folder f;
  // One 520,000-byte old line and 599 lines of about 200 bytes.
  std::string text = fired_alert_to_json(FiredAlert{std::string(520000, 'x'), "", "", 1, 1, false}) + "\n";
  for (int i = 0; i < 599; ++i) {
    text += fired_alert_to_json(FiredAlert{std::string(140, 'y'), "t", "toast", 2 + i, 1, false}) + "\n";
  }
  put(f.path + "/fired.jsonl", text);
  fired_log_append_file(f.path, FiredAlert{"new", "t", "toast", 9999, 2, false});
  const std::string after = slurp(f.path + "/fired.jsonl");
  EXPECT_LT(after.size(), kFiredTrimTo);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 500);
  auto e = fired_log_parse(after, SIZE_MAX);
  EXPECT_EQ(e.back().title, "new");

  // A newest line too long to keep leaves an empty log: a file of one line feed.
  fired_log_append_file(f.path, FiredAlert{std::string(600000, 'z'), "", "", 10000, 3, false});
  EXPECT_EQ(slurp(f.path + "/fired.jsonl"), "\n");
  EXPECT_TRUE(fired_log_read(f.path, 500).empty());
  fired_log_delete(f.path);
  fired_log_delete(f.path);
  fired_log_append_file(f.path, FiredAlert{"again", "", "", 1, 1, false});
  EXPECT_EQ(fired_log_read(f.path, 500).size(), 1u);
}

// The kept texts plus their line feeds may fill the limit exactly: a newest line one byte
// short of it is kept alone, a line as long as the limit is not.
TEST(FiredLog, TheTrimFillsTheLimitToTheLastByte) {
  const size_t base = fired_alert_to_json(FiredAlert{"", "", "", 10000, 3, false}).size();
  const struct {
    size_t text_len;
    bool kept;
  } cases[] = {{kFiredTrimTo - 1, true}, {kFiredTrimTo, false}};
  for (const auto& c : cases) {
    Folder f;
    put(f.path + "/fired.jsonl",
        fired_alert_to_json(FiredAlert{std::string(kFiredTrimAbove, 'x'), "", "", 1, 1, false}) + "\n");
    const FiredAlert newest{std::string(c.text_len - base, 'z'), "", "", 10000, 3, false};
    ASSERT_EQ(fired_alert_to_json(newest).size(), c.text_len);
    fired_log_append_file(f.path, newest);
    const std::string after = slurp(f.path + "/fired.jsonl");
    const std::string want = c.kept ? fired_alert_to_json(newest) + "\n" : "\n";
    EXPECT_EQ(after.size(), want.size()) << c.text_len;
    EXPECT_TRUE(after == want) << c.text_len;
  }
}

// A delivery thread that cannot start leaves the store working and says nothing at start;
// a firing that would have gone out says in the fired log that its job was dropped.
TEST(AlertStore, ADeliveryThreadThatCannotStartIsNotReported) {
  Folder f;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // No thread can be made once the default stack is larger than the address space.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{1} << 62);
    if (pthread_setattr_default_np(&attr) != 0) _exit(10);
    bool refused = false;
    try {
      std::thread([] {}).join();
    } catch (const std::system_error&) {
      refused = true;
    }
    if (!refused) _exit(11);
    AlertStore s = alerts_load_and_start(f.path, quick(), nullptr, 1);
    if (!s.messages.empty()) _exit(1);
    if (s.rules.size() != 1) _exit(2);  // the calendar rule
    s.webhook_url = "https://example.org/hook";
    AlertKind ev;
    ev.tag = AlertKindTag::event;
    AlertRule r = alert_rule_new(kGlobalSymbol, "Events", 2, ev);
    alerts_add_rule(s, r, 2);
    AlertObservation o;
    o.kind = AlertObservationKind::event;
    o.text = "CPI";
    o.time = 3;
    alerts_check_and_fire(s, o, kStoreFrameNs);
    if (s.fired.empty() || !s.fired.back().problem ||
        s.fired.back().text != "Not delivered: webhook: delivery is not running, not sent")
      _exit(3);
    _exit(s.messages.empty() ? 0 : 4);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A child saves rules and logs firings as fast as it can and is killed with SIGKILL.
// Every rule file must parse, and the log may lose at most its last line.
TEST(AlertStore, KillNineLosesAtMostTheLastLogLine) {
  Folder f;
  put(f.path + "/events_rule_seeded", "1");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    AlertStore s = alerts_load_and_start(f.path, quick(), nullptr, 1);
    AlertKind ev;
    ev.tag = AlertKindTag::event;
    AlertRule r = alert_rule_new("ES", "ES", 2, ev);
    r.note = std::string(150, 'n');
    for (int i = 0; i < 20; ++i) alerts_add_rule(s, r, i);
    for (int64_t n = 1;; ++n) {
      AlertObservation o;
      o.kind = AlertObservationKind::event;
      o.text = "event";
      o.time = n * 1'000'000'000;
      alerts_check_and_fire(s, o, kStoreFrameNs);
      alerts_save_rules(s, o.time);
      if (n == 20) put(f.path + "/ready", "1");
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(f.path + "/ready") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it write for a while before the kill
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(fs::exists(f.path + "/ready"));

  std::unordered_set<uint64_t> ids;
  auto rules = alert_rule_file_read(slurp(f.path + "/symbols/ES.json"), "ES.json", ids);
  EXPECT_FALSE(rules.message);
  EXPECT_EQ(rules.rules.size(), 20u);
  const std::string log = slurp(f.path + "/fired.jsonl");
  size_t lines = 0, bad = 0, start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = log.size();
    ++lines;
    if (fired_log_parse(log.substr(start, end - start), 1).empty()) {
      ++bad;
      EXPECT_TRUE(last) << "a damaged line before the end";
    }
    start = end + 1;
  }
  EXPECT_GT(lines, 100u);
  EXPECT_LE(bad, 1u);
}

}  // namespace
}  // namespace qx::alert
