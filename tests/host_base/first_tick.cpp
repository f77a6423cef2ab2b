// A process's very first tick count, printed: the tick origin is taken by
// this first call.
#include <windows.h>

#include <cstdio>

int main() {
  const ULONGLONG first = GetTickCount64();
  std::printf("%llu\n", static_cast<unsigned long long>(first));
  return 0;
}
