#include "RenewTipDialogs.h"

#include <windows.h>

#include "KovaLogging.h"
#include "MainWnd.h"
#include "MessageBox.h"
#include "ProgramFolder.h"

namespace {
constexpr DWORD kDialogStyle = 0x96C80000;
constexpr DWORD kDialogExStyle = 0x100;
constexpr DWORD kRed = 0xFFFF0000;
constexpr wchar_t kRenewOk[] = L"自动延期成功!";
constexpr wchar_t kUpdateOk[] = L"证书更新成功!";
// Where the online extension is done when the service list names no page.
constexpr wchar_t kDefaultOnlineDelayHost[] = L"yq.kova-ca.cn";

struct StepText {
  int code;
  const wchar_t* text;
  bool online;
};

const StepText kRenewTexts[] = {
    {0, LR"(正在初始化，请稍后...)", false},
    {1, LR"(正在封装请求信息，请稍后...)", false},
    {2, LR"(正在读取证书信息，请稍后......如果长时间没反应，请重启“柯斯翎”，然后重新插key尝试！)", false},
    {3, LR"(正在从key中读取证书信息，请稍候...)", false},
    {4, LR"(正在计算PKCS7签名，请稍后......如果长时间没反应，请重启“柯斯翎”，然后重新插key尝试！)", false},
    {5, LR"(正在向服务器发送延期请求，请稍后...)", false},
    {6, LR"(解析从服务器返回的延期内容，请稍后...)", false},
    {7, LR"(解析证书成功，正在向key中写入证书...)", false},
    {8, LR"(自动延期成功!)", false},
    {9, LR"(延期失败，请重试或请执行"在线延期"功能。)", false},
    {10, LR"(延期失败! 原因：服务器地址为空！ 请重试或到延期网站手动延期。)", true},
    {11, LR"(延期失败! 原因：封装请求信息失败！ 请更换USB口再试或到延期网站手动延期。)", false},
    {12, LR"(延期失败! 原因：证书操作类初始化失败! 请重新插入key或执行"在线延期"功能)", true},
    {13, LR"(延期失败! 原因：初始化失败，请重新插入key或执行"在线延期"功能)", true},
    {14, LR"(延期失败! 原因：证书登录失败！ 请重新插入key或执行"在线延期"功能重新延期。)", true},
    {15, LR"(延期失败! 原因:证书签名失败！ 请更换USB口重试或执行"在线延期"功能。)", true},
    {16, LR"(延期失败！ 原因：获取P10码失败! 请更换USB口或执行"在线延期"功能。)", true},
    {17, LR"(延期失败！ 原因：获取旧证书内容失败! 请更换USB口重试或执行"在线延期"功能。)", false},
    {18, LR"(延期失败！ 原因：向服务器发送延期请求失败！ 请更换USB口或执行"在线延期"功能。 )", true},
    {19, LR"(延期失败！ 原因：RA服务器连接失败,无法进行自动延期的操作! 请重试或执行"在线延期"功能。 )", true},
    {20, nullptr, true},  // built with the web site, below
    {21, LR"(延期失败！ 原因：自动延期操作时,参数传递为空字符! 请重试或执行"在线延期"功能。 )", true},
    {22, LR"(延期失败！ 原因：延期证书找不到以前的旧证书信息！ 请重试或执行"在线延期"功能。若还是不行，请到就近的CA网点延期！ )", false},
    {23, LR"(延期失败！ 原因：证书签发失败！ 请重试或执行"在线延期"功能。 )", false},
    {24, LR"(延期失败！ 原因：延期的证书找不到旧证书！ 请重试或执行"在线延期"功能。若仍是失败，请到就近的CA网点延期！)", false},
    {25, LR"(延期失败！ 原因：签名证书 为空！ 请重试或执行"在线延期"功能。 )", true},
    {26, LR"(延期失败！ 原因：加密证书为空！ 请重试或执行"在线延期"功能。 )", true},
    {28, LR"(延期失败！ 原因：写签名证书失败！ 请重试或执行"在线延期"功能。 )", true},
    {29, LR"(延期失败！ 原因：写加密证书失败！ 请重试或执行"在线延期"功能。 )", false},
    {31, LR"(-20013)", false},
    {32, nullptr, false},  // built with the telephone number, below
    {33, LR"(延期失败! 原因：证书可以延期年数为0，请联系代理公司或者012-34567.)", false},
    {34, LR"(延期失败！原因：服务器返回的新证书内容为null。请重试！若仍是失败，请参考“业务指南”到就近的CA网点线下办理。)", false},
    {35, LR"(延期失败！ 您的证书在黑名单中，无法延期，请联系CA客服或到CA网点解决。)", false},
    {36, LR"(延期失败！ 原因：一证通校验失败，请重新执行延期，若仍是失败，请联系CA客服。)", false},
    {59, LR"(延期失败！ 请升级或到官网下载最新版本的柯斯翎！)", false},
    {60, LR"(延期失败！原因：选择计算p7的证书与延期的证书不是同一张证书，请重试！)", false},
};

const StepText kUpdateTexts[] = {
    {0, LR"(正在准备更新证书，请稍后...)", false},
    {1, LR"(正在封装请求信息，请稍后...)", false},
    {2, LR"(正在读取证书信息，请稍后......如果长时间没反应，请重启“柯斯翎”，然后重新插key尝试.)", false},
    {3, LR"(正在从key中读取证书信息，请稍候...)", false},
    {4, LR"(正在计算PKCS7签名，请稍后......如果长时间没反应，请重启“柯斯翎”，然后重新插key尝试！)", false},
    {5, LR"(正在向服务器发送更新请求，大约需要几分钟的时间，请耐心等候...)", false},
    {6, LR"(解析从服务器返回的更新内容，大约需要几分钟的时间，请稍后...)", false},
    {7, LR"(更新证书成功，正在向key中写入证书...)", false},
    {8, LR"(证书更新成功!)", false},
    {9, LR"(更新失败! 原因：更新失败，请重试！)", false},
    {10, LR"(更新失败! 原因：服务器地址为空！)", false},
    {11, LR"(更新失败! 原因：封装请求信息失败！ 请重新插入CA证书，再次执行"证书更新"功能！)", false},
    {12, LR"(更新失败! 原因：证书操作类初始化失败! 请重新插入CA证书，再次执行"证书更新"功能！)", false},
    {13, LR"(更新失败! 原因：初始化失败，请重新插入CA证书，再次执行"证书更新"功能！)", false},
    {14, LR"(更新失败! 原因：证书登录失败！ 请重新插入CA证书，再次执行"证书更新"功能！)", false},
    {15, LR"(更新失败! 原因: 证书签名失败！ 请重新插入CA证书，再次执行"证书更新"功能！)", false},
    {16, LR"(更新失败！ 原因：获取P10码失败! 请重新插入CA证书，再次执行"证书更新"功能！)", false},
    {17, LR"(更新失败！ 原因：获取旧证书内容失败! 请重新插入CA证书，再次执行"证书更新"功能！)", false},
    {18, LR"(更新失败！ 原因：向服务器发送更新请求失败！请重新插入CA证书，再次执行"证书更新"功能！ )", false},
    {19, LR"(更新失败！ 原因：RA服务器连接失败,无法进行自动更新的操作! 请重新插入CA证书，再次执行"证书更新"功能！ )", false},
    {20, LR"(更新失败！ 原因：您的证书不是免费证书，请到更新网站手动更新!)", false},
    {21, LR"(更新失败！ 原因：自动更新操作时,参数传递为空字符! 请重新插入CA证书，再次执行"证书更新"功能！ )", false},
    {22, LR"(更新失败！ 原因：更新证书找不到以前的旧证书信息！ 请重新插入CA证书，再次执行"证书更新"功能！ )", false},
    {23, LR"(更新失败！ 原因：证书签发失败！  请重新插入CA证书，再次执行"证书更新"功能！ )", false},
    {24, LR"(更新失败！ 原因：更新证书找不到以前的旧证书信息！ 请重新插入CA证书，再次执行"证书更新"功能！或到就近的CA网点，办理更新。)", false},
    {25, LR"(更新失败！ 原因：签名证书 为空！ 请重新插入CA证书，再次执行"证书更新"功能！)", false},
    {26, LR"(更新失败！ 原因：加密证书为空！ 请重新插入CA证书，再次执行"证书更新"功能！ )", false},
    {27, LR"(更新失败！ 原因：私钥为空！ 请重新插入CA证书，再次执行"证书更新"功能！ )", false},
    {28, LR"(更新失败！ 原因：写签名证书失败！ 请重新插入CA证书，再次执行"证书更新"功能！ )", false},
    {29, LR"(更新失败！ 原因：写加密证书失败！ 请重新插入CA证书，再次执行"证书更新"功能！)", false},
    {30, LR"(更新失败！ 原因：写密钥失败！请重新插入CA证书，再次执行"证书更新"功能！)", false},
    {31, LR"(-20013)", false},
    {33, LR"(更新失败! 原因：证书可以更新年数为0，请联系代理公司或者012-34567.)", false},
    {34, LR"(更新失败！原因：服务器返回的新证书内容为null。请重试！若仍是失败，请参考“业务指南”到就近的CA网点线下办理。)", false},
    {35, LR"(更新失败！ 您的证书在黑名单中，无法更新，请联系CA客服或到CA网点解决。)", false},
    {36, LR"(更新失败！ 原因：一证通校验失败，请重新执行更新，若仍是失败，请联系CA客服。)", false},
    {37, LR"(更新失败！ 原因：查询社会信用代码失败，请检查证书是否正常，稍后再试，若仍是失败请联系CA客服解决！)", false},
    {38, LR"(更新失败！ 原因：没有查询到该证书对应的社会信用代码，请速到地税部门，申请办理社会信用代码，然后再重新执行"证书更新"功能！)", false},
    {39, LR"(更新失败！ 原因：查询社会信用代码失败，请检查电脑是否能正常上网，然后重新执行"证书更新"功能！)", false},
    {40, LR"(正在查询证书的社会信用代码，请稍后...)", false},
    {41, LR"(更新失败！ 原因：查询社会信用代码，网络超时，请检查电脑是否能访问互联网，或稍后再试！若是仍然失败，请重启柯斯翎，然后再试。)", false},
    {42, LR"(更新失败！ 原因：查询社会信用代码异常，请稍后再试！若仍是失败，请联系CA客服！)", false},
    {43, LR"(更新失败！原因：查询社会信用代码，后台返回的数据中没有社会信用代码，无法进行更新，请在办理三证合一码以后，再进行更新。)", false},
    {44, LR"(更新失败！原因：查询社会信用代码，解析后台返回内容出错，请重试或联系CA客服。)", false},
    {45, LR"(更新失败！原因：查询该证书的社会信用代码，后台返回多条数据，无法进行在线更新，请参考[业务指南]，到就近的CA网点更新证书。)", false},
    {46, LR"(更新失败！原因：查询该证书的社会信用代码，后台返回的数据中缺少DATA， 无法进行在线更新，请重新执行[证书更新]，或联系CA客服。)", false},
    {47, LR"(更新失败！原因：查询社会信用代码，后台返回的数据中，地税登记序号为空，无法进行更新，请联系CA客服，或稍后再试.)", false},
    {48, LR"(更新失败，原因：查询社会信用代码，后台返回的数据中，地税登记序号不是正确的20位代码，请联系CA客服，或稍后再试。)", false},
    {49, LR"(更新失败，原因：查询社会信用代码，后台返回的数据中没有社会信用代码，无法进行更新，请在办理三证合一码以后，再进行更新。)", false},
    {50, LR"(更新失败，原因：查询社会信用代码，后台返回的数据中，社会信用代码不是正确的18位代码，请联系CA客服，或稍后再试。)", false},
    {51, LR"(更新失败，原因：查询社会信用代码，后台返回的数据中，税务管理码为空，无法进行更新，请联系CA客服，或稍后再试。)", false},
    {52, LR"(更新失败，原因：查询社会信用代码，后台返回的数据中，税务管理码不是正确的15位代码，请联系CA客服，或稍后再试。)", false},
    {53, LR"(更新失败! 原因：证书中不存在税务管理码和纳税人识别码，无法进行在线更新，请参考[业务指南]，到就近的CA网点，更新证书。)", false},
    {54, LR"(更新失败，原因：今天的证书更新数量已经达到上限，请明天再试！)", false},
    {55, LR"(更新失败，原因：发送证书更新请求，服务器返回异常，请重试，若仍是失败，请联系CA客服。)", false},
    {56, LR"(该证书数据已经是最新的，不需要更新。)", false},
    {57, LR"(该项目不支持证书更新。提醒：证书更新只支持国税和地税的证书，另外务必拔出其它不需要更新的CA证书。)", false},
    {59, LR"(更新失败！ 请升级或到官网下载最新版本的柯斯翎！)", false},
    {60, LR"(更新失败！原因：选择计算p7的证书与更新的证书不是同一张证书，请重试！)", false},
    {61, LR"(更新失败！原因：后台查询到的国税登录码为空。请重试！)", false},
    {62, LR"(正在查询国税登录码，请稍候...)", false},
};

// The texts that name a web site or a telephone number read them from
// conf\ExCfg.ini, section "RenewTips", so that they follow the authority's.
std::wstring RenewSetting(const wchar_t* key, const wchar_t* fallback) {
  const std::wstring file = ProgramFolder() + L"conf\\ExCfg.ini";
  wchar_t value[256] = {0};
  GetPrivateProfileStringW(L"RenewTips", key, fallback, value, 256, file.c_str());
  return value;
}

const StepText* Find(const StepText* table, size_t n, int code) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].code == code) return &table[i];
  return nullptr;
}

