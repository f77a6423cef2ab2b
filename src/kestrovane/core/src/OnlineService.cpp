// The online customer service: conf\onlineServiceCfg.ini, the outside client
// library MessageWrapper.dll with its program Web1800Client.exe, and the
// dialog that opens a session.
#include "OnlineServDlg.h"

#include "CUser.h"
#include "CertDialogs.h"
#include "Commfunc.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"

namespace {
// The service's own number for sessions without a certificate.
constexpr wchar_t kDirectNumber[] = L"4362905";

using InitControlFn = int (*)(const char*, const char*);
using StartClientFn = unsigned char (*)(int, int, const char*, const char*, const char*, const char*, const char*,
                                        const char*, const char*, const char*, const char*, const char*, const char*,
                                        const char*, const char*, const char*, const char*, const char*, const char*,
                                        const char*, const char*, const char*);

// A folder below the program folder, named relative to it.
bool IsInsideProgramFolder(const std::wstring& relative) {
  if (relative.empty() || relative[0] == L'\\' || relative[0] == L'/' || relative.find(L':') != std::wstring::npos)
    return false;
  std::wstring part;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || relative[i] == L'\\' || relative[i] == L'/') {
      if (part == L"..") return false;
      part.clear();
    } else {
      part += relative[i];
    }
  }
  return true;
}

const struct {
  const wchar_t* device_id;
  const wchar_t* label;
} kKeyLabels[] = {
    {L"vid_04b4&pid_1220", L"意源RSA&SM2"}, {L"vid_096e&pid_0702", L"飞天3003"},   {L"vid_096e&pid_0305", L"飞天2000"},
    {L"vid_5448&pid_0003", L"海泰"},        {L"vid_5448&pid_0004", L"海泰大容量"}, {L"vid_5448&pid_0405", L"海泰卫生厅"},
    {L"vid_8829&pid_0010", L"大明P10"},     {L"vid_1ea8&pid_c001", L"文鼎创"},     {L"vid_1677&pid_0107", L"华大"},
    {L"vid_163c&pid_0620", L"握奇卫生厅"},  {L"vid_0000&pid_0000", L"飞天卫生厅"}, {L"vid_04b4&pid_2011", L"意源"},
    {L"vid_04b4&pid_0822", L"意源卫生厅"},  {L"vid_465a&pid_0600", L"中孚RSA"},    {L"vid_2734&pid_2306", L"信安"},
    {L"vid_8829&pid_4001", L"大明国密"},    {L"vid_d1a1&pid_2291", L"中钞新"},     {L"vid_8829&pid_0013", L"大明"},
    {L"vid_055c&pid_e618", L"龙脉"},
};
}  // namespace

FARPROC CMainWnd::OnlineServiceProc(const char* name) {
  if (!m_messageWrapper.module) m_messageWrapper.module = LoadLibraryW(L"MessageWrapper.dll");
  if (!m_messageWrapper.module) {
    LOG(INFO) << "MessageWrapper.dll cannot be loaded: the online service is not available";
    return nullptr;
  }
  return GetProcAddress(m_messageWrapper.module, name);
}

void CMainWnd::LoadOnlineServiceCfg() {
  const std::wstring folder = ProgramFolder();
  const std::wstring file = folder + L"conf\\onlineServiceCfg.ini";
  if (_waccess(file.c_str(), 0) != 0) return;
  auto read = [&](const wchar_t* key) {
    wchar_t value[256] = {0};
    GetPrivateProfileStringW(L"OnlineCfg", key, L"", value, 256, file.c_str());
    return std::wstring(value);
  };
  const std::wstring path = read(L"FILEPATH");
  m_onlineService.classId = read(L"CLASSID");
  m_onlineService.directNumber = kDirectNumber;
  m_onlineService.clientFolder = folder + path;
  m_onlineService.clientProcess = read(L"CLIENTPROCESS");
  m_onlineService.clientProcess2 = read(L"CLIENTPROCESS2");
  // The client is a program of the program folder; a setting cannot name another one.
  if (!IsInsideProgramFolder(path)) {
    LOG(ERROR) << "conf\\onlineServiceCfg.ini: FILEPATH is not a folder of the program folder; the online "
                  "service's client is not started";
    return;
  }
  CUser user;
  if (auto init = reinterpret_cast<InitControlFn>(OnlineServiceProc("InitControl"))) {
    const std::string number = user.WStrToStr(m_onlineService.directNumber);
    const std::string client = user.WStrToStr(m_onlineService.clientFolder);
    init(number.c_str(), client.c_str());
  }
  // The client's pre-start scans the processes twice and waits for the
  // client: the late start runs it, behind the main window's first frame.
  m_onlineClientDue = true;
}

