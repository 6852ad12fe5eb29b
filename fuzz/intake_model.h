// SPDX-License-Identifier: MIT
// An independent model of what store() keeps, for checking the library
// against: which records are frames, which input is dropped, and what text
// a kept record stores (and kCapacity, the most frames kept). Written plainly, with a full split, on purpose
// different from the library's own early-stopping split.
#ifndef VELKOR_FUZZ_INTAKE_MODEL_H_
#define VELKOR_FUZZ_INTAKE_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace intake_model {

constexpr std::size_t kCapacity = 10000;

inline bool isFrame(std::int32_t kind, std::int32_t code) { return kind == 3 || code == 100; }

// Bad input is dropped: a negative length, or no bytes behind a positive one.
inline bool isReadable(const char* data, std::int16_t length) {
  return length >= 0 && (data != nullptr || length == 0);
}

// Every non-empty run of bytes between separators, in order.
inline std::vector<std::string> allFields(const std::string& text) {
  std::vector<std::string> fields;
  std::string current;
  for (const char byte : text) {
    if (byte != '|') {
      current += byte;
    } else if (!current.empty()) {
      fields.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) fields.push_back(current);
  return fields;
}

// The third field of exactly three, else the whole text.
inline std::string storedText(const std::string& text) {
  const std::vector<std::string> fields = allFields(text);
  return fields.size() == 3 ? fields[2] : text;
}

}  // namespace intake_model

#endif  // VELKOR_FUZZ_INTAKE_MODEL_H_
