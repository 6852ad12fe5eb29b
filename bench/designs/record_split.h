// SPDX-License-Identifier: MIT
// The filter and the split every reference design shares: a record is a
// frame when kind is 3 or code is 100; its stored text is the third field
// of exactly three '|'-separated fields (empty runs are not fields), else
// the whole record, found without copying the record.
#ifndef VELKOR_BENCH_DESIGNS_RECORD_SPLIT_H_
#define VELKOR_BENCH_DESIGNS_RECORD_SPLIT_H_

#include <cstdint>
#include <string_view>

#include "recorder/split_fields.h"

namespace velkor_bench {

inline bool isFrame(std::int32_t kind, std::int32_t code) { return kind == 3 || code == 100; }

inline bool isReadable(const char* data, std::int16_t length) {
  return length >= 0 && (data != nullptr || length == 0);
}

// The library's own split, so that every design does exactly the same work
// per record and only the storage around it differs.
inline std::string_view storedText(const char* data, std::int16_t length) {
  return velkor::frameText(std::string_view(data, static_cast<std::size_t>(length)));
}

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_DESIGNS_RECORD_SPLIT_H_
