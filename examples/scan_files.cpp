// Scans the Rust files named on the command line with librscan through its
// C++ wrapper (rscan/rscan.hpp) and prints what each defines, imports and
// mentions, as scan_files.c does:
//
//   scan_files_cpp src/lib.rs src/main.rs
//
// Ends with status 1 when a file cannot be read or is not accepted.
#include <rscan/rscan.hpp>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  int status = 0;
  std::cout << "librscan " << rscan::version() << '\n';
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    std::ostringstream text;
    if (!(text << file.rdbuf())) {
      std::cerr << argv[i] << ": cannot read\n";
      status = 1;
      continue;
    }
    const std::string source = text.str();
    // No excluded lines; with some: rscan::scan(source, {{5, 7}}).
    const rscan::Result result = rscan::scan(source);
    if (!result) {
      std::cerr << argv[i] << ": " << result.error_message() << '\n';
      status = 1;
      continue;
    }
    std::cout << argv[i] << ":\n";
    for (std::string_view name : result.definitions()) std::cout << "  defines " << name << '\n';
    for (const rscan::Import& import : result.imports()) {
      std::cout << "  imports " << import.full_path << " as " << import.local_name << '\n';
    }
    for (const rscan::Path& path : result.paths()) std::cout << "  line " << path.line << ": " << path.text << '\n';
  }
  return status;
}
