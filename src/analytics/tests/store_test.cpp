// The consent record, the counters and their batch files, and the report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "analytics/check.hpp"
#include "analytics/consent.hpp"
#include "analytics/report.hpp"
#include "analytics/store.hpp"
#include "core/json.hpp"
#include "net/tests/peers.hpp"

namespace qx::analytics {
namespace {

namespace fs = std::filesystem;
namespace nt = net::test;

// Bad.Name is on the list of known commands on purpose: it shows that a name must also pass the
// safety rule before it is counted.
const std::vector<std::string> kCommands = {"chart.zoom_in", "panel.add", "Bad.Name"};

// Makes the parent folders too, so a test can lay out files before the store has been opened.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A notice version of 1 is needed, since consent "on" with version 0 does not count. An empty
// label leaves it to the store to make one. A failed ASSERT in here ends this helper but not the
// test that called it.
void consent_on(const fs::path& data, const std::string& label = "") {
  UsageConsent c;
  c.consent = Consent::On;
  c.notice_version = 1;
  c.install_id = label;
  ASSERT_TRUE(usage_consent_save(c, (data / "analytics").string()));
}

// Keeps the order of usage_list_batch_files, so front() is the oldest batch in the tests below.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& p : usage_list_batch_files(folder)) out.push_back(fs::path(p).filename().string());
  return out;
}

// Each field is judged by itself: a bad value falls back to its default and the others stay. A
// version of 5000000 is cut to 1000000 and -3 is raised to 0, while 2.5 counts as none. Of two
// "consent" members the first wins. Text that is not one JSON object gives the default record.
TEST(UsageConsent, ReadingKeepsWhatFitsAndDefaultsTheRest) {
  const std::string label = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    UsageConsent want;
  } cases[] = {
      {R"({"consent": "on"})", {Consent::On, "", 0, 0, ""}},
      {R"({"consent": "ON", "notice_version": 1})", {Consent::Unset, "", 1, 0, ""}},
      {R"({"notice_version": 2.0})", {Consent::Unset, "", 2, 0, ""}},
      {R"({"notice_version": 2.5})", {}},
      {R"({"notice_version": 5000000})", {Consent::Unset, "", 1'000'000, 0, ""}},
      {R"({"notice_version": -3, "decided_ms": -7})", {Consent::Unset, "", 0, -7, ""}},
      {R"({"install_id": "0123456789ABCDEF0123456789abcdef"})", {}},
      {R"({"install_id": "0123456789abcdef0123456789abcde"})", {}},
      {R"({"install_id": ")" + label + R"(", "consent": "off", "endpoint": "https://u"})",
       {Consent::Off, label, 0, 0, "https://u"}},
      {R"({"consent": "on", "consent": "off"})", {Consent::On, "", 0, 0, ""}},
      {R"(["on"])", {}},
      {R"({"consent": "on"} x)", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_consent_from_text(c.text), c.want) << c.text;
  // The same choice with two versions: without a notice version of at least 1 the "on" is kept in
  // the record but nothing is counted.
  EXPECT_FALSE(usage_counting_on({Consent::On, "", 0, 0, ""}));
  EXPECT_TRUE(usage_counting_on({Consent::On, "", 1, 0, ""}));

  // The folder a/b does not exist yet, so the save has to make it along with its parent.
  nt::TempDir dir;
  const UsageConsent saved{Consent::On, label, 1'000'000, 1'700'000'000'123, "https://example.org/u"};
  ASSERT_TRUE(usage_consent_save(saved, dir.file("a/b")));
  EXPECT_EQ(usage_consent_read(dir.file("a/b")), saved);
  EXPECT_EQ(fs::directory_iterator(dir.file("a/b"))->path().filename(), "settings.json") << "no temporary left";
  // Fixes the bytes of the file: the order of the members, two spaces of indent and no newline at
  // the end.
  EXPECT_EQ(nt::slurp(dir.file("a/b/settings.json")),
            "{\n  \"v\": 1,\n  \"consent\": \"on\",\n  \"notice_version\": 1000000,\n  \"decided_ms\": 1700000000123,\n"
            "  \"endpoint\": \"https://example.org/u\",\n  \"install_id\": \"" +
                label + "\"\n}");
  // A missing record reads as the default one, which has no consent, and is not an error.
  EXPECT_EQ(usage_consent_read(dir.file("missing")), UsageConsent{});
}

// Two labels of 32 hex digits, 128 bits each, will not be equal by chance, so an equal pair means
// a source that repeats itself.
TEST(UsageConsent, RandomLabelsAreHexAndDiffer) {
  const std::string a = usage_random_hex(32), b = usage_random_hex(32), c = usage_random_hex(16);
  EXPECT_TRUE(usage_is_hex_label(a, 32));
  EXPECT_TRUE(usage_is_hex_label(c, 16));
  EXPECT_NE(a, b);
  // An odd length must come out exact, though a byte makes two digits.
  EXPECT_EQ(usage_random_hex(5).size(), 5u);
}

TEST(UsageHistogram, BucketsAndQuantiles) {
  EXPECT_EQ(usage_bucket(0.01), 0u);
  EXPECT_EQ(usage_bucket(0.0), 0u);
  EXPECT_EQ(usage_bucket(1.0), 41u);
  EXPECT_EQ(usage_bucket(16.7), 66u);
  EXPECT_EQ(usage_bucket(600000.0), 159u);
  UsageHistogram h;
  // Fills the histogram by hand. The buckets, the sample count and the maximum have to move
  // together, because the quantile uses all three.
  for (double v : {1.0, 1.0, 1.0, 16.7}) {
    ++h.buckets[usage_bucket(v)];
    ++h.samples;
    h.max = std::max(h.max, v);
  }
  // Three of the four samples are in bucket 41, so the median is that bucket's upper edge, 0.01 *
  // 1.12^41 or about 1.0422, and not the 1.0 that was put in.
  EXPECT_EQ(usage_quantile(h, 0.5), 1.0421708689432776);
  // The edge of bucket 66 is about 17.72, more than any sample seen, so the result is held down to
  // the maximum of 16.7.
  EXPECT_EQ(usage_quantile(h, 0.99), 16.7);
  // With a single sample the cap by the maximum gives back the exact value even for the median.
  UsageHistogram one;
  ++one.buckets[usage_bucket(16.7)];
  one.samples = 1;
  one.max = 16.7;
  EXPECT_EQ(usage_quantile(one, 0.5), 16.7);
}

// The tally is removed at open even with counting off. Otherwise its crashes would still be there
// to enter a batch if counting were turned on later.
TEST(UsageStore, CountingOffCountsAndWritesNothingButStillEatsTheTally) {
  nt::TempDir dir;
  write(dir.path() / "analytics/crashes.tally", "panic\n");
  auto s = usage_store_open(dir.path().string(), kCommands);
  EXPECT_FALSE(fs::exists(dir.path() / "analytics/crashes.tally"));
  usage_note_feature(*s, "chart.zoom_in");
  usage_note_frame_ms(*s, 3);
  EXPECT_TRUE(usage_store_take_events(*s).empty());
  auto r = usage_store_flush(*s);
  ASSERT_TRUE(r);
  // The flush succeeds with an empty optional: having nothing to write is a normal result,
  // distinct from a failed write.
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(dir.path() / "analytics/pending"));
}

