// Sending to a usage-data server on loopback: the address check, the status classes
// and the erase request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "analytics/consent.hpp"
#include "analytics/store.hpp"
#include "analytics/upload.hpp"
#include "core/json.hpp"
#include "net/tests/peers.hpp"

namespace qx::analytics {
namespace {

namespace fs = std::filesystem;
namespace nt = net::test;

// Each row's result is folded into one string, the address on success or "!" plus the error's
// text, so one comparison checks both the outcome and the exact wording.
TEST(UsageEndpoint, AddressCheck) {
  const std::string bad_chars = "server address: remove spaces, ? and # from the address";
  const std::string scheme = "server address: the address must start with https://";
  const std::string host = "server address: the address needs a host and must not contain a user name or password";
  const std::string plain = "server address: plain http:// is only allowed to this computer; use https://";
  // The two long rows sit on either side of the length limit: the part before the a's is 26 bytes,
  // so 174 of them make exactly 200 and pass, while 180 make 206 and fail. The row with a no-break
  // space inside is split into two literals because a hex escape takes in every hex digit that
  // follows, and b is one.
  struct Case {
    std::string in;
    std::string want;  // the address, or "!" and the error's text
  } cases[] = {
      {"  https://usage.example.org/base/// \t", "https://usage.example.org/base"},
      {"http://localhost:8080/x", "http://localhost:8080/x"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://192.168.1.5/x", "!" + plain},
      {"http://localhost.example.org", "!" + plain},
      {"HTTPS://usage.example.org", "!" + scheme},
      {"ftp://usage.example.org", "!" + scheme},
      {"https://user:pw@usage.example.org", "!" + host},
      {"https:///path", "!" + host},
      {"https://usage.example.org/a b", "!" + bad_chars},
      {"https://usage.example.org/a\xc2\xa0"
       "b",
       "!" + bad_chars},
      {"https://usage.example.org/?x=1", "!" + bad_chars},
      {"https://usage.example.org/#x", "!" + bad_chars},
      {"https://usage.example.org/" + std::string(180, 'a'), "!" + bad_chars},
      {"https://usage.example.org/" + std::string(174, 'a'), "https://usage.example.org/" + std::string(174, 'a')},
      {" \t ", "!no server address is set, so nothing is sent"},
      // Unicode white space around a pasted address is trimmed: no-break, U+0085, ideographic.
      {"\xc2\xa0https://usage.example.org/x\xc2\x85\xe3\x80\x80", "https://usage.example.org/x"},
      {"\xe2\x80\x83\xc2\xa0", "!no server address is set, so nothing is sent"},
  };
  for (const auto& c : cases) {
    auto r = usage_endpoint_check(c.in);
    EXPECT_EQ(r ? *r : "!" + r.error().text(), c.want) << c.in;
  }
}

// A usage server on loopback that answers each request with the next status of a list
// ("slow" waits past the client's limit) and logs what it got.
class Server {
 public:
  // The members are initialised in the order they are declared, so dir_ exists before log_ is
  // built from it, and port_ is set before the process gets it as an argument.
  explicit Server(const std::string& statuses) : port_(nt::free_port()), log_(dir_.file("requests.jsonl")) {
    proc_ = std::make_unique<nt::Process>(
        std::vector<std::string>{nt::python(), (nt::source_dir() / "src/analytics/tests/usage_server.py").string(),
                                 std::to_string(port_), log_, statuses},
        dir_.file("server.log"));
    // Waiting here keeps a test's first request from racing the server's start. A constructor
    // cannot use the ASSERT_ macros, because they return on failure.
    EXPECT_TRUE(nt::wait_listening(port_));
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Reads the log afresh at each call; a line that does not parse as JSON is left out.
  std::vector<core::JsonValue> requests() const {
    std::vector<core::JsonValue> out;
    const std::string text = nt::slurp(log_);
    for (size_t from = 0; from < text.size();) {
      const size_t end = text.find('\n', from);
      if (auto v = core::json_parse(std::string_view(text).substr(from, end - from))) out.push_back(*v);
      from = end + 1;
    }
    return out;
  }

 private:
  nt::TempDir dir_;
  uint16_t port_;
  std::string log_;
  std::unique_ptr<nt::Process> proc_;
};

// A store in a temporary folder, filled with numbered batches. bodies holds the text of the
// pending ones in the order they were written, which is also their order by name, so bodies[i]
// belongs to request i.
struct Folder {
  nt::TempDir dir;
  UsageStorePtr store;
  std::vector<std::string> bodies;
  explicit Folder(int pending, int sent = 0) {
    store = usage_store_open(dir.path().string(), {});
    for (int i = 0; i < sent; ++i) put("sent", 1000 + i);
    for (int i = 0; i < pending; ++i) put("pending", 2000 + i);
  }
  // The text depends on i alone, so put can call this twice and get the same bytes for the file
  // and for bodies. For i = 2000 the id is 00000000000007d0 and the session event gets 2000 % 7 +
  // 1 = 6.
  std::string batch(int i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016x", i);
    UsageBatch b{id,     "0123456789abcdef0123456789abcdef",        "0.1.0-beta.2", "linux", "x86_64",
                 490000, {usage_session_event(uint32_t(i % 7 + 1))}};
    return core::json_to_string(usage_batch_to_json(b));
  }
  void put(const std::string& sub, int i) {
    char name[64];
    // Zero padding makes the order of names the order of numbers: 2000 gives
    // 0000000002000-00000000000007d0.json.
    std::snprintf(name, sizeof name, "%013d-%016x.json", i, i);
    fs::create_directories(store->folder + "/" + sub);
    std::ofstream(store->folder + "/" + sub + "/" + name) << batch(i);
    if (sub == "pending") bodies.push_back(batch(i));
  }
  size_t count(const std::string& sub) { return usage_list_batch_files(store->folder + "/" + sub).size(); }
};

TEST(UsageUpload, StatusClasses) {
  struct Case {
    std::string statuses;
    // kept is what the summary reports, pending_left what is on disk. Batches in neither sent nor
    // kept were removed: with 400,404,413 all three are, and the message names only the first
    // status, 400.
    uint64_t sent, kept;
    size_t pending_left, sent_files;
    std::string message;
  } cases[] = {
      {"200", 3, 0, 0, 3, ""},
      {"204,200,201", 3, 0, 0, 3, ""},
      {"503", 0, 3, 3, 0, "the server answered 503"},
      {"200,429", 1, 2, 2, 1, "the server answered 429"},
      {"408", 0, 3, 3, 0, "the server answered 408"},
      {"400,404,413", 0, 0, 0, 0, "the server refused a batch (400); it was removed"},
      {"200,400,200", 2, 0, 0, 2, "the server refused a batch (400); it was removed"},
      {"302", 0, 3, 3, 0, "the server answered 302"},
      {"slow", 0, 3, 3, 0, "could not reach the server: "},
  };
  for (const auto& c : cases) {
    Server server(c.statuses);
    Folder f(3);
    // The server that never answers in time is given up on after 2 s rather than the
    // usual limit: the same path, without waiting a quarter of a minute for it.
    const auto limit = c.statuses == "slow" ? std::chrono::milliseconds(2'000) : kUsageSendLimit;
    const auto r = usage_upload_pending(*f.store, server.address(), limit);
    EXPECT_EQ(r.sent, c.sent) << c.statuses;
    EXPECT_EQ(r.kept, c.kept) << c.statuses;
    EXPECT_EQ(f.count("pending"), c.pending_left) << c.statuses;
    EXPECT_EQ(f.count("sent"), c.sent_files) << c.statuses;
    EXPECT_TRUE(r.message.value_or("").starts_with(c.message)) << c.statuses << ": " << r.message.value_or("");
    // An empty expected message is a prefix of every string, so the line above cannot fail for it;
    // this one checks that there really is no message.
    EXPECT_EQ(r.message.has_value(), !c.message.empty()) << c.statuses;
    const auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty()) << c.statuses;
    for (size_t i = 0; i < reqs.size(); ++i) {
      EXPECT_EQ(core::json_object_get(reqs[i], "path")->s, "/v1/ingest");
      EXPECT_EQ(core::json_object_get(reqs[i], "accept")->s, "application/json");
      EXPECT_EQ(core::json_object_get(reqs[i], "type")->s, "application/json");
      // The upload parses each batch and writes it out again, so equality here also shows that
      // this round trip leaves the text unchanged.
      EXPECT_EQ(core::json_object_get(reqs[i], "body")->s, f.bodies[i]) << "oldest first, as stored";
    }
  }
}

// The 32 sent files and the 2 accepted now make 34, so the four oldest, 1000 to 1003, are deleted.
// The first one left is 1004, which is 3ec in hex.
TEST(UsageUpload, UncheckedBatchesAreRemovedUnsentAndSentKeepsThirty) {
  Server server("200");
  Folder f(3, 32);
  const auto files = usage_list_batch_files(f.store->folder + "/pending");
  // Opening the stream empties the file but keeps its name, so the middle one of three batches
  // turns bad and the one after it must still be sent.
  std::ofstream(files[1]) << R"({"schema":1,"user":"me"})";
  const auto r = usage_upload_pending(*f.store, server.address());
  EXPECT_EQ(r.sent, 2u);
  EXPECT_EQ(r.kept, 0u);
  EXPECT_EQ(r.message.value_or(""),
            "a stored batch failed the check and was removed: $.user: field is not in the allowed schema");
  EXPECT_EQ(f.count("pending"), 0u);
  const auto sent = usage_list_batch_files(f.store->folder + "/sent");
  ASSERT_EQ(sent.size(), 30u);
  EXPECT_EQ(fs::path(sent.front()).filename().string(), "0000000001004-00000000000003ec.json") << "oldest went";
  EXPECT_EQ(server.requests().size(), 2u);
}

// A stored batch that is not UTF-8 text fails its reading, before any check: it is removed
// with the reader's words.
TEST(UsageUpload, ABatchThatIsNotTextIsRemovedWithTheReadersWords) {
  Server server("200");
  Folder f(2);
  const auto files = usage_list_batch_files(f.store->folder + "/pending");
  // In UTF-8 the byte E9 opens a three-byte sequence, but a quote follows it, so the text is
  // invalid.
  std::ofstream(files[0], std::ios::binary) << "{\"schema\":1,\"batch_id\":\"caf\xE9\"}";
  const auto r = usage_upload_pending(*f.store, server.address());
  EXPECT_EQ(r.sent, 1u);
  EXPECT_EQ(r.message.value_or(""),
            "a stored batch failed the check and was removed: stream did not contain valid UTF-8");
  EXPECT_EQ(f.count("pending"), 0u);
  EXPECT_EQ(server.requests().size(), 1u) << "only the readable batch is sent";
}

TEST(UsageUpload, UnreachableKeepsEverything) {
  Folder f(3);
  // No server was started on this port, so the first batch fails to connect and the run stops
  // there, with all three counted as kept.
  const auto r = usage_upload_pending(*f.store, "http://127.0.0.1:" + std::to_string(nt::free_port()));
  EXPECT_EQ(r.sent, 0u);
  EXPECT_EQ(r.kept, 3u);
  EXPECT_TRUE(r.message.value_or("").starts_with("could not reach the server: ")) << r.message.value_or("");
  EXPECT_EQ(f.count("pending"), 3u);
}

TEST(UsageErase, SendsTheLabelOnly) {
  Server server("200,500");
  const std::string label = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(usage_erase_request(server.address(), label));
  auto again = usage_erase_request(server.address() + "/", label);  // a double slash is sent as given
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "the server answered 500");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(core::json_object_get(reqs[0], "path")->s, "/v1/erase");
  EXPECT_EQ(core::json_object_get(reqs[0], "body")->s, R"({"install_id":")" + label + R"("})");
  // One label is a digit short, with 31, and the other has capitals. The error begins with "server
  // address:" because it is of the BadAddress kind.
  for (std::string bad : {label.substr(1), std::string("0123456789ABCDEF0123456789abcdef")}) {
    auto r = usage_erase_request(server.address(), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "server address: no install label to erase");
  }
  EXPECT_EQ(server.requests().size(), 2u) << "nothing sent for a bad label";
}

}  // namespace
}  // namespace qx::analytics
