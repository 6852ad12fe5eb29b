// SPDX-License-Identifier: MIT
// Export macro for the velkor shared library.
#ifndef VELKOR_EXPORT_H_
#define VELKOR_EXPORT_H_

#if defined(_WIN32)
#if defined(VELKOR_BUILDING_LIBRARY)
#define VELKOR_EXPORT __declspec(dllexport)
#else
#define VELKOR_EXPORT __declspec(dllimport)
#endif
#else
#define VELKOR_EXPORT __attribute__((visibility("default")))
#endif

#endif  // VELKOR_EXPORT_H_
