// The embedded key table, written out in the TypeNameMapping layout that the
// lookups search: one column element per field, its children named after the
// column and the three-digit row number.
#include <cstdio>
#include <string>

#include "key_table.h"

namespace {
struct Row {
  const char* dev_id;
  const char* dev_name;
  const char* pid;
  const char* vid;
  const char* provider;
  const char* pkiapi;
  const char* csp_name;
  const char* csp_symm;
};
const Row kRows[] = {
    {"01", "ZF", "pid_0600", "vid_465a", "ZfCspFullApi.dll", "KOVATOSKF.dll", "Zfsoft Csp V1.0", "26214"},
    {"02", "YY", "pid_1220", "vid_04b4", "cspsecu.dll", "KOVATOSKF.dll", "IdeaBank Secucard Cryptographic Provider V1.0", "26366"},
    {"03", "YY", "pid_0822", "vid_04b4", "skeycsp.dll", "KOVATOSKF.dll", "IdeaBank SecuKey Cryptographic Provider V1.0", "26366"},
    {"04", "FT", "pid_0702", "vid_096e", "KOVACSP11.dll", "KOVATOSKF.dll", "EnterSafe ePass3003 CSP For KOVA v1.0", "26132"},
    {"05", "FT", "pid_0305", "vid_096e", "KOVACSP11.dll", "KOVATOSKF.dll", "EnterSafe ePass2000 CSP For KOVA  V1.0", "26132"},
    {"06", "HT", "pid_0004", "vid_5448", "HTKOVACSP.dll", "KOVATOSKF.dll", "HaiTai Cryptographic Service Provider 20003", "26366"},
    {"07", "HT", "pid_0003", "vid_5448", "HTKOVACSP.dll", "KOVATOSKF.dll", "HaiTai Cryptographic Service Provider 20003", "26366"},
    {"08", "HT", "pid_0001", "vid_5448", "HTKOVACSP.dll", "KOVATOSKF.dll", "HaiTai Cryptographic Service Provider 20003", "26366"},
    {"09", "HD", "pid_0107", "vid_1677", "GP_CSP_JIT.dll", "KOVATOSKF.dll", "CIDC Cryptographic Service Provider For CFCA v1.0", "26194"},
    {"10", "ZC", "pid_2291", "vid_d1a1", "", "KOVAZCTOSKF.dll", "CBPM UsbKey CSP For KOVA", "26193"},
    {"11", "DM", "pid_0013", "vid_8829", "", "KOVATOSKF.dll", "eSafe Cryptographic Service Provider v2.0", "26194"},
    {"12", "DM", "pid_0010", "vid_8829", "", "KOVATOSKF.dll", "eSafe Cryptographic Service Provider v2.0", "26194"},
    {"13", "WDC", "pid_c001", "vid_1ea8", "", "KOVATOSKF.dll", "ExcelSecu CSP for KOVA V5.0", "26194"},
    {"14", "XA", "pid_2306", "vid_2734", "", "KOVATOSKF.dll", "ArgusKey SKF CSP v1.0", ""},
    {"15", "FT", "pid_0308", "vid_096e", "ShuttleCsp11_3000GM.dll", "ShuttleCsp11_3000GM.dll", "", ""},
    {"16", "DM", "pid_4001", "vid_8829", "DMSKF_KOVA.dll", "DMSKF_KOVA.dll", "", ""},
    {"17", "FT", "pid_0309", "vid_096e", "ShuttleCsp11_3000GM.dll", "ShuttleCsp11_3000GM.dll", "", ""},
    {"18", "HT", "pid_0403", "vid_5448", "SKFAPI20003.dll", "SKFAPI20003.dll", "", ""},
    {"19", "YW", "pid_1000", "vid_abcd", "KeyGDBApi.dll", "KeyGDBApi.dll", "", ""},
    {"20", "YY", "pid_0823", "vid_04b4", "SKF_IB.dll", "SKF_IB.dll", "", ""},
    {"21", "LM", "pid_db08", "vid_055c", "mtoken_gm3000.dll", "mtoken_gm3000.dll", "", ""},
    {"22", "WDC", "pid_c002", "vid_1ea8", "EsecuSKF.dll", "EsecuSKF.dll", "", ""},
    {"23", "MH", "pid_0702", "vid_02e3", "MH.dll", "MH.dll", "", ""},
    {"24", "XA", "pid_3301", "vid_2734", "XA.dll", "XA.dll", "", ""},
    {"25", "ZF", "pid_0601", "vid_465a", "SmartCTCAPIHID.dll", "SmartCTCAPIHID.dll", "", ""},
    {"26", "HS", "pid_0001", "vid_1d99", "HSTOSKF.dll", "HSTOSKF.dll", "", ""},
    {"27", "HS", "pid_0013", "vid_1d99", "HSTOSKF.dll", "HSTOSKF.dll", "", ""},
    {"28", "LM", "pid_e618", "vid_055c", "mtoken_gm3000_kova.dll", "mtoken_gm3000_kova.dll", "", ""},
    {"29", "FT", "pid_080d", "vid_096e", "GmCsp.dll", "GmCsp.dll", "", ""},
    {"30", "HT", "pid_0405", "vid_5448", "SKFAPI20438.dll", "SKFAPI20438.dll", "", ""},
};

std::string build() {
  const int count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
  struct Column {
    const char* name;
    std::string (*value)(int index);
  };
  const Column columns[] = {
      {"DevID", [](int i) { return std::string(kRows[i].dev_id); }},
      {"DevName", [](int i) { return std::string(kRows[i].dev_name); }},
      {"PID", [](int i) { return std::string(kRows[i].pid); }},
      {"VID", [](int i) { return std::string(kRows[i].vid); }},
      {"KeyProviderType", [](int i) { return std::string(kRows[i].provider); }},
      {"PkiapiType", [](int i) { return std::string(kRows[i].pkiapi); }},
      {"ASymmType", [](int i) { return std::string(i < 14 ? "SGD_RSA" : "SGD_SM2_1"); }},
      {"SymmType", [](int i) { return std::string(i == 5 ? "SGD_SM1||SGD_3DES" : "SGD_SM1||SGD_SSF33"); }},
      {"CspName", [](int i) { return std::string(kRows[i].csp_name); }},
      {"HashType", [](int i) { return std::string(i < 14 ? "HARD" : "SOFT"); }},
      {"cspSymmType", [](int i) { return std::string(kRows[i].csp_symm); }},
      {"encSymmType", [](int i) { return std::string(i == 9 ? "513" : "26132"); }},
      {"AuthCode", [](int i) { return std::string(i == 0 ? "1" : i == 1 ? "2" : ""); }},
  };
  std::string t = "<TypeNameMapping>\t<ImplementType>\t\t<DevNum>" + std::to_string(count) + "</DevNum>";
  for (const auto& c : columns) {
    t += std::string("\t\t<") + c.name + ">";
    for (int i = 0; i < count; ++i) {
      char tag[48];
      std::snprintf(tag, sizeof tag, "%s%03d", c.name, i + 1);
      const std::string v = c.value(i);
      t += std::string("\t\t\t<") + tag + (v.empty() ? "/>" : ">" + v + "</" + tag + ">");
    }
    t += std::string("\t\t</") + c.name + ">";
  }
  t += "\t</ImplementType>\t<Verision>3.1.8</Verision></TypeNameMapping>";
  return t;
}
}  // namespace

const std::string& embedded_key_table() {
  static const std::string text = build();
  return text;
}
