// SPDX-License-Identifier: MIT
// The reader's three ways of showing dumps: text (the header, then one line
// per frame), JSON Lines, and Trace Event JSON for Perfetto's UI and
// chrome://tracing.
#ifndef VELKOR_TOOLS_VELKOR_DUMP_DUMP_PRINT_H_
#define VELKOR_TOOLS_VELKOR_DUMP_DUMP_PRINT_H_

#include <ostream>
#include <string>
#include <vector>

#include "dump_reader.h"

namespace dump_reader {

struct NamedDump {
  std::string name;  // the file's name as given
  Dump dump;
};

void printText(std::ostream& out, const NamedDump& file);
void printJsonLines(std::ostream& out, const NamedDump& file);
void printChromeTrace(std::ostream& out, const std::vector<NamedDump>& files);

// Helpers, also for the tests: a frame's bytes, with a backslash escape
// (\xNN, \n, \t, \r, a doubled backslash, \") for what is not printable ASCII; a JSON string in which each
// byte is the character of that code (U+0000 to U+00FF, so that Latin-1 gives the bytes back); a wall time as
// 2027-01-02T07:18:30.123456789Z.
std::string escapeBytes(const std::string& bytes);
std::string jsonString(const std::string& bytes);
std::string formatWallTime(std::int64_t ns_since_1970);

}  // namespace dump_reader

#endif  // VELKOR_TOOLS_VELKOR_DUMP_DUMP_PRINT_H_
