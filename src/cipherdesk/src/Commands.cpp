#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cwctype>

#include "CUser.h"
#include "Cert.h"
#include "CipherDesk.h"
#include "Commfunc.h"
#include "CryptFile.h"
#include "entry_guard.h"
#include "MainCryptWin.h"
#include "RegKey.h"
#include "ResultCodes.h"

namespace {

constexpr DWORD kStyle = 0x96C80000;
constexpr DWORD kExStyle = 0x100;

const wchar_t kEncryptVerbKey[] = L"*\\shell\\CA文件加密";
const wchar_t kFileTypeKey[] = L".kova";

bool same_text(const std::wstring& a, const wchar_t* b) { return lstrcmpiW(a.c_str(), b) == 0; }

void show_message(const std::wstring& text, const std::wstring& temp_to_remove = L"") {
  CMainCryptWin win;
  win.SetMsgText(text);
  win.SetShowCancel(false);
  if (!temp_to_remove.empty()) win.SetDeleteOnConfirm(temp_to_remove);
  if (win.Create(nullptr, L"", kStyle, kExStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT))
    win.ShowModal();
  // However the window went, the decrypted file does not stay behind.
  if (!temp_to_remove.empty()) RemoveTempFile(temp_to_remove);
}

// The path as the encryptor and the decryptor take it: through the ANSI code page and back.
std::wstring through_ansi(const std::wstring& path) {
  CUser cu;
  return cu.StrToWStr(cu.WStrToStr(path));
}

void set_value(const std::wstring& key, const wchar_t* name, const std::wstring& data) {
  RegKey k;
  if (k.Create(HKEY_CLASSES_ROOT, key.c_str())) k.SetString(name, data.c_str());
}

}  // namespace

void RegisterShellVerbs(const std::wstring& program_path) {
  size_t cut = program_path.find_last_of(L'\\');
  if (cut == std::wstring::npos) cut = program_path.find_last_of(L'/');
  if (cut == std::wstring::npos) return;
  const std::wstring folder = program_path.substr(0, cut + 1);
  auto command = [&](const wchar_t* verb) { return L"\"" + program_path + L"\" " + verb + L" \"%1\""; };
  const std::wstring enc_icon = folder + L"conf\\crypt_enc.ico", dec_icon = folder + L"conf\\crypt_dec.ico",
                     file_icon = folder + L"conf\\crypt_encFile.ico";
  UnregisterShellVerbs();
  const std::wstring star = kEncryptVerbKey, kova = kFileTypeKey;
  set_value(star, L"icon", enc_icon);
  set_value(star + L"\\command", L"", command(L"encryptFile"));
  set_value(kova + L"\\DefaultIcon", L"", file_icon);
  set_value(kova + L"\\shell\\open\\command", L"", command(L"openDecFile"));
  set_value(kova + L"\\shell\\CA文件加密", L"icon", enc_icon);
  set_value(kova + L"\\shell\\CA文件加密\\command", L"", command(L"encryptFile"));
  set_value(kova + L"\\shell\\CA文件解密", L"icon", dec_icon);
  set_value(kova + L"\\shell\\CA文件解密\\command", L"", command(L"decryptFile"));
}

void UnregisterShellVerbs() {
  g_Commfunc.DeleteRegTree(HKEY_CLASSES_ROOT, kEncryptVerbKey);
  g_Commfunc.DeleteRegTree(HKEY_CLASSES_ROOT, kFileTypeKey);
}

void RunCommand(int argc, wchar_t** argv) {
  std::wstring program, verb, file;
  if (argc == 2 || argc == 3) {
    program = argv[0];
    verb = argv[1];
    if (argc == 3) file = argv[2];
  }
  if (same_text(verb, L"uninstallCipherDesk")) UnregisterShellVerbs();
  if (same_text(verb, L"installCipherDesk")) RegisterShellVerbs(program);
  if (same_text(verb, L"encryptFile")) {
    CEncryptor enc;
    int rc = enc.Enccrypt(through_ansi(file));
    show_message(rc == 0 ? L"文件加密成功！" : ErrorText(rc));
  }
  const bool open = same_text(verb, L"openDecFile");
  if (open || same_text(verb, L"decryptFile")) {
    CDecryptor dec;
    int rc = dec.Decrypt(through_ansi(file), open);
    if (rc != 0) {
      show_message(ErrorText(rc));
    } else if (dec.OpenFlag()) {
      show_message(L"文件解密并打开成功！ 请在关闭文件后，再点击【确定】按钮，自动删除打开的文件！", dec.DestPath());
    } else {
      show_message(L"文件解密并保存成功！");
    }
  }
}

void DispatchCommandLine() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return;
  RunCommand(argc, argv);
  LocalFree(argv);
}

void CipherDeskMain(HINSTANCE instance) {
  try {
    CoInitialize(nullptr);
    DuiLib::CPaintManagerUI::SetInstance(instance);
    RegisterCipherDeskResources();
    DispatchCommandLine();
    CoUninitialize();
  } catch (...) {
    // The run ends as every run does; the user has seen what there was to see.
    kova::ReportCaught("the command");
  }
}