TEST(UsageStore, OpenWithCountingOnWritesTheFirstBatchWithCrashes) {
  nt::TempDir dir;
  // No label is given, so opening must make one, save it in the record and use it in the batch.
  consent_on(dir.path());
  // Blanks and the carriage return around a word are trimmed and the empty line is skipped, which
  // makes two panics and one gpu_lost.
  write(dir.path() / "analytics/crashes.tally", "panic\n panic\r\ngpu_lost\n\n");
  auto s = usage_store_open(dir.path().string(), kCommands);
  EXPECT_FALSE(fs::exists(dir.path() / "analytics/crashes.tally"));
  const auto files = usage_list_batch_files(s->folder + "/pending");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(s->pending_count.load(), 1u);
  // The name is 13 digits, a dash, 16 characters and .json: 13 + 1 + 16 + 5 = 35.
  EXPECT_EQ(fs::path(files[0]).filename().string().size(), 35u);
  const std::string label = usage_consent_read(s->folder).install_id;
  ASSERT_TRUE(usage_is_hex_label(label, 32)) << "a label was made and saved";
  // Puts the store's own output through the check, so the writer and the rules cannot drift apart
  // unnoticed.
  auto c = usage_batch_check(nt::slurp(files[0]));
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->install_id, label);
  const auto& ev = core::json_object_get(c->doc, "events")->arr;
  // The opening itself counts as one session and comes first; the crashes follow in alphabetical
  // order, not in the order of the tally.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(core::json_to_string(ev[0]), R"({"kind":"session","count":1})");
  EXPECT_EQ(core::json_to_string(ev[1]), R"({"kind":"crash","type":"gpu_lost","count":1})");
  EXPECT_EQ(core::json_to_string(ev[2]), R"({"kind":"crash","type":"panic","count":2})");

  // Nothing counted: a flush only moves the time.
  auto r = usage_store_flush(*s);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(usage_list_batch_files(s->folder + "/pending").size(), 1u);

  // Known, safe command names only; 400 ids at most.
  usage_note_feature(*s, "chart.zoom_in");
  // This name is known but unsafe, and the next one is safe but unknown. Either flaw is enough to
  // leave it uncounted.
  usage_note_feature(*s, "Bad.Name");
  usage_note_feature(*s, "trade.unknown");
  EXPECT_EQ(s->counters.features, (std::map<std::string, uint64_t>{{"chart.zoom_in", 1}}));
  // Without a list of known names the safety rule alone decides, which lets the loop invent ids.
  s->known_names.reset();
  // chart.zoom_in already holds one of the 400 places, so cmd.n0 to cmd.n398 fill the other 399
  // and cmd.n399 is the first to be left out.
  for (int i = 0; i < 420; ++i) usage_note_feature(*s, "cmd.n" + std::to_string(i));
  // A full table still counts an id it already has; the limit is on new ids.
  usage_note_feature(*s, "chart.zoom_in");
  EXPECT_EQ(s->counters.features.size(), 400u);
  EXPECT_EQ(s->counters.features["chart.zoom_in"], 2u);
  EXPECT_FALSE(s->counters.features.contains("cmd.n399"));
}

