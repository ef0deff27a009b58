// Replays pretty-printer cases: reads a case file and writes it back with
// this pretty-printer's renderings in place of the expected outputs.
//
// Usage: pp_replay CASES   (the result goes to standard output)

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "pretty.h"

namespace {

void apply_op(Pretty::Formatter& f, const std::string& op) {
  std::istringstream in(op.substr(1));
  switch (op[0]) {
    case 'B': { int n; in >> n; f.open_box(n); break; }
    case 'V': { int n; in >> n; f.open_vbox(n); break; }
    case 'E': f.close_box(); break;
    case 'S': f.text(op.size() > 2 ? op.substr(2) : ""); break;
    case 'K': { int n, o; in >> n >> o; f.break_hint(n, o); break; }
    case 'N': f.force_newline(); break;
    case 'F': f.flush(); break;
  }
}

size_t count_lines(const std::string& s) {
  size_t n = 1;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " CASES\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[0] << ": cannot open " << argv[1] << "\n";
    return 1;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("case ", 0) != 0) {
      std::cerr << argv[0] << ": expected a case line, got: " << line << "\n";
      return 1;
    }
    std::cout << line << '\n';
    std::string out;
    Pretty::Formatter f([&out](std::string_view s) { out += s; });
    while (std::getline(in, line) && line.rfind("out ", 0) != 0) {
      std::cout << line << '\n';
      apply_op(f, line);
    }
    f.flush();
    // Skip the expected output: exactly k lines, then "end".
    const size_t k = std::stoul(line.substr(4));
    for (size_t i = 0; i < k; ++i) std::getline(in, line);
    std::getline(in, line);
    std::cout << "out " << count_lines(out) << '\n' << out << '\n' << "end\n";
  }
  return 0;
}