void SetLabel(DuiLib::CControlUI* c, const std::wstring& text) {
  if (!c) return;
  if (auto* label = dynamic_cast<DuiLib::CLabelUI*>(c)) label->SetEnabledEffect(false);
  c->SetText(text.c_str());
}
}  // namespace

std::wstring GetRenewStepText(int code, CTipMessage* dialog) {
  const StepText* t = Find(kRenewTexts, sizeof kRenewTexts / sizeof kRenewTexts[0], code);
  if (!t) t = Find(kRenewTexts, sizeof kRenewTexts / sizeof kRenewTexts[0], 9);
  if (t->online && dialog) dialog->SetOpenOnlinePage(true);
  if (code == 20)
    return L"延期失败！ 原因：您的证书暂不支持柯斯翎延期，请登录澜州CA官网（ " +
           RenewSetting(L"CaWebSite", L"www.kova-ca.cn") + L"）点击【证书在线延期】进行网页延期。";
  if (code == 32)
    return L"延期失败！原因：该证书是常州地区且不在白名单中，详情请咨询常州同和:" +
           RenewSetting(L"TongheTel", L"0519-85588888");
  return t->text;
}

std::wstring GetUpdateStepText(int code) {
  const StepText* t = Find(kUpdateTexts, sizeof kUpdateTexts / sizeof kUpdateTexts[0], code);
  return t ? t->text : L"更新失败！ 未知错误. 请重试";
}

