// HSIC_QN_C020_API: the key interface over the HD card libraries.
//
// GP_COS_JIT.dll is loaded while a device is open and unloaded when it is
// closed. Process-wide state, no locks: one caller thread at a time.
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <windows.h>

#include "entry_guard.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cos.h"

namespace {
struct Cos {
  HMODULE module = nullptr;
  PFN_HD_Open HD_Open = nullptr;
  PFN_HD_Close HD_Close = nullptr;
  PFN_HD_IC_RESET HD_IC_RESET = nullptr;
  PFN_HD_GET_BCDSN HD_GET_BCDSN = nullptr;
  PFN_Get_Info Get_Info = nullptr;
  PFN_Select_File Select_File = nullptr;
  PFN_Read_Binary Read_Binary = nullptr;
  PFN_HD_ReadBinFileNoLen HD_ReadBinFileNoLen = nullptr;
  PFN_HD_ReadContainerInfoEx HD_ReadContainerInfoEx = nullptr;
  PFN_HD_VerifyPin HD_VerifyPin = nullptr;
  PFN_HD_ChangePin HD_ChangePin = nullptr;
} g_cos;

char g_error[1024] = {0};

void set_error(const std::wstring& text) {
  if (WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, g_error, sizeof g_error, nullptr, nullptr) <= 0) g_error[0] = 0;
  g_error[sizeof g_error - 1] = 0;
}
int fail(const std::wstring& text) {
  set_error(text);
  return 0;
}
std::wstring with_number(const wchar_t* format, long n) {
  wchar_t buf[256];
  swprintf(buf, 256, format, n);
  return buf;
}

void unload() {
  if (g_cos.module) FreeLibrary(g_cos.module);
  g_cos = Cos{};
}

// Every entry point of the card OS library must be there, in this order.
bool load() {
  if (g_cos.module) return true;
  g_cos.module = LoadLibraryA("GP_COS_JIT.dll");
  if (!g_cos.module) return false;
  static const char* const kNames[] = {
      "HD_Open", "HD_Close", "HD_IC_RESET", "HD_GET_SN", "HD_StoreCert", "Read_Binary", "Select_File",
      "Update_Binary", "HD_DeleteCert", "HD_GET_BCDSN", "HD_ClearDir", "HD_VerifyPin", "HD_ChangePin",
      "HD_AddCertToIE", "HD_DelCertFrIE", "HD_WriteLableInfo", "HD_ReadLableInfo", "Read_Record", "Update_Record",
      "HD_ReadContainerInfoEx", "HD_WriteContainerInfoEx", "HD_WriteBinFileNoLen", "HD_ReadBinFileNoLen",
      "Create_File", "Write_Key", "Update_Record", "Update_Binary", "HD_Application_Manager", "Get_Info"};
  for (const char* n : kNames) {
    if (!GetProcAddress(g_cos.module, n)) {
      unload();
      return false;
    }
  }
  auto bind = [](const char* n, auto* slot) { *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(GetProcAddress(g_cos.module, n)); };
  bind("HD_Open", &g_cos.HD_Open);
  bind("HD_Close", &g_cos.HD_Close);
  bind("HD_IC_RESET", &g_cos.HD_IC_RESET);
  bind("HD_GET_BCDSN", &g_cos.HD_GET_BCDSN);
  bind("Get_Info", &g_cos.Get_Info);
  bind("Select_File", &g_cos.Select_File);
  bind("Read_Binary", &g_cos.Read_Binary);
  bind("HD_ReadBinFileNoLen", &g_cos.HD_ReadBinFileNoLen);
  bind("HD_ReadContainerInfoEx", &g_cos.HD_ReadContainerInfoEx);
  bind("HD_VerifyPin", &g_cos.HD_VerifyPin);
  bind("HD_ChangePin", &g_cos.HD_ChangePin);
  return true;
}

HANDLE open_device(int number) {
  if (!load()) return nullptr;
  HANDLE h = g_cos.HD_Open(number);
  if (!h) unload();
  return h;
}

