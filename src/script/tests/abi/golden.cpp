/*
 * Assembles the module that the tests share by running `wat2wasm` in a shell, reading the result
 * back through a scratch file and appending two custom sections by hand. The writing helpers
 * encode lengths as LEB128, and the reading ones split such bytes into sections again without
 * relying on the writers. Outside programs report through an output file and a wait status, while
 * other failures travel back as text in `std::expected`. Scratch names combine the process id with
 * a counter or a fixed stem.
 */
#include "golden.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace qx::script::test {
namespace {

std::expected<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put_leb(std::vector<std::uint8_t>& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    // The high bit says that more bytes follow: 300 becomes 0xAC 0x02. Testing `v` after the first
    // push makes 0 one byte rather than none.
    out.push_back(v ? b | 0x80 : b);
  } while (v);
}

void put_custom(std::vector<std::uint8_t>& out, const std::string& name, const std::string& payload) {
  // The section's size comes before its name and payload and covers both, so these are gathered
  // first.
  std::vector<std::uint8_t> body;
  put_leb(body, name.size());
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), payload.begin(), payload.end());
  out.push_back(0);
  put_leb(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::uint64_t read_leb(const std::vector<std::uint8_t>& b, std::size_t& p) {
  std::uint64_t v = 0;
  for (int shift = 0; p < b.size() && shift < 64; shift += 7) {
    std::uint8_t c = b[p++];
    v |= std::uint64_t(c & 0x7F) << shift;
    if (!(c & 0x80)) break;
  }
  return v;
}

std::expected<std::vector<Section>, std::string> module_sections(const std::vector<std::uint8_t>& b) {
  std::vector<Section> out;
  std::size_t p = 8;
  while (p < b.size()) {
    Section s{b[p++], {}, {}};
    std::size_t len = read_leb(b, p);
    // Comparing with the bytes left, rather than adding to `p`, keeps a huge length from wrapping
    // around.
    if (len > b.size() - p) return std::unexpected("section " + std::to_string(s.id) + " runs past the end");
    std::size_t end = p + len;
    if (s.id == 0) {
      std::size_t n = read_leb(b, p);
      if (n > end - p) return std::unexpected("a custom section's name runs past its section");
      s.name.assign(b.begin() + std::ptrdiff_t(p), b.begin() + std::ptrdiff_t(p + n));
      p += n;
    }
    s.payload.assign(b.begin() + std::ptrdiff_t(p), b.begin() + std::ptrdiff_t(end));
    p = end;
    out.push_back(std::move(s));
  }
  return out;
}

std::string temp_path(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/qx_abi_" + std::to_string(::getpid()) + "_" + stem;
}

std::string run_command(const std::string& cmd, int* status) {
  static int serial = 0;
  std::string out_file = temp_path("cmd" + std::to_string(serial++) + ".out");
  std::string full = "(" + cmd + ") > '" + out_file + "' 2>&1";
  const char* argv[] = {"/bin/sh", "-c", full.c_str(), nullptr};
  pid_t pid = 0;
  // Stays nonzero if the shell cannot be started. Otherwise it becomes the raw wait status, where
  // exit code 1 reads as 256, so callers only compare it with 0.
  int rc = -1;
  // `environ` is read at the time of the call, so a PATH changed by a test reaches the child,
  // while the shell itself is named by its full path.
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
    ::waitpid(pid, &rc, 0);
  *status = rc;
  std::string out = read_file(out_file).value_or("");
  std::remove(out_file.c_str());
  return out;
}

std::string compact_json(const std::string& text) {
  std::string out;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      out += c;
      // The character after a backslash is copied without being looked at, so an escaped quote
      // does not end the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> golden_module() {
  const char* src = std::getenv("QX_SOURCE_DIR");
  if (!src) return std::unexpected("QX_SOURCE_DIR is not set (run the tests through ctest)");
  std::string dir = std::string(src) + "/src/script/abi/golden/";
  int st = 0;
  run_command("wat2wasm --version", &st);
  if (st != 0) return std::unexpected("wat2wasm is missing: install the Debian package wabt");
  std::string wasm = temp_path("golden.wasm");
  std::string log = run_command("wat2wasm '" + dir + "abi_v2.wat' -o '" + wasm + "'", &st);
  if (st != 0) return std::unexpected("wat2wasm refused abi_v2.wat: " + log);
  auto bytes = read_file(wasm);
  std::remove(wasm.c_str());
  if (!bytes) return std::unexpected(bytes.error());
  auto meta = read_file(dir + "abi_v2.meta.json");
  if (!meta) return std::unexpected(meta.error());
  std::vector<std::uint8_t> out(bytes->begin(), bytes->end());
  put_custom(out, "qx.meta", compact_json(*meta));
  // The length is given because the literal "\0" alone would convert to an empty string.
  put_custom(out, "qx.lines", std::string(1, '\0'));
  return out;
}

}  // namespace qx::script::test
