// Turning usage data on and off, saving the server address, and the delete and upload
// jobs against a usage-data server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "analytics/consent.hpp"
#include "analytics/store.hpp"
#include "app/usage/usage_actions.hpp"
#include "core/json.hpp"
#include "net/tests/peers.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
namespace nt = net::test;
using analytics::Consent;

// The parent folder is made first because an ofstream does not create folders. The stream is a
// temporary that closes at the end of its statement, so the text is written out by the time the
// function returns.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(UsageConsentSwitch, OnMakesALabelAndCountsASession) {
  nt::TempDir dir;
  auto s = analytics::usage_store_open(dir.path().string(), {});
  ASSERT_TRUE(usage_set_consent(*s, true));
  EXPECT_TRUE(s->counting.load());
  // A copy, so that the label can be compared after the next call. Turning on what is already on
  // keeps the label but counts another session.
  const std::string label = s->consent.install_id;
  EXPECT_TRUE(analytics::usage_is_hex_label(label, 32));
  EXPECT_EQ(s->counters.sessions, 1u);
  ASSERT_TRUE(usage_set_consent(*s, true));
  EXPECT_EQ(s->consent.install_id, label);
  EXPECT_EQ(s->counters.sessions, 2u);
  ASSERT_TRUE(usage_set_consent(*s, false));
  EXPECT_FALSE(s->counting.load());
  // Turning off throws away what was counted, so the two sessions are gone and not just paused.
  EXPECT_EQ(s->counters.sessions, 0u);
  // Read back from the folder, to show that the choice was saved and not only changed in memory.
  EXPECT_EQ(analytics::usage_consent_read(s->folder).consent, Consent::Off);
}

TEST(UsageConsentSwitch, AFailedSaveLeavesCountingOffAndKeepsTheChoiceInMemory) {
  nt::TempDir dir;
  auto s = analytics::usage_store_open(dir.path().string(), {});
  // A folder where the record should go: the rename over it fails.
  fs::create_directories(fs::path(s->folder) / "settings.json" / "x");
  auto r = usage_set_consent(*s, true);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_FALSE(s->counting.load());
  // There is a flag for the whole process besides the store's own, and a failed save must leave
  // both off.
  EXPECT_FALSE(analytics::usage_process_counting());
  EXPECT_EQ(s->consent.consent, Consent::On) << "memory keeps the choice asked for";
  EXPECT_EQ(s->consent.notice_version, 1u);
  EXPECT_TRUE(analytics::usage_is_hex_label(s->consent.install_id, 32));
  EXPECT_EQ(s->counters.sessions, 0u) << "nothing is counted while counting is off";
  // Turning off while the file still cannot be written: off in memory, nothing counted.
  ASSERT_FALSE(usage_set_consent(*s, false));
  EXPECT_EQ(s->consent.consent, Consent::Off);
  EXPECT_FALSE(s->counting.load());
  fs::remove_all(fs::path(s->folder) / "settings.json");
  ASSERT_TRUE(usage_set_consent(*s, true));
  EXPECT_TRUE(s->counting.load());
  // The count is 1 and not 2 or more, because the failed attempt before added no session.
  EXPECT_EQ(s->counters.sessions, 1u);
  EXPECT_EQ(analytics::usage_consent_read(s->folder).consent, Consent::On);
}

