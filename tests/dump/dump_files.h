// SPDX-License-Identifier: MIT
// Reading dumps in the tests: a file's bytes, a dump written by
// velkor_dump() into a temporary file, and the reader's view of bytes.
#ifndef VELKOR_TESTS_DUMP_DUMP_FILES_H_
#define VELKOR_TESTS_DUMP_DUMP_FILES_H_

#include <cstddef>
#include <string>

#include "dump_reader.h"

namespace velkor_test {

std::string fileBytes(const std::string& path);
// velkor_dump() into a new temporary file; its bytes, and its result in `frames`.
std::string dumpBytes(int& frames);
inline dump_reader::Dump readBytes(const std::string& bytes, std::size_t size) {
  return dump_reader::readDump(reinterpret_cast<const unsigned char*>(bytes.data()), size);
}
inline dump_reader::Dump readBytes(const std::string& bytes) { return readBytes(bytes, bytes.size()); }

// A folder of its own under the temporary folder, removed with what it holds.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace velkor_test

#endif  // VELKOR_TESTS_DUMP_DUMP_FILES_H_
