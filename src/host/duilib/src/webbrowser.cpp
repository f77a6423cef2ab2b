// The web browser control, headless: every navigation is recorded and
// loaded on a thread of the control, so the window's thread never waits for
// a page, and the outcome is kept for the page's owner and the automation.
#include <curl/curl.h>

#include <condition_variable>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <thread>

#include "duilib/controls.h"
#include "host/text_extras.h"

namespace DuiLib {

namespace {
constexpr long kNotFound = static_cast<long>(0x800C0005L);

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool starts_with(const std::wstring& s, const wchar_t* prefix) {
  const size_t n = std::wcslen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<wchar_t>(std::towlower(s[i])) != prefix[i]) return false;
  return true;
}

long load_web(const std::wstring& url) {
  CURL* curl = curl_easy_init();
  if (!curl) return kNotFound;
  const std::string bytes = host::utf8(url);
  curl_easy_setopt(curl, CURLOPT_URL, bytes.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  long status = 0;
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status == 0) return kNotFound;
  return status == 200 ? 0 : status;
}

long load_file(std::wstring path) {
  if (starts_with(path, L"file:///")) path = path.substr(8);
  else if (starts_with(path, L"file://")) path = path.substr(7);
  if (path.empty()) return kNotFound;
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0 : kNotFound;
}
}  // namespace

struct CWebBrowserUI::Loader {
  mutable std::mutex mu;
  mutable std::condition_variable done;
  CDuiString url;
  std::vector<CDuiString> history;
  unsigned generation = 0;
  long error = 0;
  int refreshes = 0;
  std::vector<std::thread> threads;
};

CWebBrowserUI::CWebBrowserUI() : m_loader(new Loader) {}

CWebBrowserUI::~CWebBrowserUI() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_loader->mu);
    threads.swap(m_loader->threads);
  }
  for (auto& t : threads) t.join();
  delete m_loader;
}

LPVOID CWebBrowserUI::GetInterface(LPCWSTR name) {
  return name && std::wcscmp(name, L"WebBrowser") == 0 ? this : CControlUI::GetInterface(name);
}

void CWebBrowserUI::load(const std::wstring& url) {
  unsigned generation;
  {
    std::lock_guard<std::mutex> lock(m_loader->mu);
    generation = ++m_loader->generation;
    m_loader->error = -1;
  }
  Loader* loader = m_loader;
  std::thread t([loader, url, generation] {
    const long error = url == L"about:blank" ? 0
                       : starts_with(url, L"http://") || starts_with(url, L"https://") ? load_web(url)
                                                                                      : load_file(url);
    std::lock_guard<std::mutex> lock(loader->mu);
    // A newer navigation has taken the control's place meanwhile.
    if (loader->generation != generation) return;
    loader->error = error;
    loader->done.notify_all();
  });
  std::lock_guard<std::mutex> lock(m_loader->mu);
  m_loader->threads.push_back(std::move(t));
}

void CWebBrowserUI::Navigate2(LPCWSTR url) {
  const std::wstring target = url ? url : L"";
  {
    std::lock_guard<std::mutex> lock(m_loader->mu);
    m_loader->url = target;
    m_loader->history.push_back(target);
  }
  load(target);
}

void CWebBrowserUI::Refresh() {
  std::wstring target;
  {
    std::lock_guard<std::mutex> lock(m_loader->mu);
    ++m_loader->refreshes;
    target = m_loader->url.str();
  }
  if (!target.empty()) load(target);
}

CDuiString CWebBrowserUI::GetUrl() const {
  std::lock_guard<std::mutex> lock(m_loader->mu);
  return m_loader->url;
}

std::vector<CDuiString> CWebBrowserUI::GetHistory() const {
  std::lock_guard<std::mutex> lock(m_loader->mu);
  return m_loader->history;
}

int CWebBrowserUI::GetRefreshCount() const {
  std::lock_guard<std::mutex> lock(m_loader->mu);
  return m_loader->refreshes;
}

long CWebBrowserUI::GetNavigateError() const {
  std::lock_guard<std::mutex> lock(m_loader->mu);
  return m_loader->error;
}

bool CWebBrowserUI::WaitLoaded(DWORD ms) const {
  std::unique_lock<std::mutex> lock(m_loader->mu);
  return m_loader->done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_loader->error != -1; });
}

void CWebBrowserUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CControlUI::SetAttribute(name, value);
  if (name && std::wcscmp(name, L"homepage") == 0) SetHomePage(value);
  if (name && std::wcscmp(name, L"delaycreate") == 0) SetDelayCreate(value && std::wcscmp(value, L"true") == 0);
}

std::wstring CWebBrowserUI::StateText() const {
  std::wstring s = CControlUI::StateText();
  CDuiString url;
  long error;
  {
    std::lock_guard<std::mutex> lock(m_loader->mu);
    url = m_loader->url;
    error = m_loader->error;
  }
  if (url.IsEmpty()) return s;
  std::wstring extra = L"url=";
  for (wchar_t c : url.str()) extra += c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
  if (error == -1) {
    extra += L",loading";
  } else if (error != 0) {
    wchar_t code[24];
    if (error > 0 && error < 1000) std::swprintf(code, 24, L",failed=%ld", error);
    else std::swprintf(code, 24, L",failed=0x%08lX", static_cast<unsigned long>(error));
    extra += code;
  }
  return s.empty() ? extra : s + L"," + extra;
}

}  // namespace DuiLib
