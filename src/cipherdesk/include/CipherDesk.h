// CipherDesk: one command per run, taken from the command line.
//   installCipherDesk            Explorer's verbs and the ".kova" file type written afresh
//   uninstallCipherDesk          both removed
//   encryptFile <path>           the file enveloped to a chosen certificate
//   openDecFile <envelope>       decrypted into a temporary file and opened
//   decryptFile <envelope>       decrypted into a file chosen in the save dialog
#pragma once

#include <string>

// Reads GetCommandLineW and runs the command it names.
void DispatchCommandLine();
// Runs the command of an argument vector (program path, verb, file path).
void RunCommand(int argc, wchar_t** argv);
// The eight HKEY_CLASSES_ROOT entries, commands pointing at `program_path`.
void RegisterShellVerbs(const std::wstring& program_path);
void UnregisterShellVerbs();
// The tool's entry (wWinMain's work before the process ends).
void CipherDeskMain(HINSTANCE instance);
