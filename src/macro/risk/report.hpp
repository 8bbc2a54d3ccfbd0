#pragma once
// The risk report cut into titled sections: the report's blocks are separated by blank
// lines and open with a heading line ("== " and a title); each block becomes one
// section whose heading is that line without its leading "=", "-" and blanks.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::macro {

// Where report texts go. A writer stops at the first refused write and says so.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // True when the text was refused (nothing of it is kept).
  virtual bool refuse(std::string_view text) = 0;
};

// Appends to a string; with a limit, refuses a write that would make it longer.
class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out, size_t limit = std::string::npos) : out_(out), limit_(limit) {}
  bool refuse(std::string_view text) override {
    if (limit_ != std::string::npos && out_.size() + text.size() > limit_) return true;
    out_ += text;
    return false;
  }

 private:
  std::string& out_;
  size_t limit_;
};

struct ReportSection {
  std::string heading;
  std::vector<std::string> lines;  // the block's later lines, indentation kept
};

// Closes the pending block as one section and empties it; nothing when it is empty.
void report_section_flush(std::vector<ReportSection>& sections, std::vector<std::string_view>& pending);

// Reads the report line by line ("\n" ends a line, a "\r" before it is dropped); a line
// that is empty or all Unicode white space closes the block.
std::vector<ReportSection> report_sections(std::string_view report);

}  // namespace qx::macro
