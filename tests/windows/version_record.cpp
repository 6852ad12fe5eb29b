// SPDX-License-Identifier: MIT
// Reads the version record of a DLL the way a Windows tool does
// (GetFileVersionInfoA, VerQueryValueA) and prints the file and product
// version, numeric and as text, and the names a file's properties show
// (CompanyName, ProductName, LegalCopyright). Exits 0 when all four versions
// equal `expected` and each name is there and not empty.
//   velkor_version_record <dll> <expected, e.g. 3.0.1.0>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string dotted(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
         std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

// A string of the record's first translation, or "(missing)".
std::string text(std::vector<char>& record, const char* name) {
  // Mirrors one entry of the translation table: the language comes first, then the code page. The
  // query points this into `record`, so nothing here is freed.
  struct Translation {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  UINT size = 0;
  if (!VerQueryValueA(record.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                      &size) ||
      size < sizeof(Translation)) {
    return "(missing)";
  }
  char path[64];
  // Both numbers must be four hex digits, zero-padded, to match the string table's key: language
  // 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\FileVersion.
  std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation->language,
                translation->codePage, name);
  char* value = nullptr;
  if (!VerQueryValueA(record.data(), path, reinterpret_cast<void**>(&value), &size) || value == nullptr) {
    return "(missing)";
  }
  // Copies the characters out of `record`, so the result doesn't depend on the buffer's lifetime.
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DLL EXPECTED_VERSION\n", argv[0]);
    return 2;
  }
  const char* dll = argv[1];
  const std::string expected = argv[2];
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(dll, &ignored);
  std::vector<char> record(size);
  if (size == 0 || !GetFileVersionInfoA(dll, 0, size, record.data())) {
    std::fprintf(stderr, "%s: no version record (error %lu)\n", dll, GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
      fixedSize < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
    std::fprintf(stderr, "%s: no fixed file info\n", dll);
    return 1;
  }
  const std::string values[][2] = {
      {"FILEVERSION", dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS)},
      {"PRODUCTVERSION", dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS)},
      {"FileVersion", text(record, "FileVersion")},
      {"ProductVersion", text(record, "ProductVersion")},
  };
  int wrong = 0;
  for (const auto& value : values) {
    const bool ok = value[1] == expected;
    wrong += ok ? 0 : 1;
    std::printf("%-15s %-10s %s\n", value[0].c_str(), value[1].c_str(),
                ok ? "ok" : ("expected " + expected).c_str());
  }
  for (const char* name : {"CompanyName", "ProductName", "LegalCopyright"}) {
    const std::string value = text(record, name);
    const bool ok = !value.empty() && value != "(missing)";
    wrong += ok ? 0 : 1;
    std::printf("%-15s %s%s\n", name, value.c_str(), ok ? "" : "  (needed)");
  }
  return wrong == 0 ? 0 : 1;
}