// The figures for feed lag travel inside the perf event, and that event exists only when at least
// one frame was timed.
TEST(UsageStore, PerfEventFromTheHistograms) {
  nt::TempDir dir;
  consent_on(dir.path());
  auto s = usage_store_open(dir.path().string(), kCommands);
  // A negative and an infinite time are dropped, which is why one frame is reported further down
  // and not three.
  usage_note_frame_ms(*s, -1);
  usage_note_frame_ms(*s, std::numeric_limits<double>::infinity());
  usage_note_feed_lag_ms(*s, 5);
  EXPECT_TRUE(usage_store_take_events(*s).empty()) << "lags alone make no perf event";
  usage_note_frame_ms(*s, 16.7);
  s->gpu_backend = "vulkan";
  s->refresh_hz = 60;
  // Taking the events does not clear the counters: the flush below still finds this frame and
  // writes a batch.
  auto ev = usage_store_take_events(*s);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].frames, 1u);
  EXPECT_EQ(ev[0].frame_ms_p50, 16.7);
  EXPECT_EQ(ev[0].frame_ms_p99, 16.7);
  EXPECT_EQ(ev[0].frame_ms_max, 16.7);
  EXPECT_EQ(ev[0].lag_samples, 1u);
  EXPECT_EQ(ev[0].feed_lag_ms_p50, 5.0);
  EXPECT_EQ(ev[0].gpu_backend, "vulkan");
  auto r = usage_store_flush(*s);
  ASSERT_TRUE(r && *r);
  // A flush starts the figures afresh, but the graphics back end is a property of the running
  // program and must be there for the next batch.
  EXPECT_EQ(s->counters.frame_ms.samples, 0u);
  EXPECT_EQ(s->gpu_backend, "vulkan") << "the back end stays";
}