CRenewTipBase::CRenewTipBase(CMainWnd* owner, const wchar_t* skin, bool update)
    : m_strSkinFile(skin), m_pOwner(owner), m_bUpdate(update) {}

CRenewTipBase::~CRenewTipBase() = default;

void CRenewTipBase::InitWindow() {
  CenterWindow();
  m_pRefresh = m_PaintManager.FindControl(L"refreshMsg");
  m_pMsg = m_PaintManager.FindControl(L"msg");
  m_pOk = m_PaintManager.FindControl(L"okbtn");
  if (m_pOk) m_pOk->SetVisible(false);
}

void CTipMessage::InitWindow() {
  CRenewTipBase::InitWindow();
  m_bOpenOnline = false;
}

void CRenewTipBase::OnStep(int code) {
  std::wstring text = StepText(code);
  if (text.empty()) return;
  m_lastText = text;
  m_shown.push_back(text);
  LOG(INFO) << (m_bUpdate ? "update" : "extension") << " step " << code;
  const std::wstring ok = m_bUpdate ? kUpdateOk : kRenewOk;
  SetLabel(m_PaintManager.FindControl(L"refreshMsg"), text == ok ? std::wstring(L" ") : text);
}

void CRenewTipBase::Finish() {
  m_bFinished = true;
  Sleep(50);
  if (m_pMsg) {
    const bool ok = m_lastText == (m_bUpdate ? kUpdateOk : kRenewOk);
    if (ok) {
      SetLabel(m_pMsg, m_bUpdate ? L"证书更新成功，请重新插入key！" : L"延期成功，请重新插入key！");
      if (auto* label = dynamic_cast<DuiLib::CLabelUI*>(m_pMsg)) label->SetTextColor(kRed);
    } else {
      SetLabel(m_pMsg, m_bUpdate ? L"更新结束!" : L"延期结束!");
    }
  }
  if (m_pOk) m_pOk->SetVisible(true);
}

