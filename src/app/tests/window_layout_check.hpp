#pragma once
// What a window test reads back from the layout file the program saved, read
// by Python's own JSON reader rather than by our layout code.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qx::app::test {

// The symbol of link group 1 in the layout file, with Python's line break;
// empty when the file does not read. `work` holds the script and its output.
inline std::string linked_symbol_in_layout(const std::filesystem::path& layout, const std::filesystem::path& work) {
  const std::filesystem::path check = work / "linked_symbol.py";
  std::ofstream(check) << "import json, sys\n"
                          "l = json.load(open(sys.argv[1]))\n"
                          "g = [x for x in l['links'] if x['id'] == 1][0]\n"
                          "print(l['instruments'][g['instrument'] - 1]['symbol'])\n";
  const std::filesystem::path out = work / "linked_symbol.txt";
  const std::string cmd =
      "/usr/bin/python3 '" + check.string() + "' '" + layout.string() + "' > '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  return text.str();
}

}  // namespace qx::app::test
