// SPDX-License-Identifier: MIT
// Compiled by MinGW-w64 (the compiler of velkor.dll) into an object file
// that is never linked: each entry of layout_entries.h becomes the text
// "velkor-layout NAME=VALUE" in its data, with VALUE worked out by the
// compiler, for check_msvc_layout.cmake to read back.
#define VELKOR_LAYOUT_DIGIT(value, place) (char)('0' + (value) / (place) % 10)
#define VELKOR_LAYOUT(name, value)                                                                        \
  extern const struct velkor_layout_##name {                                                              \
    char tag[sizeof("velkor-layout " #name "=") - 1]; /* no NUL: the digits follow */                     \
    char digits[5];                                                                                       \
  } velkor_layout_##name;                                                                                 \
  const struct velkor_layout_##name velkor_layout_##name = {                                              \
      "velkor-layout " #name "=",                                                                         \
      {VELKOR_LAYOUT_DIGIT(value, 1000), VELKOR_LAYOUT_DIGIT(value, 100), VELKOR_LAYOUT_DIGIT(value, 10), \
       VELKOR_LAYOUT_DIGIT(value, 1), '\0'}};

#include "layout_entries.h"