// The flush takes the counts out before it writes and has to put them back when the write fails.
// Frame times are not put back, so those of a failed batch are lost.
TEST(UsageStore, AFailedWriteKeepsTheCountsButNotThePerfFigures) {
  nt::TempDir dir;
  consent_on(dir.path(), "0123456789abcdef0123456789abcdef");
  auto s = usage_store_open(dir.path().string(), kCommands);
  fs::remove_all(s->folder + "/pending");
  // A plain file under the folder's name makes it impossible to create a batch there, whatever
  // rights the test runs with.
  write(s->folder + "/pending", "a file in the folder's place");
  usage_note_feature(*s, "chart.zoom_in");
  usage_note_frame_ms(*s, 4);
  {
    std::lock_guard g(s->lock);
    s->counters.views[{"kraken", "BTC-USD"}] = 3;
    s->counters.sessions = 2;
  }
  auto r = usage_store_flush(*s);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  // The numbers must be exactly the old ones: a smaller one would mean lost counts, a larger one
  // counts added back twice.
  EXPECT_EQ(s->counters.sessions, 2u);
  EXPECT_EQ(s->counters.features["chart.zoom_in"], 1u);
  EXPECT_EQ((s->counters.views[{"kraken", "BTC-USD"}]), 3u);
  EXPECT_EQ(s->counters.frame_ms.samples, 0u);
}

TEST(UsageStore, PendingIsPrunedOldestFirst) {
  nt::TempDir dir;
  consent_on(dir.path(), "0123456789abcdef0123456789abcdef");
  const fs::path pending = dir.path() / "analytics/pending";
  auto name = [](int i) {
    char buf[64];
    // The zero padding makes the order of the names the order of the times, which is what "oldest
    // first" rests on.
    std::snprintf(buf, sizeof buf, "%013d-0000000000000000.json", i);
    return std::string(buf);
  };
  // Times 10 to 109 are far in the past, so the batch written at open sorts after all of them and
  // the one with time 10 is dropped.
  for (int i = 0; i < 100; ++i) write(pending / name(10 + i), "{}");
  // Neither this file nor the bare .json below has the form of a batch name, so they are not
  // counted towards the limit and must not be deleted.
  write(pending / "notes.txt", "x");
  write(pending / ".json", "x");
  auto s = usage_store_open(dir.path().string(), kCommands);  // writes the 101st
  auto left = names(pending.string());
  EXPECT_EQ(left.size(), 100u);
  EXPECT_EQ(left.front(), "0000000000011-0000000000000000.json");
  EXPECT_TRUE(fs::exists(pending / "notes.txt"));
  EXPECT_TRUE(fs::exists(pending / ".json"));

  fs::remove_all(pending);
  // Now the size decides, not the number. With the new batch there are four files; dropping one
  // still leaves a little over 2 MiB, which is too much, and dropping a second leaves a little
  // over 1 MiB, which may stay.
  for (int i = 0; i < 3; ++i) write(pending / name(10 + i), std::string(1'048'576, ' '));
  usage_note_feature(*s, "chart.zoom_in");
  ASSERT_TRUE(usage_store_flush(*s));
  left = names(pending.string());
  ASSERT_EQ(left.size(), 2u) << "3 MiB and a little: the two oldest go";
  EXPECT_EQ(left.front(), "0000000000012-0000000000000000.json");
}

