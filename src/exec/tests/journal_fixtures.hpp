#pragma once
// What the journal tests share: a folder removed at the end, a control entry
// and the independent verifier.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "exec/journal.hpp"

namespace qx::exec::testing {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/qx_journal_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

inline LiveJournalEntry control_entry(uint16_t sub, int64_t value) {
  LiveJournalEntry e;
  e.tag = kEntryControl;
  e.control = sub;
  e.value = value;
  return e;
}

// The independent journal verifier (Python's standard library only) run
// with `args`; its output.
inline std::string run_verifier(const std::string& args) {
  const char* src = std::getenv("QX_SOURCE_DIR");
#if defined(QX_EXEC_SOURCE_DIR)
  const char* root = QX_EXEC_SOURCE_DIR;
#elif defined(QX_ENGINE_SOURCE_DIR)
  const char* root = QX_ENGINE_SOURCE_DIR;
#else
  const char* root = ".";
#endif
  const std::string cmd =
      std::string("/usr/bin/python3 ") + (src ? src : root) + "/src/exec/tests/journal_verify.py " + args;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

// Each refusal record of a journal as "version reason instrument limit attempted" lines.
inline std::string run_verifier_refusals(const std::string& journal) {
  return run_verifier("--refusals " + journal);
}

}  // namespace qx::exec::testing
