#include "MainCryptWin.h"

#include <windows.h>

namespace {
constexpr DWORD kStyle = 0x96C80000;
constexpr DWORD kExStyle = 0x100;
}  // namespace

CMainCryptWin::CMainCryptWin() : CMessageBoxBase(L"CipherDeskTips.xml") {}

CMainCryptWin::~CMainCryptWin() = default;

void CMainCryptWin::InitWindow() {
  DuiLib::CControlUI* ok = ShowText();
  if (!ok) return;
  // Alone, the confirm button moves 80 pixels to the right, into the middle.
  // It moves by its padding: a position set before the layout would be
  // replaced by the layout's own.
  RECT padding = ok->GetPadding();
  padding.left += 80;
  ok->SetPadding(padding);
}

void CMainCryptWin::Notify(DuiLib::TNotifyUI& msg) {
  if (!ClickedButton(msg).IsEmpty()) Confirm();
}

void CMainCryptWin::Confirm() {
  if (!m_bDeleteOnConfirm) {
    Close(2);
    return;
  }
  if (m_strTempPath.empty() || RemoveTempFile(m_strTempPath)) {
    Close(1);
    return;
  }
  CMainCryptWin again;
  again.SetMsgText(L"删除打开的文件失败，请先关闭文件，然后再点击【确定】按钮！");
  again.SetShowCancel(false);
  if (again.Create(nullptr, L"", kStyle, kExStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT))
    again.ShowModal();
}

bool RemoveTempFile(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  DWORD e = GetLastError();
  // A file removed by other means leaves nothing to wait for.
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

std::wstring ErrorText(int code) {
  // One text per code, in code order from -1000.
  static const wchar_t* const kTexts[] = {
      L"打开需要加密的文件失败",                          // -1000
      L"打开需要加密的文件异常",                          // -999
      L"文件不存在",                                      // -998
      L"打开生成的文件失败",                              // -997
      L"打开生成的文件异常",                              // -996
      L"初始化加密句柄失败",                              // -995
      L"初始化加密会话密钥对失败",                        // -994
      L"导出对称加密密钥对失败",                          // -993
      L"加密失败！原因：没有选择证书！",                  // -992
      L"使用证书对加密密钥对加密失败",                    // -991
      L"写文件头错误",                                    // -990
      L"对称加密文件出错",                                // -989
      L"解密失败！原因：该文件不是标准的KOVA的加密文件",  // -988
      L"读取加密文件文件头出错",                          // -987
      L"解密文件时，选择证书出错",                        // -986
      L"解密文件时，读取证书信息失败",                    // -985
      L"解密失败！ 原因：选择的证书不是加密该文件的证书！",  // -984
      L"解密文件时，初始化解密句柄失败",                  // -983
      L"解密文件时，对称密钥解密失败",                    // -982
      L"解密文件时，导入会话密钥失败",                    // -981
      L"对称解密文件失败",                                // -980
      L"没有选择证书！",                                  // -979
      L"该SM2证书暂不支持",                               // -978
  };
  const int index = code + 1000;
  if (index < 0 || index > 22) return L"未知错误";
  return kTexts[index];
}
