// The ground both certificate-function checkers stand on: their settings,
// the test files of the file check and the revocation query.
#include <windows.h>

#include <atltime.h>

#include <cstring>

#include "CUser.h"
#include "CaughtText.h"
#include "CertCheckTask.h"
#include "HttpClient.h"
#include "JsonReply.h"
#include "KovaLogging.h"
#include "ProgramFolder.h"

namespace {
bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring read_key(const std::wstring& ini, const wchar_t* key) {
  wchar_t buf[256] = {0};
  GetPrivateProfileStringW(L"CertCheckCfg", key, L"", buf, 256, ini.c_str());
  return buf;
}

bool create_file(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

const wchar_t kNotChecked[] = L"未检测：";

}  // namespace

void CertCheckBase::LoadConfig(bool with_tv_url) {
  const std::wstring ini = ProgramFolder() + L"conf\\certCheckCfg.ini";
  if (!file_exists(ini)) return;
  const std::wstring show = read_key(ini, L"SHOWMSGBOX");
  m_pkcs1Str = read_key(ini, L"PKCS1_STR");
  m_pkcs7Str = read_key(ini, L"PKCS7_STR");
  m_encDecStr = read_key(ini, L"ENC_DEC_STR");
  m_encFile = read_key(ini, L"ENC_FILE_PATH");
  m_decFile = read_key(ini, L"DEC_FILE_PATH");
  m_afterFile = read_key(ini, L"AFTER_FILEPATH");
  m_crlUrl = read_key(ini, L"ADDRESS_CHECK_CRL");
  const std::wstring crl = read_key(ini, L"ISCHECKCRL");
  if (with_tv_url) m_tvCrlUrl = read_key(ini, L"ADDRESS_CHECK_TV_CRL");
  // A flag is off only when the file says so in exactly these letters.
  m_bShowMsg = show != L"false";
  m_bCheckCrl = crl != L"false";
}

int CertCheckBase::PrepareTestFiles() {
  try {
    wchar_t temp[MAX_PATH + 1] = {0};
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring folder(temp, n <= MAX_PATH ? n : 0);
    size_t slash = folder.find_last_of(L'\\');
    folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
    const std::wstring stamp = std::wstring(ATL::CTime::GetCurrentTime().Format(L"%Y_%m_%d_%H_%M_%S_")) +
                               std::to_wstring(GetTickCount() % 1000);
    if (m_encFile == L"NULL") {
      m_encFile = folder + stamp + L"_enc.txt";
      CUser u;
      if (!create_file(m_encFile, u.WStrToStr(L"123TESTceshi测试加解密!"))) return 0;
      m_madeEnc = true;
    }
    if (m_decFile == L"NULL") {
      m_decFile = folder + stamp + L"_dec";
      if (!create_file(m_decFile, "")) return 0;
      m_madeDec = true;
    }
    if (m_afterFile == L"NULL") {
      m_afterFile = folder + stamp + L"_after_dec.txt";
      if (!create_file(m_afterFile, "")) return 0;
      m_madeAfter = true;
    }
    return 1;
  } catch (...) {
    LOG(ERROR) << "the check's test files could not be made: " << kova::CaughtText();
    return 0;
  }
}

int CertCheckBase::DeleteTestFiles() {
  // Files the settings name belong to the user: only the generated ones go.
  const std::pair<const std::wstring*, bool> files[] = {
      {&m_encFile, m_madeEnc}, {&m_decFile, m_madeDec}, {&m_afterFile, m_madeAfter}};
  for (const auto& f : files)
    if (f.second && !f.first->empty() && file_exists(*f.first)) DeleteFileW(f.first->c_str());
  return 1;
}

int CertCheckBase::CompareFiles(const std::wstring& first, const std::wstring& second) {
  FILE* a = _wfopen(first.c_str(), L"r");
  if (!a) return 0;
  FILE* b = _wfopen(second.c_str(), L"r");
  if (!b) {
    std::fclose(a);
    return 0;
  }
  const std::string x = ReadFileText(a), y = ReadFileText(b);
  std::fclose(a);
  std::fclose(b);
  return x == y ? 1 : 0;
}

std::string CertCheckBase::ReadFileText(FILE* file) {
  std::string out;
  char buf[1000];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, file);
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  return out;
}

char CertCheckBase::ToHexDigit(unsigned value) {
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

std::string CertCheckBase::UrlEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += ToHexDigit(c >> 4);
      out += ToHexDigit(c & 15);
    }
  }
  return out;
}

int CertCheckBase::QueryCertStatus(const std::wstring& cert_b64, const std::wstring& serial, bool by_serial,
                                   const std::wstring& no_cert_text, std::wstring& text) {
  text = L"正常";
  if (cert_b64.empty()) {
    text = no_cert_text;
    return 0;
  }
  CUser u;
  const std::string url = u.WStrToStr(by_serial ? m_tvCrlUrl : m_crlUrl);
  const std::string body = by_serial ? "certSN=" + u.AnsiToUtf8(u.WStrToStr(serial))
                                     : "x509Cert=" + u.AnsiToUtf8(UrlEncode(u.WStrToStr(cert_b64)));
  std::string reply;
  int rc = -1;
  for (int attempt = 0; attempt < 2 && rc != 0; ++attempt) {
    reply.clear();
    HttpClient http;
    rc = http.PostShort(url, body, "", &reply);
  }
  // Nothing the server did not say counts as an answer: without one the
  // certificate stands as not checked, never as passed.
  if (rc != 0 || reply.empty()) {
    text = std::wstring(kNotChecked) + L"网络超时请重试";
    return 0;
  }
  const std::string ansi = u.Utf8ToAnsi(reply);
  if (by_serial) {
    std::wstring status;
    ParseStatusReply(ansi, &status);
    if (status == L"已撤销") {
      text = L"已撤销";
      return 0;
    }
    if (status.rfind(L"未知", 0) == 0) {
      text = L"未知";
      return 0;
    }
    if (status == L"正常") return 1;
    text = std::wstring(kNotChecked) + L"服务器异常,请稍后再试";
    return 0;
  }
  RevokeReply r{false, L""};
  ParseRevokeReply(ansi, &r);
  if (r.description == L"已吊销") {
    text = L"证书已吊销";
    return 0;
  }
  if (r.description == L"未吊销") return 1;
  text = std::wstring(kNotChecked) + (r.description.empty() ? std::wstring(L"服务器异常,请重试") : r.description);
  return 0;
}