// A batch that cannot be written (here: the file-size limit of the process) makes no
// room: the 100 batches waiting to be sent all stay.
TEST(UsageStore, AFailedWriteRemovesNoWaitingBatch) {
  nt::TempDir dir;
  consent_on(dir.path(), "0123456789abcdef0123456789abcdef");
  auto s = usage_store_open(dir.path().string(), kCommands);
  const fs::path pending = dir.path() / "analytics/pending";
  // Removes the batch that opening has just written, so exactly the 100 files made below are
  // waiting.
  fs::remove_all(pending);
  for (int i = 0; i < 100; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%013d-0000000000000000.json", 10 + i);
    write(pending / buf, "{}");
  }
  usage_note_feature(*s, "chart.zoom_in");
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  rlimit small = was;
  // Lowers only the soft limit, which a process may raise again up to the hard one. Sixteen bytes
  // are too few for any batch.
  small.rlim_cur = 16;
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it turns
  // into an ordinary write error that the flush can report.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = usage_store_flush(*s);
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::signal(SIGXFSZ, old_handler);
  // Checked after the limit and the handler are back: a failed ASSERT leaves the test at once and
  // would otherwise hand the tiny limit to the tests that follow.
  ASSERT_FALSE(r);
  EXPECT_EQ(names(pending.string()).size(), 100u);
  // The oldest file is the one that would go first if room were made before the write had
  // succeeded.
  EXPECT_EQ(names(pending.string()).front(), "0000000000010-0000000000000000.json");
  // As in the test above, the count goes back into the store for the next flush.
  EXPECT_EQ(s->counters.features["chart.zoom_in"], 1u);
}

TEST(UsageStore, AFlushDropsABatchWhoseLabelWasErasedMeanwhile) {
  nt::TempDir dir;
  consent_on(dir.path(), "0123456789abcdef0123456789abcdef");
  auto s = usage_store_open(dir.path().string(), kCommands);
  fs::remove_all(s->folder + "/pending");
  usage_note_feature(*s, "chart.zoom_in");
  // The outer optional tells whether the thread has stored a result at all; inside it is the
  // flush's own success or error, and inside that the batch, if one was written.
  std::optional<std::expected<std::optional<std::string>, UsageIoError>> r;
  {
    // The delete holds the save lock while it erases: the flush cuts its batch, then waits.
    std::unique_lock sg(s->save_lock);
    std::thread t([&] { r = usage_store_flush(*s); });
    // Empty features show that the flush has taken its batch under the old label. Changing the
    // label earlier would let the batch carry the new one and the test would miss its case.
    while (true) {
      std::lock_guard g(s->lock);
      if (s->counters.features.empty()) break;
    }
    // Gives the flush time to reach the save lock. The outcome does not hang on it, since the
    // label is changed before that lock is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard g(s->lock);
      // Stands in for the deletion: the batch already cut carries the old label, which no longer
      // matches the record.
      s->consent.install_id = usage_random_hex(32);
    }
    // Must come before the join, or the thread would wait for the lock and this test for the
    // thread.
    sg.unlock();
    t.join();
  }
  ASSERT_TRUE(r && *r);
  EXPECT_FALSE(**r) << "nothing written";
  EXPECT_TRUE(usage_list_batch_files(s->folder + "/pending").empty());
}

