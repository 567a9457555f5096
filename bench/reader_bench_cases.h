// The reader benchmark's sample files and the work it times: each case is
// one named pass that returns a count depending on all of its work, so that
// nothing can be optimized away and both sides of a row can be checked
// against each other.
#pragma once

#include <string>
#include <vector>

namespace reader_bench {

// Writes a generated odbc.ini of about `kilobytes` KiB.
bool generate_file(const std::string& path, long kilobytes, unsigned seed);
// Writes `count` generated files of about `kilobytes` KiB each into `dir`.
bool generate_files(const std::string& dir, long count, long kilobytes);

struct Case {
  const char* name;
  // Work that is not timed (reading a list of files, choosing keys), then the
  // timed pass. Both get the case's argument, a file or a folder.
  void (*prepare)(const std::string& argument);
  long (*run)(const std::string& argument);
};

const Case* find_case(const std::string& name);

}  // namespace reader_bench