void close_device(HANDLE h) {
  if (!g_cos.module) return;
  if (h) g_cos.HD_Close(h);
  unload();
}

void reset(HANDLE h) {
  BYTE atr[256];
  if (g_cos.HD_IC_RESET) g_cos.HD_IC_RESET(h, atr);
}

bool select(HANDLE h, BYTE p1, int id) {
  WORD sw = 0;
  const BYTE fid[2] = {static_cast<BYTE>(id >> 8), static_cast<BYTE>(id)};
  return g_cos.Select_File(h, p1, 0, id < 0 ? 0 : 2, id < 0 ? nullptr : fid, &sw) >= 0 && sw == kSwOk;
}

bool read_binary(HANDLE h, size_t offset, BYTE length, BYTE* out) {
  WORD sw = 0;
  return g_cos.Read_Binary(h, 0, static_cast<BYTE>(offset >> 8), static_cast<BYTE>(offset), 0, length, out, &sw) >= 0 &&
         sw == kSwOk;
}

// 0 signing, 1 encryption, by the certificate's key usage; -1 when the
// usage has none of the bits the reader looks at.
int classify(const std::vector<BYTE>& der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) return 0;
  ASN1_BIT_STRING* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_key_usage, nullptr, nullptr));
  int cls = 1;
  if (usage && usage->length > 0) {
    const BYTE first = usage->data[0];
    cls = (first & 0x30) ? 1 : (first & 0x80) ? 0 : -1;
  }
  ASN1_BIT_STRING_free(usage);
  X509_free(x);
  return cls;
}

bool read_certificate(HANDLE h, int dir, std::vector<BYTE>* der) {
  if (!select(h, 0, -1) || !select(h, 1, dir) || !select(h, 2, 0x001A)) return false;
  BYTE record[6] = {0};
  if (g_cos.HD_ReadBinFileNoLen(h, record, 6) != 0 || !(record[4] & 0x11)) return false;
  BYTE len[2];
  if (!select(h, 2, 0x0002) || !read_binary(h, 0, 2, len)) return false;
  const size_t total = (static_cast<size_t>(len[0]) << 8) | len[1];
  // The buffer is as long as the card says the certificate is.
  der->assign(total, 0);
  for (size_t done = 0; done < total; done += 128) {
    const BYTE chunk = static_cast<BYTE>(std::min<size_t>(128, total - done));
    if (!read_binary(h, 2 + done, chunk, der->data() + done)) return false;
  }
  return true;
}
}  // namespace

KOVA_EXPORT int WINAPI KOVA_InitKey() { return 1; }

