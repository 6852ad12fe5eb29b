// SPDX-License-Identifier: MIT
#include "dump_print.h"

#include <cinttypes>
#include <cstdio>
#include <map>

namespace dump_reader {
namespace {

const char* signalName(std::uint32_t signal) {
  // The numbers of Linux; Windows writes exception codes instead.
  switch (signal) {
    case 4:
      return "SIGILL";
    case 6:
      return "SIGABRT";
    case 7:
      return "SIGBUS";
    case 8:
      return "SIGFPE";
    case 11:
      return "SIGSEGV";
    default:
      return "signal";
  }
}

std::string causeText(const DumpHeader& header) {
  char text[64];
  switch (header.cause) {
    case 0:
      return "written by velkor_dump()";
    case 1:
      std::snprintf(text, sizeof text, "written on signal %" PRIu32 " (%s)", header.cause_code,
                    signalName(header.cause_code));
      return text;
    case 2:
      std::snprintf(text, sizeof text, "written on exception 0x%08" PRIX32, header.cause_code);
      return text;
    default:
      return "written for an unknown cause " + std::to_string(header.cause);
  }
}

const char* causeKey(const DumpHeader& header) {
  switch (header.cause) {
    case 0:
      return "call";
    case 1:
      return "signal";
    case 2:
      return "exception";
    default:
      return "unknown";
  }
}

const char* policyName(std::uint32_t policy) { return policy == 1 ? "keep-latest" : "keep-first"; }

const char* endingName(Ending ending) {
  switch (ending) {
    case Ending::kComplete:
      return "complete";
    case Ending::kCut:
      return "cut";
    case Ending::kDamaged:
      return "damaged";
  }
  return "damaged";
}

// Microseconds with three decimals, as Trace Event JSON counts time.
std::string microseconds(std::uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64, ns / 1000, ns % 1000);
  return text;
}

}  // namespace

namespace {

// Backslash escapes for the usual controls, quotes and backslashes; any
// other byte outside printable ASCII through `other` (a printf format of
// one unsigned byte, at most 6 characters long).
void appendEscaped(std::string& out, const std::string& bytes, const char* other) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte >= 0x20 && byte < 0x7F) {
          out += c;
        } else {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, other, byte);
          out += escaped;
        }
    }
  }
}

}  // namespace

std::string escapeBytes(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendEscaped(out, bytes, "\\x%02X");
  return out;
}

std::string jsonString(const std::string& bytes) {
  std::string out = "\"";
  appendEscaped(out, bytes, "\\u%04X");
  out += '"';
  return out;
}

std::string formatWallTime(std::int64_t ns) {
  // Floor division, so that times before 1970 come out right too.
  std::int64_t seconds = ns / 1000000000;
  std::int64_t fraction = ns % 1000000000;
  if (fraction < 0) {
    fraction += 1000000000;
    --seconds;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t second_of_day = seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(
      text, sizeof text,
      "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%09" PRId64 "Z",
      year, month, day, second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, fraction);
  return text;
}

void printText(std::ostream& out, const NamedDump& file) {
  const Dump& dump = file.dump;
  out << "velkor dump " << file.name << '\n';
  if (!dump.has_header) {
    out << "  " << dump.problem << '\n';
    return;
  }
  const DumpHeader& header = dump.header;
  out << "  version " << header.version << ", process " << header.process << ", " << causeText(header)
      << '\n';
  out << "  clock origin: monotonic " << header.monotonic_origin_ns
      << " ns = " << formatWallTime(static_cast<std::int64_t>(header.realtime_origin_ns)) << '\n';
  if (dump.has_counts) {
    const DumpCounts& counts = dump.counts;
    out << "  status: " << counts.stored << " stored, capacity " << counts.capacity << ", " << counts.dropped
        << " dropped, " << (counts.overflowed ? "overflowed" : "not overflowed") << ", recording "
        << (counts.recording ? "on" : "off") << ", " << policyName(counts.policy) << '\n';
    out << "  frames: " << counts.frames << " written, " << counts.left_out << " left out\n";
  } else {
    out << "  status: unknown (the closing entry was not read)\n";
  }
  for (const DumpFrame& frame : dump.frames) {
    out << '#' << frame.sequence << ' ' << formatWallTime(wallTimeNs(header, frame.time_ns)) << " thread "
        << frame.thread << " \"" << escapeBytes(frame.data) << "\"\n";
  }
  if (dump.ending != Ending::kComplete) out << "  " << dump.problem << '\n';
}

void printJsonLines(std::ostream& out, const NamedDump& file) {
  const Dump& dump = file.dump;
  out << "{\"type\":\"header\",\"file\":" << jsonString(file.name) << ",\"ending\":\""
      << endingName(dump.ending)
      << "\",\"problem\":" << (dump.problem.empty() ? std::string("null") : jsonString(dump.problem));
  if (dump.has_header) {
    const DumpHeader& header = dump.header;
    out << ",\"version\":" << header.version << ",\"process\":" << header.process << ",\"cause\":\""
        << causeKey(header) << "\",\"cause_code\":" << header.cause_code
        << ",\"monotonic_origin_ns\":" << header.monotonic_origin_ns
        << ",\"realtime_origin_ns\":" << header.realtime_origin_ns;
  }
  if (dump.has_counts) {
    const DumpCounts& counts = dump.counts;
    out << ",\"stored\":" << counts.stored << ",\"capacity\":" << counts.capacity
        << ",\"dropped\":" << counts.dropped << ",\"overflowed\":" << (counts.overflowed ? "true" : "false")
        << ",\"recording\":" << (counts.recording ? "true" : "false") << ",\"policy\":\""
        << policyName(counts.policy) << "\",\"frames\":" << counts.frames
        << ",\"left_out\":" << counts.left_out;
  }
  out << "}\n";
  for (const DumpFrame& frame : dump.frames) {
    out << "{\"type\":\"frame\",\"sequence\":" << frame.sequence << ",\"time_ns\":" << frame.time_ns
        << ",\"wall_time_ns\":" << wallTimeNs(dump.header, frame.time_ns) << ",\"thread\":" << frame.thread
        << ",\"length\":" << frame.data.size() << ",\"data\":" << jsonString(frame.data) << "}\n";
  }
}

void printChromeTrace(std::ostream& out, const std::vector<NamedDump>& files) {
  out << "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[";
  const char* separator = "\n";
  for (const NamedDump& file : files) {
    const Dump& dump = file.dump;
    if (!dump.has_header) continue;
    const std::uint64_t pid = dump.header.process;
    out << separator << "{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":" << pid
        << ",\"tid\":0,\"args\":{\"name\":" << jsonString("velkor dump " + file.name) << "}}";
    separator = ",\n";
    std::map<std::uint64_t, bool> named;
    for (const DumpFrame& frame : dump.frames) {
      if (!named[frame.thread]) {
        named[frame.thread] = true;
        out << separator << "{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":" << pid
            << ",\"tid\":" << frame.thread << ",\"args\":{\"name\":\"thread " << frame.thread << "\"}}";
      }
      out << separator << "{\"ph\":\"i\",\"s\":\"t\",\"cat\":\"velkor\",\"name\":\"frame " << frame.sequence
          << "\",\"pid\":" << pid << ",\"tid\":" << frame.thread << ",\"ts\":" << microseconds(frame.time_ns)
          << ",\"args\":{\"sequence\":" << frame.sequence << ",\"length\":" << frame.data.size()
          << ",\"bytes\":" << jsonString(frame.data) << "}}";
    }
  }
  out << "\n]}\n";
}

}  // namespace dump_reader
