// SPDX-License-Identifier: MIT
// The POSIX side of dump_files.h: velkor_dump() into a tmpfile(), and a
// folder from mkdtemp().
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "dump_files.h"
#include "velkor_dump.h"

namespace velkor_test {

std::string dumpBytes(int& frames) {
  FILE* const file = tmpfile();
  if (file == nullptr) throw std::runtime_error("tmpfile failed");
  frames = velkor_dump(fileno(file));
  std::string bytes;
  rewind(file);
  char buffer[65536];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

TemporaryFolder::TemporaryFolder() {
  const char* const base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velkor-dump-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

}  // namespace velkor_test