TEST(UsageEndpointSave, TrimsAndKeepsTheNewAddressInMemoryWhenItCannotSave) {
  nt::TempDir dir;
  auto s = analytics::usage_store_open(dir.path().string(), {});
  // Blanks at both ends and all slashes at the end are removed, so "/in// " is stored as "/in".
  EXPECT_EQ(usage_save_endpoint(*s, "  https://usage.example.org/in// "), "Server address saved.");
  EXPECT_EQ(s->consent.endpoint, "https://usage.example.org/in");
  EXPECT_EQ(analytics::usage_consent_read(s->folder).endpoint, "https://usage.example.org/in");
  EXPECT_EQ(usage_save_endpoint(*s, "https://usage.example.org/?x"),
            "Not saved: server address: remove spaces, ? and # from the address.");
  // An address that breaks the rules leaves the old one in place. This differs from a failed write
  // below, where the new address stays in memory.
  EXPECT_EQ(s->consent.endpoint, "https://usage.example.org/in");
  // The saved file has to go first, since a folder cannot be created under a name that a file
  // already has.
  fs::remove(fs::path(s->folder) / "settings.json");
  fs::create_directories(fs::path(s->folder) / "settings.json" / "x");
  const std::string t = usage_save_endpoint(*s, "https://other.example.org");
  EXPECT_TRUE(t.starts_with("Not saved: server address: could not save: ")) << t;
  EXPECT_EQ(s->consent.endpoint, "https://other.example.org") << "memory keeps the address asked for";
  fs::remove_all(fs::path(s->folder) / "settings.json");
  EXPECT_EQ(analytics::usage_consent_read(s->folder).endpoint, "") << "the file was never written";
  EXPECT_EQ(usage_save_endpoint(*s, "   "), "Server address cleared: nothing is sent.");
  EXPECT_EQ(s->consent.endpoint, "");
  // An address pasted with no-break spaces around it is the same address.
  EXPECT_EQ(usage_save_endpoint(*s, "\xC2\xA0https://usage.example.org/\xE3\x80\x80"), "Server address saved.");
  EXPECT_EQ(s->consent.endpoint, "https://usage.example.org");
  // An address made only of a no-break space counts as empty after trimming, so it clears the
  // setting and is not refused.
  EXPECT_EQ(usage_save_endpoint(*s, "\xC2\xA0"), "Server address cleared: nothing is sent.");
}

// The order of the members matters. The folder and port must exist before the process that uses
// them is started, and as members are destroyed in reverse, the process goes before the folder
// with its logs.
struct Server {
  nt::TempDir dir;
  uint16_t port = nt::free_port();
  std::unique_ptr<nt::Process> proc;
  explicit Server(const std::string& statuses) {
    proc = std::make_unique<nt::Process>(
        std::vector<std::string>{nt::python(), (nt::source_dir() / "src/analytics/tests/usage_server.py").string(),
                                 std::to_string(port), dir.file("log.jsonl"), statuses},
        dir.file("server.log"));
    // Waiting here keeps the first request from arriving before the server listens. It is an
    // EXPECT because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(nt::wait_listening(port));
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port); }
  // The file is read anew at each call, so the text includes requests logged since the last one.
  std::string log() const { return nt::slurp(dir.file("log.jsonl")); }
};

// The consent record is written before the store is opened, so that the store starts with counting
// on and this fixed label. The known label lets a test notice when a new one has replaced it.
analytics::UsageStorePtr counting_store(const fs::path& data) {
  analytics::UsageConsent c;
  c.consent = Consent::On;
  c.notice_version = 1;
  c.install_id = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(analytics::usage_consent_save(c, (data / "analytics").string()));
  return analytics::usage_store_open(data.string(), {"chart.zoom_in"});
}

TEST(UsageDelete, OneStoredFileIsCountedInTheSingular) {
  nt::TempDir dir;
  auto s = counting_store(dir.path());
  // Cleared so that the job's count covers just the files the test puts there itself.
  fs::remove_all(s->folder + "/pending");
  put(fs::path(s->folder) / "crashes.tally", "panic\n");
  EXPECT_EQ(usage_delete_job(*s), "Deleted 1 stored file and everything counted so far. Usage data stays on.");
}

