// SPDX-License-Identifier: MIT
// velkor-dump FILE...: shows the frames of velkor dump files.
//   (no option)     the header, then one line per frame
//   --json          JSON Lines: a header object, then one object per frame
//   --chrome-trace  Trace Event JSON: one track per thread, one instant
//                   event per frame, its bytes in the event's arguments
// "-" reads standard input. Exits 0 when every file is a whole dump, 1 when
// one is cut, damaged or unreadable (what was read of it is still shown,
// and standard error says what is wrong), 2 on a usage error.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "dump_print.h"
#include "dump_reader.h"

namespace {

constexpr char kUsage[] =
    "usage: velkor-dump [--json | --chrome-trace] FILE...\n"
    "Shows the frames of velkor dump files (\"-\" reads standard input): the header,\n"
    "then one line per frame (sequence, time, thread, bytes).\n"
    "  --json          JSON Lines: a header object, then one object per frame\n"
    "  --chrome-trace  Trace Event JSON for Perfetto's UI and chrome://tracing\n"
    "Exit status: 0 every file is a whole dump, 1 a file is cut, damaged or\n"
    "unreadable, 2 a usage error.\n";

enum class Format { kText, kJson, kChromeTrace };

bool readAll(const std::string& name, std::string& bytes, std::string& problem) {
  if (name == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
      problem = "cannot read standard input";
      return false;
    }
    return true;
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    problem = "cannot open: " + std::generic_category().message(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    problem = "cannot read: " + std::generic_category().message(errno);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Format format = Format::kText;
  std::vector<std::string> names;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--json") {
      format = Format::kJson;
    } else if (options && argument == "--chrome-trace") {
      format = Format::kChromeTrace;
    } else if (options && (argument == "--help" || argument == "-h")) {
      std::cout << kUsage;
      return 0;
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      std::cerr << "velkor-dump: unknown option " << argument << "\n" << kUsage;
      return 2;
    } else {
      names.push_back(argument);
    }
  }
  if (names.empty()) {
    std::cerr << "velkor-dump: no file given\n" << kUsage;
    return 2;
  }

  int status = 0;
  std::vector<dump_reader::NamedDump> dumps;
  for (const std::string& name : names) {
    std::string bytes;
    std::string problem;
    if (!readAll(name, bytes, problem)) {
      std::cerr << "velkor-dump: " << name << ": " << problem << '\n';
      status = 1;
      continue;
    }
    dump_reader::NamedDump file{
        name, dump_reader::readDump(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())};
    if (file.dump.ending != dump_reader::Ending::kComplete) {
      std::cerr << "velkor-dump: " << name << ": " << file.dump.problem << '\n';
      status = 1;
    }
    if (format == Format::kText) {
      dump_reader::printText(std::cout, file);
    } else if (format == Format::kJson) {
      dump_reader::printJsonLines(std::cout, file);
    } else {
      dumps.push_back(std::move(file));
    }
  }
  if (format == Format::kChromeTrace) dump_reader::printChromeTrace(std::cout, dumps);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "velkor-dump: cannot write the output\n";
    return 1;
  }
  return status;
}
