// SPDX-License-Identifier: MIT
// Compiled for the MSVC target (clang --target=<arch>-pc-windows-msvc) with
// mingw_layout.h, the values that MinGW-w64 gave layout_probe.c on the same
// architecture (check_msvc_layout.cmake writes it): every size, alignment
// and offset of layout_entries.h must be the same, or this fails to compile.
#include "mingw_layout.h"

#define VELKOR_LAYOUT(name, value) \
  _Static_assert((value) == VELKOR_MINGW_LAYOUT_##name, #name " differs between MinGW-w64 and MSVC");

#include "layout_entries.h"
