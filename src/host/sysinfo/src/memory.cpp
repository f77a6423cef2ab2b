// GlobalMemoryStatus and GlobalMemoryStatusEx from /proc/meminfo.
#include "host/extras.h"
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "host/sysinfo.h"

namespace {

// A 32-bit program's user address space: 64 KB to 2 GB less 64 KB, the upper
// 64 KB guard excluded.
const DWORDLONG kUserSpace = 0x7FFE0000ull;

// The "Key: value kB" lines, in bytes; false when the file cannot be read or
// lacks MemTotal.
bool read_meminfo(std::map<std::string, DWORDLONG>* kb) {
  std::ifstream in(host::proc_dir() + "/meminfo");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    DWORDLONG v = 0;
    if (rest >> v) (*kb)[line.substr(0, colon)] = v * 1024;
  }
  return kb->count("MemTotal") && (*kb)["MemTotal"] > 0;
}

DWORDLONG resident_bytes() {
  std::ifstream in(host::proc_dir() + "/self/statm");
  DWORDLONG size = 0, resident = 0;
  if (!(in >> size >> resident)) return 0;
  return resident * 4096;
}

bool fill(MEMORYSTATUSEX* s) {
  std::map<std::string, DWORDLONG> m;
  if (!read_meminfo(&m)) return false;
  const DWORDLONG total = m["MemTotal"];
  DWORDLONG avail = m.count("MemAvailable") ? m["MemAvailable"] : m["MemFree"] + m["Buffers"] + m["Cached"];
  if (avail > total) avail = total;
  s->dwMemoryLoad = static_cast<DWORD>(100 - avail * 100 / total);
  s->ullTotalPhys = total;
  s->ullAvailPhys = avail;
  s->ullTotalPageFile = total + m["SwapTotal"];
  s->ullAvailPageFile = avail + m["SwapFree"];
  s->ullTotalVirtual = kUserSpace;
  const DWORDLONG used = resident_bytes();
  s->ullAvailVirtual = used < kUserSpace ? kUserSpace - used : 0;
  s->ullAvailExtendedVirtual = 0;
  return true;
}

SIZE_T clamp32(DWORDLONG v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<SIZE_T>(v); }

}  // namespace

namespace host {
std::string proc_dir() {
  const char* v = std::getenv("KOVA_PROC_DIR");
  return v && *v ? v : "/proc";
}
}  // namespace host

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MEMORYSTATUSEX s{};
  s.dwLength = sizeof s;
  if (!fill(&s)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *status = s;
  return TRUE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  MEMORYSTATUSEX s{};
  s.dwLength = sizeof s;
  const bool ok = fill(&s);
  *status = MEMORYSTATUS{};
  status->dwLength = sizeof(MEMORYSTATUS);
  if (!ok) return;
  status->dwMemoryLoad = s.dwMemoryLoad;
  status->dwTotalPhys = clamp32(s.ullTotalPhys);
  status->dwAvailPhys = clamp32(s.ullAvailPhys);
  status->dwTotalPageFile = clamp32(s.ullTotalPageFile);
  status->dwAvailPageFile = clamp32(s.ullAvailPageFile);
  status->dwTotalVirtual = clamp32(s.ullTotalVirtual);
  status->dwAvailVirtual = clamp32(s.ullAvailVirtual);
}
