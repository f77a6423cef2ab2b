// CipherDesk.exe: the file encryption tool of Explorer's context menu.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "CipherDesk.h"

namespace {

// What a person who starts the tool by hand needs: Explorer's verbs are its only other door.
const char kUsage[] =
    "CipherDesk.exe: encrypts a file to a certificate of the plugged key into a .kova envelope, and opens one again.\n"
    "usage:\n"
    "  CipherDesk.exe encryptFile FILE      FILE into FILE's name with _enc.kova, beside it (the certificate is "
    "chosen\n"
    "                                       in a window)\n"
    "  CipherDesk.exe openDecFile FILE.kova decrypts the envelope (the key's PIN is asked) and opens the file; it is\n"
    "                                       deleted once its window is confirmed\n"
    "  CipherDesk.exe decryptFile FILE.kova decrypts the envelope and saves the file where a save dialog says\n"
    "  CipherDesk.exe installCipherDesk     registers Explorer's verbs and the .kova file type (the main program "
    "does)\n"
    "  CipherDesk.exe uninstallCipherDesk   removes them\n"
    "FILE is a Windows path of the machine (C:\\... on its C: drive).\n";

bool IsCommand(const wchar_t* verb) {
  for (const wchar_t* known :
       {L"encryptFile", L"decryptFile", L"openDecFile", L"installCipherDesk", L"uninstallCipherDesk"})
    if (lstrcmpiW(verb, known) == 0) return true;
  return false;
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const bool command = argv && (argc == 2 || argc == 3) && IsCommand(argv[1]);
  const bool asked =
      argv && argc == 2 &&
      (lstrcmpiW(argv[1], L"--help") == 0 || lstrcmpiW(argv[1], L"-h") == 0 || lstrcmpiW(argv[1], L"/?") == 0);
  const bool bare = argc < 2;
  if (argv) LocalFree(argv);
  if (!command) {
    std::fputs(kUsage, bare || asked ? stdout : stderr);
    return bare || asked ? 0 : 2;
  }
  CipherDeskMain(GetModuleHandleW(nullptr));
  // The process ends at once with exit code 0, whatever the command did.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}
