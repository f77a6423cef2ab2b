// A second program of the machine root with a question of its own.
#include <cstdio>

#include "host/extras.h"

int main() {
  const int answer = MessageBoxW(nullptr, L"第二个程序的问题", L"Second", MB_OKCANCEL);
  std::printf("second=%d\n", answer);
  return 0;
}
