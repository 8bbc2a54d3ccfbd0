#pragma once
// What the journal tests share: a folder removed at the end, and a control entry.
#include <stdlib.h>

#include <filesystem>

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

}  // namespace qx::exec::testing
