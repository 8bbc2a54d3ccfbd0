// "Request a connection": the message text, its mail address against Python's
// urllib.parse.quote(safe='-._~') (line ends as CR LF), and the 1,800-byte budget with
// its field-by-field shortening, also checked by a Python reference of the rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/accounts/connections.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

// The reference: given the three fields (one JSON list in a file), prints the address and
// whether it was cut, built from the rules of the form alone.
constexpr const char* kReference = R"PY(
import json, sys, urllib.parse
venue, trades, note = json.load(open(sys.argv[1], encoding='utf-8'))
def text(v, t, n):
    s = 'Connection request\n\n'
    s += 'Exchange or broker: ' + (v.strip() or '-') + '\n'
    s += 'What I trade there: ' + (t.strip() or '-') + '\n'
    if n.strip(): s += 'Note: ' + n.strip() + '\n'
    return s + '\nOstrevo 0.1.0-beta.2\n'
def url(s):
    s = s.replace('\r\n', '\n').replace('\r', '\n').replace('\n', '\r\n')
    q = lambda x: urllib.parse.quote(x.encode('utf-8'), safe='-._~')
    return 'mailto:support@ostrevo.app?subject=' + q('Connection request') + '&body=' + q(s)
fields = [venue, trades, note]
u = url(text(*fields)); cut = False
for i in (2, 1, 0):
    while len(u.encode()) > 1800 and fields[i]:
        n = len(fields[i]); fields[i] = fields[i][:n - max(n // 10, 1)]
        u = url(text(*fields)); cut = True
    if len(u.encode()) <= 1800: break
sys.stdout.write(('cut ' if cut else 'whole ') + u)
)PY";

std::string python_reference(const ConnectionRequest& f) {
  const fs::path dir = fs::temp_directory_path();
  const std::string id = std::to_string(::getpid());
  const fs::path in = dir / ("qx_conn_" + id + ".json"), script = dir / ("qx_conn_" + id + ".py");
  const auto json = [](const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\r')
        out += "\\r";
      else if (c == '\n')
        out += "\\n";
      else
        out += char(c);
    }
    return out + "\"";
  };
  std::ofstream(in) << "[" << json(f.venue) << "," << json(f.traded) << "," << json(f.note) << "]";
  std::ofstream(script) << kReference;
  std::string out;
  if (FILE* p = ::popen(("python3 " + script.string() + " " + in.string()).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(in);
  fs::remove(script);
  return out;
}

TEST(ConnectionRequestForm, TextEncodingAndBudgetAgainstTheReference) {
  ConnectionRequest f{" Kraken ", "crypto spot", "  ", ""};
  EXPECT_EQ(connection_request_text(f),
            "Connection request\n\nExchange or broker: Kraken\nWhat I trade there: crypto spot\n\nOstrevo "
            "0.1.0-beta.2\n");
  EXPECT_EQ(connection_request_text({"", "", "", ""}).find("Exchange or broker: -\nWhat I trade there: -\n"), 20u);
  EXPECT_EQ(mailto_percent_encode("a b\r\nc\rd\ne\xc3\xa9~"), "a%20b%0D%0Ac%0D%0Ad%0D%0Ae%C3%A9~");

  // The length of the address grows by 3 bytes for each "x" of the note: find the note
  // that makes it exactly 1,800 bytes, then one byte more with a "." (kept as is).
  ConnectionRequest base{"Bybit", "perpetuals \xc3\xa9", "line one\r\nline two\rthree\n", ""};
  const size_t fixed = connection_request_link(base).link.size();
  ASSERT_LT(fixed, kMailtoBudget);
  ConnectionRequest exact = base;
  exact.note += std::string((kMailtoBudget - fixed) / 3, 'x');
  while (connection_request_link(exact).link.size() < kMailtoBudget) exact.note += ".";
  ASSERT_EQ(connection_request_url(connection_request_text(exact)).size(), kMailtoBudget);
  ConnectionRequest over = exact;
  over.note += ".";

  const ConnectionRequest cases[] = {
      base,
      exact,
      over,
      {"Bybit", std::string(700, 'y'), "\xc3\xa9" + std::string(900, ' ') + "n", ""},
      {std::string(120, 'v'), std::string(300, 't'), std::string(1000, 'n'), ""},
      {"D\xc3\xa9ribit \xe2\x82\xac", "options", std::string(500, 'e') + "\xc3\xa9\xc3\xa9\xc3\xa9", ""}};
  for (const ConnectionRequest& c : cases) {
    const SuggestionMail mail = connection_request_link(c);
    const std::string want = python_reference(c);
    ASSERT_FALSE(want.empty()) << "python3 did not answer";
    EXPECT_EQ((mail.whole ? "whole " : "cut ") + mail.link, want) << c.note.size();
    EXPECT_LE(mail.link.size(), kMailtoBudget);
  }
  EXPECT_TRUE(connection_request_link(exact).whole) << "exactly 1,800 bytes go unchanged";
  EXPECT_FALSE(connection_request_link(over).whole) << "1,801 bytes start the shortening";
}

TEST(ConnectionRequestForm, ANamedRequestAndCopyAfterAShortenedSend) {
  ConnectionRequest f{"x", "y", "z", "old"};
  connection_request_for(f, "  Bybit ");
  EXPECT_EQ(f.venue, "Bybit");
  EXPECT_TRUE(f.traded.empty() && f.note.empty() && f.status.empty());
  // Copy text after a shortened send still copies the whole text.
  f.note = std::string(3000, 'n');
  ASSERT_FALSE(connection_request_link(f).whole);
  std::string clipboard;
  SuggestActions act;
  act.set_clipboard = [&](const std::string& t) { clipboard = t; };
  connection_request_copy(f, act);
  EXPECT_EQ(clipboard, connection_request_text(f));
}

}  // namespace
}  // namespace qx::app
