// RepairKit.exe: the uninstaller's clean-up.
#include "RepairKit.h"

CRepairKitApp theApp;

int main() { return theApp.Run(); }