KOVA_EXPORT int WINAPI KOVA_ConnectKey(HANDLE* key) try {
  g_error[0] = 0;
  int found = 0, number = -1;
  for (int n = 0; n < 4; ++n) {
    HANDLE h = open_device(n);
    if (!h) continue;
    ++found;
    number = n;
    close_device(h);
  }
  if (found == 0) return fail(L"未发现USBKEY设备，请插入USBKey设备");
  if (found > 1) return fail(L"发现多个USBKEY设备，请拔除暂不使用的USBKey设备");
  // The device the probe found, whatever its number.
  HANDLE h = open_device(number);
  if (!h) return 0;
  if (key) *key = h;
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_DisConnectKey(HANDLE key) try {
  g_error[0] = 0;
  if (!key) return fail(L"USBKEY设备句柄无效");
  close_device(key);
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_GetKeyParam(HANDLE key, ULONG type, char* out) try {
  g_error[0] = 0;
  if (!g_cos.module) return fail(L"Get_Info调用失败");
  reset(key);
  if (!out) return fail(L"pbKeyParam参数错误");
  BYTE info[256] = {0};
  WORD sw = 0;
  if (g_cos.Get_Info(key, info, &sw) < 0 || sw != kSwOk) return fail(L"Get_Info调用失败");
  switch (type) {
    case 1:
    case 2: {
      const int at = type == 1 ? 11 : 13;
      std::sprintf(out, "%d", (info[at] << 8) | info[at + 1]);
      return 1;
    }
    case 3: {
      BYTE sn[16] = {0};
      if (g_cos.HD_GET_BCDSN(key, sn) != 0) return 0;
      std::sprintf(out, "%02X%02X%02X%02X", sn[0], sn[1], sn[2], sn[3]);
      return 1;
    }
    case 4:
      std::strcpy(out, "HSIC-USBkey");
      return 1;
    default:
      return fail(with_number(L"dwParamType参数错误 = %d", static_cast<long>(type)));
  }
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_FinalKey() { return 0; }

KOVA_EXPORT int WINAPI KOVA_VerifyUserPin(HANDLE key, const char* pin, int* retries) try {
  g_error[0] = 0;
  if (!retries) return fail(L"pdwRetryNum 参数为空");
  if (!g_cos.module || !pin) return fail(L"用户口令认证失败");
  reset(key);
  const int r = g_cos.HD_VerifyPin(key, pin, static_cast<int>(std::strlen(pin)));
  if (r == 0) return 1;
  if (r == -1) {
    *retries = 0;
    return fail(L"用户口令已经被锁定");
  }
  if (r == -1000) return fail(L"用户口令认证失败");
  *retries = r;
  return fail(with_number(L"用户口令认证失败,还剩%d次口令认证的机会!", r));
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_ChangeUserPin(HANDLE key, const char* old_pin, const char* new_pin, int* retries) try {
  g_error[0] = 0;
  if (!retries) return fail(L"pdwRetryNum 参数为空");
  if (!g_cos.module || !old_pin || !new_pin) return fail(L"用户口令修改失败");
  // Sized by what it joins, not a fixed buffer.
  std::vector<BYTE> joined(old_pin, old_pin + std::strlen(old_pin));
  joined.push_back(0xFF);
  joined.insert(joined.end(), new_pin, new_pin + std::strlen(new_pin));
  reset(key);
  const int r = g_cos.HD_ChangePin(key, joined.data(), static_cast<int>(joined.size()));
  if (r == 0) return 1;
  if (r == -1) {
    *retries = 0;
    return fail(L"用户口令已经被锁定");
  }
  if (r == -1000) return fail(L"用户口令修改失败");
  *retries = r;
  return fail(with_number(L"用户口令修改失败,还剩%d次口令认证的机会!", r));
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_ReadCert(HANDLE key, ULONG key_spec, BYTE* cert, int* length) try {
  g_error[0] = 0;
  if (!g_cos.module) return fail(L"USBKey设备中没有容器");
  reset(key);
  if (key_spec > 1) return fail(with_number(L"dwKeySpec参数错误 = %d", static_cast<long>(key_spec)));
  if (!length) return fail(L"pdwCertLen参数错误");
  std::vector<int> present;
  for (int n = 0; n < 4; ++n) {
    BYTE info[64] = {0};
    int value = 0;
    if (g_cos.HD_ReadContainerInfoEx(key, 0xADF1 + n, info, &value) == 0 && value != 0) present.push_back(n);
  }
  if (present.empty()) return fail(L"USBKey设备中没有容器");
  int last_class = 0;
  for (int n : present) {
    std::vector<BYTE> der;
    if (!read_certificate(key, 0xADF1 + n, &der)) continue;
    int cls = classify(der);
    // A usage with none of the bits keeps the class of the certificate before.
    if (cls < 0) cls = last_class;
    last_class = cls;
    if (cls != static_cast<int>(key_spec)) continue;
    if (cert) std::memcpy(cert, der.data(), der.size());
    *length = static_cast<int>(der.size());
    return 1;
  }
  return fail(L"USBKey设备中没有证书");
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_GetLastErrorMsg(char* out) try {
  const size_t n = std::strlen(g_error) + 1;
  if (out) std::memcpy(out, g_error, n);
  return static_cast<int>(n);
} KOVA_ENTRY_END(0)
