// CKey's model table: the configuration sections of each key model (by its
// device id), what conf\driverCfg.ini and conf\DrvCheckConfig.ini say of it,
// its drive-key record, and whether its driver is installed.
#include "Key.h"

#include "CUser.h"
#include "DriveKeyConfig.h"
#include "KeyShared.h"

using namespace tokensetup;

namespace {

struct SectionRow {
  const wchar_t* id;
  const wchar_t* section;
};

const SectionRow kDriverCfgSections[] = {
    {L"vid_04b4&pid_2011", L"YYDriverConfig"},     {L"vid_04b4&pid_0822", L"YYWSTDriverConfig"},
    {L"vid_04b4&pid_1220", L"YYSM2DriverConfig"},  {L"vid_096e&pid_0702", L"FT3003DriverConfig"},
    {L"vid_096e&pid_0305", L"FT2000DriverConfig"}, {L"vid_0000&pid_0000", L"FTWSTDriverConfig"},
    {L"vid_8829&pid_0013", L"DMDriverConfig"},     {L"vid_8829&pid_4001", L"DMSM2DriverConfig"},
    {L"vid_8829&pid_0010", L"DMP10DriverConfig"},  {L"vid_5448&pid_0003", L"HTEXDriverConfig"},
    {L"vid_5448&pid_0004", L"HTEXDriverConfig"},   {L"vid_5448&pid_0405", L"HTWSTDriverConfig"},
    {L"vid_d1a1&pid_2291", L"ZCDriverConfig"},     {L"vid_1ea8&pid_c001", L"WDCDriverConfig"},
    {L"vid_465a&pid_0600", L"ZFDriverConfig"},     {L"vid_2734&pid_2306", L"XADriverConfig"},
    {L"vid_1677&pid_0107", L"HDDriverConfig"},     {L"vid_055c&pid_e618", L"LMDriverConfig"},
};

const SectionRow kKeyPropSections[] = {
    {L"vid_04b4&pid_2011", L"KOVA_YY_KEY_PROP"},        {L"vid_04b4&pid_0822", L"KOVA_YY_WST_KEY_PROP"},
    {L"vid_04b4&pid_1220", L"KOVA_YY_EX_KEY_PROP"},     {L"vid_096e&pid_0702", L"KOVA_FT_KEY_PROP"},
    {L"vid_0000&pid_0000", L"KOVA_HD_FT_KEY_PROP"},     {L"vid_096e&pid_0305", L"KOVA_FT_P_KEY_PROP"},
    {L"vid_8829&pid_0013", L"KOVA_DM_KEY_PROP"},        {L"vid_8829&pid_4001", L"KOVA_DM_SM2_KEY_PROP"},
    {L"vid_8829&pid_0010", L"KOVA_DM_KEY_PROP"},        {L"vid_5448&pid_0003", L"KOVA_HT_KEY_PROP"},
    {L"vid_5448&pid_0004", L"KOVA_HT_KEY_PROP"},        {L"vid_5448&pid_0405", L"KOVA_HT_HS_KEY_PROP"},
    {L"vid_d1a1&pid_2291", L"KOVA_ZC_KEY_PROP"},        {L"vid_1ea8&pid_c001", L"KOVA_WDC_KEY_PROP"},
    {L"vid_465a&pid_0600", L"KOVA_ZF_KEY_PROP"},        {L"vid_2734&pid_2306", L"KOVA_XA_KEY_PROP"},
    {L"vid_1677&pid_0107", L"KOVA_HD_KEY_PROP"},        {L"vid_163c&pid_0620", L"KOVA_WQ_KEY_PROP"},
    {L"vid_055c&pid_e618", L"KOVA_LM_GM3000_KEY_PROP"},
};

template <std::size_t N>
CStringW find_section(const SectionRow (&rows)[N], const CStringW& devId) {
  for (const SectionRow& r : rows)
    if (devId.Find(r.id) >= 0) return r.section;
  return L"KOVA_NULL_KEY_PROP";
}

void write_int(const CStringW& file, const CStringW& section, const wchar_t* key, int value) {
  CStringW text;
  text.Format(L"%d", value);
  WritePrivateProfileStringW(section.GetString(), key, text.GetString(), file.GetString());
}

}  // namespace

CStringW CKey::GetDriverCfgSection(const CStringW& devId) { return find_section(kDriverCfgSections, devId); }

CStringW CKey::GetKeyPropSection(const CStringW& devId) { return find_section(kKeyPropSections, devId); }

int CKey::ReadDriverCfgSection(const CStringW& section, TAG_DRV_CFG_INFO* record) {
  CStringW file = CfgPath();
  if (!read_text(file, section, L"CurrentVersion", &record->CurrentVersion)) return 0;
  if (!read_text(file, section, L"NewVersion", &record->NewVersion)) return 0;
  if (!read_text(file, section, L"LastVersion", &record->LastVersion)) return 0;
  if (!read_text(file, section, L"InstallPath", &record->InstallPath)) return 0;
  if (!read_text(file, section, L"InstallTime", &record->InstallTime)) return 0;
  int state = static_cast<int>(GetPrivateProfileIntW(section.GetString(), L"InstallState", 1000, file.GetString()));
  if (state == 1000) return 0;
  record->InstallState = state;
  if (!read_text(file, section, L"VersionList", &record->VersionList)) return 0;
  read_text(file, section, L"DriverName", &record->DriverName);
  record->VerId = static_cast<int>(GetPrivateProfileIntW(section.GetString(), L"VerId", 1000, file.GetString()));
  return 1;
}