void CRenewTipBase::ShowFailure() {
  SetLabel(m_PaintManager.FindControl(L"refreshMsg"),
           m_bUpdate ? LR"(更新失败，请使用"证书更新"功能，进行手动更新！)" : LR"(延期失败，请使用"在线延期"功能，进行手动延期！)");
}

void CRenewTipBase::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"closebtn") {
    if (m_bFinished) {
      BeforeClose();
      Close(2);
      return;
    }
    auto* box = new CMessageBox;
    box->SetMsgText(m_bUpdate ? L"确认结束自动更新？" : L"确认结束自动延期？");
    box->SetShowCancel(true);
    UINT answer = box->Create(m_hWnd, L"", kDialogStyle, kDialogExStyle) ? box->ShowModal() : 0;
    delete box;
    if (answer != 1) return;
    if (m_pOwner) ::PostMessageW(m_pOwner->GetHWND(), WM_KOVA_RENEW_CANCEL, 0, 0);
    Close(2);
  } else if (name == L"okbtn" || name == L"btnCancle") {
    BeforeClose();
    Close(1);
  }
}

void CTipMessage::BeforeClose() {
  if (m_bOpenOnline) OpenOnlineExtensionPage();
}

void CTipMessage::OpenOnlineExtensionPage() {
  if (!m_pOwner) return;
  try {
    std::wstring url = m_pOwner->GetOnlineDelayUrl();
    if (url.empty()) url = L"https://" + RenewSetting(L"OnlineDelayHost", kDefaultOnlineDelayHost) + L":6443/";
    // Only web addresses are handed on: a configured text is never a command.
    if (url.rfind(L"http://", 0) != 0 && url.rfind(L"https://", 0) != 0) return;
    ShellExecuteW(nullptr, L"open", L"iexplore.exe", url.c_str(), nullptr, SW_SHOWNORMAL);
  } catch (const std::bad_alloc&) {
  }
}

void CMsgDetailDlg::InitWindow() {
  CenterWindow();
  m_pTitle = m_PaintManager.FindControl(L"refreshMsg");
  m_pText = m_PaintManager.FindControl(L"msg");
  if (m_pTitle) m_pTitle->SetText(m_strTitle.c_str());
  if (m_pText) m_pText->SetText(m_strMsg.c_str());
  if (DuiLib::CControlUI* cancel = m_PaintManager.FindControl(L"btnCancle")) cancel->SetVisible(m_bShowCancel);
  DuiLib::CControlUI* ok = m_PaintManager.FindControl(L"okbtn");
  if (!ok || m_bShowCancel) return;
  RECT padding = ok->GetPadding();
  padding.left += 80;
  ok->SetPadding(padding);
}

void CMsgDetailDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"okbtn") {
    Close(1);
  } else if (name == L"closebtn" || name == L"btnCancle") {
    Close(2);
  }
}