TEST(UsageDelete, EverythingGoesAndTheServerIsAsked) {
  nt::TempDir dir;
  auto s = counting_store(dir.path());
  fs::remove_all(s->folder + "/pending");
  // Three waiting batches, two sent ones and the crash tally make the 6 files the reply must name.
  for (int i = 0; i < 3; ++i)
    put(fs::path(s->folder) / "pending" / ("000000000000" + std::to_string(i) + "-a.json"), "{}");
  for (int i = 0; i < 2; ++i)
    put(fs::path(s->folder) / "sent" / ("000000000000" + std::to_string(i) + "-a.json"), "{}");
  put(fs::path(s->folder) / "crashes.tally", "panic\n");
  EXPECT_EQ(usage_delete_job(*s), "Deleted 6 stored file(s) and everything counted so far. Usage data stays on.");
  EXPECT_FALSE(fs::exists(s->folder + "/pending"));
  EXPECT_FALSE(fs::exists(s->folder + "/sent"));
  // A delete also replaces the install label, so what is counted later is not tied to the erased
  // data.
  EXPECT_NE(s->consent.install_id, "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(analytics::usage_is_hex_label(s->consent.install_id, 32));

  Server server("200");
  ASSERT_EQ(usage_save_endpoint(*s, server.address()), "Server address saved.");
  // Taken before the job runs, because the job gives the store a new label. The server has to be
  // asked about the old one, under which its copy is filed.
  const std::string label = s->consent.install_id;
  EXPECT_EQ(usage_delete_job(*s),
            "Deleted 0 stored file(s) and everything counted so far. Usage data stays on. "
            "The server was asked to erase its copy.");
  EXPECT_NE(server.log().find("/v1/erase"), std::string::npos);
  EXPECT_NE(server.log().find(label), std::string::npos);

  // Nothing listens on a port that was just found free, so the connection fails. The local delete
  // still goes through, and the reply adds the reason and what happens to the server's copy.
  ASSERT_EQ(usage_save_endpoint(*s, "http://127.0.0.1:" + std::to_string(nt::free_port())), "Server address saved.");
  const std::string t = usage_delete_job(*s);
  EXPECT_NE(t.find(" The server could not be asked (could not reach the server: "), std::string::npos) << t;
  EXPECT_TRUE(t.ends_with("); its copy stays until you contact us with your install label.")) << t;
}

TEST(UsageUploadJob, RepliesAndStoredResults) {
  nt::TempDir dir;
  auto s = counting_store(dir.path());
  fs::remove_all(s->folder + "/pending");
  EXPECT_EQ(usage_upload_job(*s), "Nothing sent: no server address is set, so nothing is sent.");
  // The stored result is the bare reason, without the "Nothing sent:" that the reply puts in
  // front.
  EXPECT_EQ(s->last_send.value_or(""), "no server address is set, so nothing is sent");
  Server server("200");
  ASSERT_EQ(usage_save_endpoint(*s, server.address()), "Server address saved.");
  // An upload with nothing waiting counts as a success, and it replaces the stored reason from the
  // attempt before.
  EXPECT_EQ(usage_upload_job(*s), "Sent 0 batch(es).");
  EXPECT_EQ(s->last_send.value_or(""), "sent 0 batch(es)");
  usage_note_feature(*s, "chart.zoom_in");
  // An upload sends batches and not live counters, so the flush has to turn the noted feature into
  // a batch first.
  ASSERT_TRUE(analytics::usage_store_flush(*s));
  EXPECT_EQ(usage_upload_job(*s), "Sent 1 batch.");
  EXPECT_EQ(s->sent_count.load(), 1u);
  ASSERT_TRUE(usage_set_consent(*s, false));
  EXPECT_EQ(usage_upload_job(*s), "Nothing sent: usage data is off.");
  EXPECT_EQ(s->last_send.value_or(""), "sent 1 batch") << "left as it was";

  // Through the named thread and the reply slot.
  ASSERT_TRUE(usage_set_consent(*s, true));
  ASSERT_TRUE(analytics::usage_store_flush(*s));  // the session of the turn-on
  auto slot = usage_start_job(s, UsageJob::upload);
  ASSERT_TRUE(slot);
  // The job answers from another thread, so the slot is polled every 5 ms. The 60 seconds only
  // limit a job that hangs, as the loop ends with the first reply.
  std::optional<std::string> reply;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !reply && std::chrono::steady_clock::now() < until;) {
    reply = usage_reply_take(*slot);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // If no reply came in time, value_or gives an empty text and the comparison fails without
  // reading an empty optional.
  EXPECT_EQ(reply.value_or(""), "Sent 1 batch.");
  // Taking the reply empties the slot, so the same answer cannot be shown twice.
  EXPECT_FALSE(*slot);
}

}  // namespace
}  // namespace qx::app
