// The filter and the split every reference design shares: a record is a
// frame when kind is 3 or code is 100; its stored text is the third field
// of exactly three '|'-separated fields (empty runs are not fields), else
// the whole record. memchr over the producer's bytes, three views in fixed
// storage, no copy of the record.
#ifndef VELKOR_BENCH_DESIGNS_RECORD_SPLIT_H_
#define VELKOR_BENCH_DESIGNS_RECORD_SPLIT_H_

#include <cstdint>
#include <cstring>
#include <string_view>

namespace velkor_bench {

inline bool isFrame(std::int32_t kind, std::int32_t code) { return kind == 3 || code == 100; }

inline bool isReadable(const char* data, std::int16_t length) {
  return length >= 0 && (data != nullptr || length == 0);
}

inline std::string_view storedText(const char* data, std::int16_t length) {
  const std::string_view record(data, static_cast<std::size_t>(length));
  std::string_view fields[3];
  std::size_t count = 0;
  const char* pos = record.data();
  const char* const end = pos + record.size();
  while (pos != end) {
    if (*pos == '|') {
      ++pos;
      continue;
    }
    if (count == 3) return record;  // a fourth field: stored whole
    const void* bar = std::memchr(pos, '|', static_cast<std::size_t>(end - pos));
    const char* fieldEnd = bar != nullptr ? static_cast<const char*>(bar) : end;
    fields[count++] = std::string_view(pos, static_cast<std::size_t>(fieldEnd - pos));
    pos = fieldEnd;
  }
  return count == 3 ? fields[2] : record;
}

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_DESIGNS_RECORD_SPLIT_H_