// Compares the whole text for an empty store, then looks for single passages as files are added.
// The report reads the folder anew at each call, so the same store can be used throughout.
TEST(UsageReport, EmptyStoreAndStoredFiles) {
  nt::TempDir dir;
  auto s = usage_store_open(dir.path().string(), kCommands);
  EXPECT_EQ(usage_report_text(*s),
            "YOUR USAGE DATA, exactly as stored on this computer\n" + std::string(52, '=') +
                "\n\nUsage data is OFF (nothing is collected).\nServer address: none set - nothing is sent anywhere\n"
                "Install label: (none)\n\n1. Counted since the last saved batch (in memory):\n   nothing\n\n"
                "2. Saved batches waiting to be sent (0):\n\n3. Batches already sent (0):\n");
  // The line "other" is in the tally but not in the reported counts.
  write(s->folder + "/crashes.tally", "panic\npanic\ngpu_lost\nother\n");
  write(s->folder + "/pending/0000000000001-a.json", "{\"a\":[1,{}]}");
  // Text that does not parse is shown as it is, while the valid batch before it is laid out with
  // indents.
  write(s->folder + "/pending/0000000000002-b.json", "{broken");
  // A folder with a batch's name makes the read fail. The entry must still be listed and counted,
  // with nothing under it.
  fs::create_directories(s->folder + "/sent/0000000000003-c.json");  // cannot be read as a file
  const std::string t = usage_report_text(*s);
  EXPECT_NE(t.find("   nothing\n   crashes noted for the next batch: {\"gpu_lost\": 1, \"panic\": 2}\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("(2):\n--- 0000000000001-a.json\n{\n  \"a\": [\n    1,\n    {}\n  ]\n}\n"
                   "--- 0000000000002-b.json\n{broken\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("3. Batches already sent (1):\n--- 0000000000003-c.json\n\n"), std::string::npos) << t;
  // A file that is not UTF-8 text cannot be read as text: listed with an empty text.
  write(s->folder + "/pending/0000000000004-d.json", "{\"a\":\"caf\xE9\"}");
  EXPECT_NE(usage_report_text(*s).find("--- 0000000000004-d.json\n\n\n3. Batches"), std::string::npos)
      << usage_report_text(*s);
  // With no crash of a counted type the whole line is left out, not shown with an empty list.
  write(s->folder + "/crashes.tally", "other\n");
  EXPECT_EQ(usage_report_text(*s).find("crashes noted"), std::string::npos);
  // A tally that is not UTF-8 text cannot be read as text: no crash line at all.
  write(s->folder + "/crashes.tally", "panic\ngpu_lost\n\xE9\n");
  EXPECT_EQ(usage_report_text(*s).find("crashes noted"), std::string::npos) << usage_report_text(*s);
}

// A tally that is not UTF-8 text is not read: the first batch counts no crash, and the file
// is gone all the same.
TEST(UsageStore, OpenWithATallyThatIsNotTextCountsNoCrash) {
  nt::TempDir dir;
  consent_on(dir.path());
  write(dir.path() / "analytics/crashes.tally", "panic\ngpu_lost\n\xE9\n");
  auto s = usage_store_open(dir.path().string(), kCommands);
  EXPECT_FALSE(fs::exists(dir.path() / "analytics/crashes.tally"));
  const auto files = usage_list_batch_files(s->folder + "/pending");
  // The batch is still written, because the session counted at opening does not depend on the
  // tally.
  ASSERT_EQ(files.size(), 1u);
  const std::string batch = nt::slurp(files[0]);
  EXPECT_EQ(batch.find("panic"), std::string::npos) << batch;
  EXPECT_EQ(batch.find("gpu_lost"), std::string::npos) << batch;
}

// Events that have not been saved appear in the report in the form they would have in a batch
// file.
TEST(UsageReport, ShowsTheBatchInMemory) {
  nt::TempDir dir;
  consent_on(dir.path(), "0123456789abcdef0123456789abcdef");
  auto s = usage_store_open(dir.path().string(), kCommands);
  usage_note_feature(*s, "panel.add");
  const std::string t = usage_report_text(*s);
  EXPECT_NE(t.find("Usage data is ON.\n"), std::string::npos);
  EXPECT_NE(t.find("Install label: 0123456789abcdef0123456789abcdef\n"), std::string::npos);
  EXPECT_NE(t.find("      \"kind\": \"feature\",\n      \"id\": \"panel.add\",\n      \"count\": 1\n"),
            std::string::npos)
      << t;
  // Showing the data must not use it up, or the next flush would miss what the user has just
  // looked at.
  EXPECT_EQ(s->counters.features.size(), 1u) << "the report leaves the counters as they are";
}

// Runs flushes in a loop until it is killed; started by the test below.
TEST(UsageStore, FlushLoopChild) {
  const char* data = std::getenv("QX_USAGE_FLUSH_LOOP");
  // In a normal run the variable is not set and the test is skipped; without this the endless loop
  // below would hang the whole program.
  if (!data) GTEST_SKIP() << "runs only as the child of KilledInAFlushLoop";
  auto s = usage_store_open(data, kCommands);
  std::ofstream(std::string(data) + "/ready") << "1";
  for (uint64_t i = 0;; ++i) {
    // Gives each flush something to write, since a flush without counts makes no file and the loop
    // would do no work worth interrupting.
    for (int k = 0; k < 50; ++k) usage_note_feature(*s, "chart.zoom_in");
    usage_note_frame_ms(*s, double(i % 40));
    (void)usage_store_flush(*s);
  }
}

// Kills a writing process three times and then has the Python checker read every batch left
// behind. A half-written file under a batch name would show up as a line that does not begin with
// "ok".
TEST(UsageStore, KilledInAFlushLoopLeavesOnlyWholeCheckedBatches) {
  nt::TempDir dir;
  consent_on(dir.path(), "0123456789abcdef0123456789abcdef");
  for (int round = 0; round < 3; ++round) {
    fs::remove(dir.path() / "ready");
    // Starts this same test program again, narrowed to the one child test; the variable carries
    // the folder and tells the child to run.
    nt::Process child({"/proc/self/exe", "--gtest_filter=UsageStore.FlushLoopChild"}, dir.file("child.log"),
                      {"QX_USAGE_FLUSH_LOOP=" + dir.path().string()});
    // Each round lets the child write a few whole batches however slow the machine, then
    // kills it a varying while later, most likely within a write.
    const std::string pending = (dir.path() / "analytics/pending").string();
    // Batches from earlier rounds stay in the folder, so the target grows from 4 to 8 to 12.
    const size_t enough = 4 * (size_t(round) + 1);
    // Stops waiting after 60 seconds even if the child writes nothing, so a broken child ends in a
    // failed count below and not in a hang.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         usage_list_batch_files(pending).size() < enough && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Waits 150, 220 and 290 ms, so the kill falls at a different point of the loop in each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 70 * round));
    ::kill(child.pid(), SIGKILL);
    child.stop();
  }
  const auto files = usage_list_batch_files((dir.path() / "analytics/pending").string());
  // Shows that there was something to check; an empty folder would pass the rest without proving
  // anything.
  ASSERT_GE(files.size(), 10u);
  // Room is made only once a new batch is written: a kill between the two leaves one over.
  EXPECT_LE(files.size(), 101u);
  std::string cmd = nt::python() + " " + (nt::source_dir() / "src/analytics/tests/usage_batch_checker.py").string();
  for (const auto& f : files) cmd += " " + f;
  cmd += " > " + dir.file("checked.txt");
  ASSERT_EQ(nt::run(cmd), 0);
  const std::string out = nt::slurp(dir.file("checked.txt"));
  size_t lines = 0;
  // Walks the output line by line, and the step also counts the lines. A line that is not "ok" is
  // printed in full, with the checker's reason.
  for (size_t from = 0; from < out.size(); from = out.find('\n', from) + 1, ++lines)
    EXPECT_TRUE(out.compare(from, 3, "ok ") == 0) << out.substr(from, out.find('\n', from) - from);
  // One line for each file, so no batch was skipped by the checker.
  EXPECT_EQ(lines, files.size());
  // The consent record lies beside the batches and must also have come through the kills readable,
  // with its label.
  EXPECT_TRUE(usage_is_hex_label(usage_consent_read(dir.file("analytics")).install_id, 32));
}

}  // namespace
}  // namespace qx::analytics