int CKey::WriteDriverCfgSection(const CStringW& section, const TAG_DRV_CFG_INFO& record) {
  CStringW file = CfgPath();
  const wchar_t* s = section.GetString();
  write_int(file, section, L"InstallState", record.InstallState);
  WritePrivateProfileStringW(s, L"NewVersion", record.NewVersion.GetString(), file.GetString());
  WritePrivateProfileStringW(s, L"CurrentVersion", record.CurrentVersion.GetString(), file.GetString());
  WritePrivateProfileStringW(s, L"LastVersion", record.LastVersion.GetString(), file.GetString());
  WritePrivateProfileStringW(s, L"InstallPath", record.InstallPath.GetString(), file.GetString());
  WritePrivateProfileStringW(s, L"InstallTime", record.InstallTime.GetString(), file.GetString());
  WritePrivateProfileStringW(s, L"VersionList", record.VersionList.GetString(), file.GetString());
  write_int(file, section, L"VerId", record.VerId);
  return 1;
}

int CKey::SplitPipeList(const CStringW& value, std::list<CStringW>* list) {
  list->clear();
  CUser u;
  CStringW rest = u.StrToWStr(u.WStrToStr(value.GetString())).c_str();
  for (;;) {
    int bar = rest.Find(L'|');
    if (bar < 1) break;
    list->push_back(rest.Left(bar));
    rest = rest.Mid(bar + 1);
  }
  list->push_back(rest);
  return 1;
}

void CKey::ReadDrvCheckConfig(const CStringW& devId) {
  CStringW file = CheckPath(), section = GetKeyPropSection(devId), v;
  INSTALLFILE.clear();
  SYSTEMFILE.clear();
  if (read_text(file, section, L"INSTALLFILE", &v)) SplitPipeList(v, &INSTALLFILE);
  if (read_text(file, section, L"SYSTEMFILE", &v)) SplitPipeList(v, &SYSTEMFILE);
  if (read_text(file, section, L"PROCESSNAME", &v)) SplitPipeList(v, &PROCESSNAME);
  if (read_text(file, section, L"UNISTALLFILE", &v)) UNISTALLFILE = v;
  if (read_text(file, section, L"KEYLIST", &v)) SplitPipeList(v, &KEYLIST);
  if (read_text(file, section, L"MSUBKEY", &v)) MSUBKEY = v;
  if (read_text(file, section, L"MKEYVALUE", &v)) SplitPipeList(v, &MKEYVALUE);
  if (read_text(file, section, L"UNINSTALLFLIE", &v)) SplitPipeList(v, &UNINSTALLFLIE);
  if (read_text(file, section, L"FILEDIR", &v)) FILEDIR = v;
}

int CKey::LoadDriveKeyList(std::vector<TAG_KEY_DRV_INFO>* list) {
  return ReadDriveKeyConfig(list, m_programDir + L"conf\\drivekeyConfig.xml") != 0 ? 1 : 0;
}

int CKey::FindDriveKeyRecord(TAG_KEY_DRV_INFO* record, const CStringW& devId) {
  std::vector<TAG_KEY_DRV_INFO> list;
  LoadDriveKeyList(&list);
  for (const TAG_KEY_DRV_INFO& r : list) {
    if (r.PidVid == devId) {
      *record = r;
      return 1;
    }
  }
  return 0;
}

CStringW CKey::GetDriverInstallPath(const CStringW& devId) {
  CStringW file = CheckPath(), section = GetKeyPropSection(devId);
  CStringW primary, name;
  if (!read_text(file, section, L"PRIMARYKEY", &primary) || !read_text(file, section, L"PATHKEY", &name))
    return SystemDir();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, primary.GetString(), 0, KEY_READ, &key) != ERROR_SUCCESS) return SystemDir();
  // 127 characters, terminator included.
  wchar_t value[128] = {0};
  DWORD size = sizeof value, type = 0;
  LONG rc = RegQueryValueExW(key, name.GetString(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return SystemDir();
  value[127] = 0;
  CStringW result = value;
  if (devId == L"vid_096e&pid_0702" || devId == L"vid_096e&pid_0305" || devId == L"vid_0000&pid_0000" ||
      devId == L"vid_055c&pid_e618") {
    result += L"\\";
  } else {
    int cut = result.ReverseFind(L'\\');
    result = cut >= 0 ? result.Left(cut + 1) : CStringW();
    if (devId == L"vid_465a&pid_0600" || devId == L"vid_5448&pid_0003") result = SystemDir();
  }
  if (result.IsEmpty()) {
    CStringW probe, dir;
    read_text(file, section, L"FILE", &probe);
    read_text(file, section, L"FILEDIR", &dir);
    if (exists(SystemDrive() + probe)) result = SystemDrive() + dir;
  }
  return result;
}

int CKey::IsDriverInstalled(const CStringW& devId) {
  CStringW folder = GetDriverInstallPath(devId);
  if (folder.IsEmpty()) folder = SystemDir();
  ReadDrvCheckConfig(devId);
  if (INSTALLFILE.empty() && SYSTEMFILE.empty()) return 0;
  for (const CStringW& name : INSTALLFILE)
    if (!exists(folder + name)) return 0;
  CStringW system = SystemDir();
  for (const CStringW& name : SYSTEMFILE)
    if (!exists(system + name)) return 0;
  return 1;
}
