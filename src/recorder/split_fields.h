// SPDX-License-Identifier: MIT
// Cutting a record into '|'-separated fields, over the producer's bytes.
#ifndef VELKOR_SRC_RECORDER_SPLIT_FIELDS_H_
#define VELKOR_SRC_RECORDER_SPLIT_FIELDS_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace velkor {

// The first three fields of a text, and how many it has, counting at most
// one past three: only "exactly three" changes what is stored, so the split
// stops at the fourth field.
struct Fields {
  static constexpr std::size_t kKept = 3;
  std::array<std::string_view, kKept> field{};
  std::size_t count = 0;
};

// A field is a maximal run of bytes other than '|'; leading, trailing and
// repeated separators produce no empty fields. The views point into `text`.
inline Fields splitFields(std::string_view text) {
  Fields fields;
  const char* pos = text.data();
  const char* const end = pos + text.size();
  while (pos != end) {
    if (*pos == '|') {
      ++pos;
      continue;
    }
    if (fields.count == Fields::kKept) {
      ++fields.count;
      break;
    }
    const void* bar = std::memchr(pos, '|', static_cast<std::size_t>(end - pos));
    const char* fieldEnd = bar != nullptr ? static_cast<const char*>(bar) : end;
    fields.field[fields.count++] = std::string_view(pos, static_cast<std::size_t>(fieldEnd - pos));
    pos = fieldEnd;
  }
  return fields;
}

// The text a record stores: the third field of exactly three, else the whole.
inline std::string_view frameText(std::string_view record) {
  const Fields fields = splitFields(record);
  return fields.count == Fields::kKept ? fields.field[2] : record;
}

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_SPLIT_FIELDS_H_
