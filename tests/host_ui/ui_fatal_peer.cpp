// Ends itself as the suite's crash filter does: FatalAppExitW with a message
// the person at the screen is to read.
#include <windows.h>
#include <dbghelp.h>

int main() {
  FatalAppExitW(0, L"出现错误，请将目录下的ui_fatal_peer.dmp反馈给我们！");
}
