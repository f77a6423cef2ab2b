#include "HomeDisplay.h"

#include <atlstr.h>

namespace kova {

CheckAgeText CheckAge(int64_t last_full_check, const ATL::CTime& now) {
  CheckAgeText out;
  if (last_full_check <= 0) {
    // No check ever ran: there is no day to count from.
    out.tip = L"您还没有进行过检测";
    return out;
  }
  const ATL::CTime at(static_cast<time_t>(last_full_check));
  const ATL::CTime midnight(at.GetYear(), at.GetMonth(), at.GetDay(), 0, 0, 0);
  const LONGLONG days = (now - midnight).GetTotalSeconds() / 86400;
  out.counted = true;
  out.days = days < 0 ? 1 : static_cast<int>(days);
  if (out.days > 0) {
    CString text;
    text.Format(L"柯斯翎已经有 %d 天未进行检测，建议立即检测！", out.days);
    out.tip = text.GetString();
  } else {
    out.tip = L"检测完成！";
    out.detail = LastCheckText(last_full_check);
  }
  return out;
}

CheckStateView CheckStateViewOf(int mode) {
  CheckStateView view;
  if (mode == 1) {
    view.changes = true;
    view.now_check = true;
    view.tip = L"柯斯翎正在进行检测......";
    view.detail = L"柯斯翎检测是检测证书环境以及驱动信息，以确保您的证书能正常使用！";
  } else if (mode == 2) {
    view.changes = true;
    view.show_detail = true;
    view.tip = L"检测完成!";
  }
  return view;
}

std::wstring LastCheckText(int64_t last_full_check) {
  if (last_full_check <= 0) return std::wstring();
  const ATL::CTime at(static_cast<time_t>(last_full_check));
  return (CString(L"上次检测时间:") + at.Format(L"%Y-%m-%d %H:%M:%S")).GetString();
}

std::wstring ServerStateText(int state, const std::wstring& name) {
  switch (state) {
    case 0: return L"正在初始化网络...";
    case 1: return L"正在连接" + name + L"...";
    case 2: return L"连接服务器失败！请检查电脑是否能正常上网！";
    case 3: return L"当前服务器：" + name;
    default: return std::wstring();
  }
}

}  // namespace kova
