#include "CaughtText.h"
#include "InetStatus.h"

#include <exception>

#include "CUser.h"
#include "HttpClient.h"
#include "KovaLogging.h"

void CInetnetStatus::CloseSession() {
  delete static_cast<HttpClient*>(m_session);
  m_session = nullptr;
}

unsigned long CInetnetStatus::IsConnect2Internet(const std::wstring& url, unsigned long timeout_ms) {
  CloseSession();
  try {
    auto* session = new HttpClient;
    m_session = session;
    std::string narrow;
    for (wchar_t c : url) narrow += static_cast<char>(c < 0x80 ? c : '?');
    long status = 0;
    std::string length_text;
    // The limit holds for the connection and again for every wait for data.
    const long limit = static_cast<long>(timeout_ms);
    const int rc = session->Open(narrow, "KOVA Kestrovne", limit, limit, "Content-Length", &status, &length_text);
    // Without the whole of the answer's headers there is no file to look at.
    if (rc != 0) return kInetCannotOpen;
    if (status != 200) {
      CloseSession();
      return kInetBadStatus;
    }
    // Some gateways answer a missing page with 200 and say so in this header,
    // in the machine's code page as header texts are read.
    CUser user;
    if (user.StrToWStr(length_text).find(L"404错") != std::wstring::npos) return kInetNotFoundText;
    return kInetOk;
  } catch (const std::exception& e) {
    LOG(ERROR) << "NetStatus: IsConnect2Internet: " << e.what();
    return kInetCannotOpen;
  } catch (...) {
    LOG(ERROR) << "NetStatus: IsConnect2Internet: " << kova::CaughtText();
    return kInetCannotOpen;
  }
}
