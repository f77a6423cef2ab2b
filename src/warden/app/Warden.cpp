// Warden.exe: starts the main program at logon and on key insertion.
#include <windows.h>

#include "Warden.h"

int main() { return Warden::WardenMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWNORMAL); }
