// The mail link's encoding read back by Python's own URL decoder: every text comes back
// byte for byte, line feeds as CR LF.
#include <gtest/gtest.h>

#include <fstream>

#include "app/usage/suggestion.hpp"
#include "net/tests/peers.hpp"

namespace qx::app {
namespace {

namespace nt = net::test;

// Lower-case digits, two per byte, to match what Python's bytes.hex() prints.
std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
  return out;
}

TEST(MailEncode, PythonUnquoteGivesTheTextBack) {
  // The text with a NUL is given its length, 8, because a plain literal would end at the NUL.
  std::vector<std::string> texts = {"plain words",
                                    "a&b=c?d#e%f+g",
                                    "line one\nline two\n",
                                    "caf\xc3\xa9 \xe2\x82\xac 100 \xf0\x9f\x93\x88",
                                    "-._~ kept, !*'();:@$,/[] not",
                                    std::string("nul\0byte", 8),
                                    "\t tab and \x7f del"};
  // Bytes 1, 8, 15 and so on to 253, including lone bytes above 127 that are not valid UTF-8.
  for (int b = 1; b < 256; b += 7) texts.push_back(std::string(1, char(b)) + "x");
  nt::TempDir dir;
  {
    // The inner scope closes the file, so all of it is written before Python reads it.
    std::ofstream f(dir.file("encoded.txt"));
    // One text per line works only because the encoder leaves no raw line feed in its output.
    for (const auto& t : texts) f << percent_encode_mail(t) << "\n";
  }
  std::ofstream(dir.file("decode.py")) << "import sys, urllib.parse\n"
                                          "for line in open(sys.argv[1]):\n"
                                          "    print(urllib.parse.unquote_to_bytes(line.rstrip('\\n')).hex())\n";
  // Without decoded output the comparisons below mean nothing, so a failed run ends the test.
  ASSERT_EQ(nt::run(nt::python() + " " + dir.file("decode.py") + " " + dir.file("encoded.txt") + " > " +
                    dir.file("decoded.txt")),
            0);
  std::ifstream in(dir.file("decoded.txt"));
  std::string line;
  for (const auto& t : texts) {
    ASSERT_TRUE(std::getline(in, line));
    std::string want;
    for (char c : t) want += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(line, hex(want)) << t;
    // The round trip alone would miss an unescaped "&", since the decoder passes it through
    // unchanged; this checks the encoded characters themselves.
    for (char c : percent_encode_mail(t))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) ||
                  std::string_view("-._~%").find(c) != std::string_view::npos)
          << "only unreserved characters and escapes in a mail link";
  }
}

}  // namespace
}  // namespace qx::app
