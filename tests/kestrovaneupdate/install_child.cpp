// A zip package's installation as KestrovaneUpdate's install thread makes it,
// in a process of its own that a test can kill at any moment:
//   upd_install_child <program folder> <package name in update\>
#include "UpdatePackage.h"
#include "host/extras.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  host::set_program_path(std::string(argv[1]) + "/KestrovaneUpdate.exe");
  UpdatePackage package;
  package.end_process = false;
  package.close_wait_ms = 0;
  return package.Install(host::from_utf8(argv[2]), package.ProgramFolder() + L"update\\") ? 0 : 1;
}