void CMainWnd::PreStartOnlineClient() {
  if (!m_onlineClientDue) return;
  const CStringW process = m_onlineService.clientProcess.c_str();
  if (g_Commfunc.GetProcessIdByName(process) != 0) return;
  const std::wstring program = m_onlineService.clientFolder + L"\\Web1800Client.exe";
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info) || !info.hProcess) return;
  Sleep(100);
  // Only the client just started is ended, never another program of that name.
  if (g_Commfunc.GetProcessIdByName(process) != 0 && WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT)
    TerminateProcess(info.hProcess, 4);
  CloseHandle(info.hProcess);
}

void CMainWnd::EnsureLateStartRan() {
  // A session asked for before the late start ran brings it forward.
  StartLateWork();
}

COnlineServDlg::COnlineServDlg(const wchar_t* skin_file, CMainWnd* owner) : m_pOwner(owner), m_strSkinFile(skin_file) {}

COnlineServDlg::~COnlineServDlg() = default;

void COnlineServDlg::InitWindow() {
  CenterWindow();
  m_pNumber = m_PaintManager.FindControl(L"text_zhitongNumber");
}

CString COnlineServDlg::KeyTypeLabel(const CString& device_id) {
  CString label = L"未知类型";
  for (const auto& k : kKeyLabels)
    if (device_id == k.device_id) label = k.label;
  return label;
}

void COnlineServDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender || !m_pOwner) return;
  std::wstring direct = kDirectNumber;
  CUser user;
  const std::wstring client_id = user.StrToWStr(m_pOwner->ClientId());
  tagCertInfo cert;
  const std::vector<tagCertInfo> certs = m_pOwner->CertPage().CopyCertList();
  if (!certs.empty()) {
    cert = certs[0];
    direct = m_pOwner->OnlineService().directNumber;
  }
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"btn_zhitong") {
    const std::wstring typed = m_pNumber ? m_pNumber->GetText().GetData() : L"";
    if (typed.empty()) {
      kova::ShowNotice(nullptr, L"请输入直通号！");
      return;
    }
    StartService(typed, direct, client_id, cert);
    Close(1);
  } else if (name == L"btn_putong") {
    StartService(L"", direct, client_id, cert);
    Close(1);
  } else if (name == L"closebtn") {
    Close(2);
  }
}

int COnlineServDlg::StartService(std::wstring typed_number, std::wstring direct_number, std::wstring client_id,
                                 tagCertInfo cert) {
  CUser user;
  const std::string typed = user.WStrToStr(typed_number), direct = user.WStrToStr(direct_number),
                    client = user.WStrToStr(client_id);
  const std::string anonymous = user.WStrToStr(L"匿名");
  const std::string user_name = cert.strCN.IsEmpty() ? anonymous : user.WStrToStr(cert.strCN.GetString());
  const std::string label = user.WStrToStr(KeyTypeLabel(cert.strPidVid).GetString());
  const std::string ou = user.WStrToStr(cert.strOU.GetString()), serial = user.WStrToStr(cert.strSerialNum.GetString());
  if (!m_pOwner) return 0;
  // The session's client comes after the pre-started one has been ended, as
  // when the pre-start ran before the window.
  m_pOwner->EnsureLateStartRan();
  auto start = reinterpret_cast<StartClientFn>(m_pOwner->OnlineServiceProc("StartWeb1800Client"));
  if (!start) return 0;
  LOG(INFO) << "online service: the session's client is started";
  start(2, 0, direct.c_str(), client.c_str(), nullptr, anonymous.c_str(), typed.c_str(), nullptr, nullptr, nullptr,
        user_name.c_str(), nullptr, nullptr, nullptr, label.c_str(), ou.c_str(), serial.c_str(), nullptr, nullptr,
        nullptr, nullptr, nullptr);
  return 0;
}
