#include "IEOptionHelper.h"

#include <tinyxml.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>

#include "CUser.h"
#include "KovaLogging.h"
#include "xml_file.h"

namespace Kova {

namespace {

const char kDomainsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains";
const char kRangesKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Ranges";

// Checked state texts (UTF-8).
const char kOn[] = "启用";
const char kOff[] = "禁用";
const char kPrompt[] = "提示";
const char kReadFailed[] = "读取失败";
const char kOpenFailed[] = "打开注册表失败!";
const char kAdded[] = "已添加";
const char kNotAdded[] = "未添加";
const char kNotImplemented[] = "未实现";

// TLS 1.0, 1.1 and 1.2; SSL 2.0 and 3.0 off.
const DWORD kSecureProtocols = 0xA80;
const DWORD kTrustedZone = 2;
const int kFirstRange = 100, kLastRange = 1999;

// Roots as the option files name them; case counts, as the check compares them.
HKEY root_exact(const std::string& root) {
  if (root == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
  if (root == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
  return nullptr;
}

struct Key {
  HKEY h = nullptr;
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h) RegCloseKey(h);
  }
  bool open(HKEY root, const std::wstring& path, REGSAM sam) {
    return root && RegOpenKeyExW(root, path.c_str(), 0, sam, &h) == ERROR_SUCCESS;
  }
  // Opened for writing, made when missing: the zone keys exist on every
  // Windows installation, not always in a new machine's registry.
  bool create(HKEY root, const std::wstring& path) {
    return root && RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h,
                                   nullptr) == ERROR_SUCCESS;
  }
};

// 100 when the value is missing or no DWORD, as the option table counts it.
DWORD query_dword(HKEY key, const std::wstring& name) {
  DWORD v = 0, type = 0, size = sizeof v;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof v)
    return 100;
  return v;
}

std::wstring query_text(HKEY key, const wchar_t* name) {
  wchar_t buf[512] = {0};
  DWORD type = 0, size = sizeof(wchar_t) * 511;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::wstring();
  return buf;
}

LSTATUS set_dword(HKEY key, const std::wstring& name, DWORD v) {
  return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

LSTATUS set_text(HKEY key, const std::wstring& name, const std::wstring& text) {
  return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::wstring wide(const std::string& ansi) {
  CUser u;
  return u.StrToWStr(ansi);
}

void set_state(tagIeOpt* opt, int state, const char* text) {
  opt->state = state;
  opt->stateText = text;
}

bool is_ipv4(const std::string& host) {
  int dots = 0, digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (!digits) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits;
}

// "scheme://host" of a URL, or the host alone when it has no scheme.
std::string site_of(const std::string& url) {
  std::string scheme, rest = url;
  size_t sep = url.find("://");
  if (sep != std::string::npos) {
    scheme = url.substr(0, sep + 3);
    rest = url.substr(sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  rest = rest.substr(0, rest.find(':'));
  return rest.empty() ? std::string() : scheme + rest;
}

std::string host_of_site(const std::string& site) {
  size_t sep = site.find("://");
  return sep == std::string::npos ? site : site.substr(sep + 3);
}

tagIeOpt generated(const char* key, const char* kind, const std::string& text) {
  tagIeOpt o;
  o.root = "HKEY_CURRENT_USER";
  o.key = key;
  o.kind = kind;
  o.type = "REG_SZ";
  o.valueName = text;
  return o;
}

}  // namespace

DomainEntry SplitDomainText(const std::wstring& text) {
  DomainEntry e;
  e.value_name = L"*";
  std::wstring rest = text;
  size_t sep = rest.find(L"://");
  if (sep != std::wstring::npos) {
    e.value_name = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  }
  rest = rest.substr(0, rest.find(L'/'));
  rest = rest.substr(0, rest.find(L':'));
  size_t dot = rest.find(L'.');
  if (dot == std::wstring::npos) {
    e.domain = rest;
  } else {
    e.host = rest.substr(0, dot);
    e.domain = rest.substr(dot + 1);
  }
  return e;
}

CIEOptionHelper::CIEOptionHelper() : options_file_("conf/ieoptions.xml"), options_(new std::vector<tagIeOpt>) {
  wchar_t module[MAX_PATH] = {0};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  CUser u;
  folder_ = u.WStrToStr(module);
  size_t cut = folder_.rfind('\\');
  folder_ = cut == std::string::npos ? std::string() : folder_.substr(0, cut + 1);
}

CIEOptionHelper::~CIEOptionHelper() { delete options_; }

std::vector<tagIeOpt>* CIEOptionHelper::TakeOptions() {
  std::vector<tagIeOpt>* out = options_;
  options_ = nullptr;
  return out;
}

void CIEOptionHelper::LoadOptions() {
  if (!options_) options_ = new std::vector<tagIeOpt>;
  XmlConfig xml;
  if (xml.LoadOptions(folder_ + options_file_)) {
    for (const tagIeOpt& o : xml.GetOptionList()) options_->push_back(o);
  }
  std::vector<std::string> domains;
  ParseUrlService(folder_ + "conf\\urlService.xml", &domains);
  for (const std::string& d : domains) options_->push_back(generated(kDomainsKey, "Domain", d));
  std::vector<std::string> lines;
  ReadLines("conf\\Rangscom.dat", &lines);
  for (const std::string& d : lines) options_->push_back(generated(kDomainsKey, "Domain", d));
  lines.clear();
  ReadLines("conf\\Rangsip.dat", &lines);
  for (const std::string& r : lines) options_->push_back(generated(kRangesKey, "Range", r));
}

void CIEOptionHelper::ParseUrlService(const std::string& path, std::vector<std::string>* out) {
  TiXmlDocument doc;
  if (!kova::load_xml(doc, path) || !doc.RootElement()) return;
  CUser u;
  for (const TiXmlElement* s = doc.RootElement()->FirstChildElement(); s; s = s->NextSiblingElement()) {
    const TiXmlElement* url = s->FirstChildElement("url");
    if (!url || !url->GetText()) continue;
    const std::string site = site_of(u.Utf8ToAnsi(url->GetText()));
    // An address names no host: the zone map lists addresses as ranges.
    if (site.empty() || is_ipv4(host_of_site(site))) continue;
    if (std::find(out->begin(), out->end(), site) == out->end()) out->push_back(site);
  }
}

void CIEOptionHelper::ReadLines(const std::string& relative, std::vector<std::string>* out) {
  FILE* f = nullptr;
  if (fopen_s(&f, (folder_ + relative).c_str(), "rb") != 0 || !f) return;
  std::string line;
  auto flush = [&] {
    // Line ends as a text-mode read on Windows leaves them: CR LF is one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out->push_back(line);
    line.clear();
  };
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n')
      flush();
    else
      line += static_cast<char>(c);
  }
  flush();
  fclose(f);
}

void CIEOptionHelper::CheckOptions() {
  if (!options_) return;
  for (tagIeOpt& o : *options_) CheckOption(&o);
}

void CIEOptionHelper::CheckOption(tagIeOpt* opt) {
  if (!opt) return;
  if (opt->kind.empty() || opt->kind == "ActiveX")
    CheckValue(opt);
  else if (opt->kind == "Range")
    CheckRange(opt);
  else if (opt->kind == "Domain")
    CheckDomain(opt);
  else
    set_state(opt, 3, kNotImplemented);
}

void CIEOptionHelper::CheckValue(tagIeOpt* opt) {
  Key key;
  if (!key.open(root_exact(opt->root), wide(opt->key), KEY_READ)) {
    set_state(opt, 3, kOpenFailed);
    return;
  }
  const DWORD v = query_dword(key.h, wide(opt->valueName));
  if (opt->kind == "ActiveX") {
    if (v == 0)
      set_state(opt, 0, kOn);
    else
      set_state(opt, static_cast<int>(v), v == 1 ? kOff : kReadFailed);
    return;
  }
  if (opt->valueName == "SecureProtocols") {
    set_state(opt, v == kSecureProtocols ? 0 : 2, v == kSecureProtocols ? kOn : kOff);
  } else if (opt->valueName == "2500") {
    set_state(opt, v == 3 ? 0 : 2, v == 3 ? kOn : kOff);
  } else if (opt->valueName == "Flags") {
    set_state(opt, v == 67 ? 0 : 2, v == 67 ? kOn : kOff);
  } else {
    set_state(opt, static_cast<int>(v), v == 0 ? kOn : v == 1 ? kPrompt : v == 3 ? kOff : kReadFailed);
  }
}

void CIEOptionHelper::CheckDomain(tagIeOpt* opt) {
  set_state(opt, 3, kOpenFailed);
  Key key;
  if (!key.open(root_exact(opt->root), wide(opt->key), KEY_READ)) return;
  // The entry of exactly this host: the host's key below its domain's key,
  // or the domain's key itself for a text without a dot.
  const DomainEntry e = SplitDomainText(wide(opt->valueName));
  if (e.domain.empty()) {
    set_state(opt, 3, kNotAdded);
    return;
  }
  const std::wstring entry = e.host.empty() ? e.domain : e.domain + L"\\" + e.host;
  Key host;
  if (!host.open(key.h, entry, KEY_READ)) {
    set_state(opt, 3, kNotAdded);
    return;
  }
  if (query_dword(host.h, e.value_name) != kTrustedZone) {
    Key writable;
    if (writable.open(key.h, entry, KEY_SET_VALUE)) set_dword(writable.h, e.value_name, kTrustedZone);
  }
  set_state(opt, 0, kAdded);
}

void CIEOptionHelper::CheckRange(tagIeOpt* opt) {
  set_state(opt, 3, kOpenFailed);
  Key key;
  if (!key.open(root_exact(opt->root), wide(opt->key), KEY_READ)) return;
  const std::wstring range = wide(opt->valueName);
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    if (RegEnumKeyExW(key.h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Only the keys AddRange makes: Range100 to Range1999.
    if (len < 6 || _wcsnicmp(name, L"Range", 5) != 0) continue;
    wchar_t* end = nullptr;
    long n = std::wcstol(name + 5, &end, 10);
    if (*end || n < kFirstRange || n > kLastRange) continue;
    Key r;
    if (!r.open(key.h, name, KEY_READ)) continue;
    if (query_text(r.h, L":Range") == range && query_dword(r.h, L"*") == kTrustedZone) {
      set_state(opt, 0, kAdded);
      return;
    }
  }
}

int CIEOptionHelper::WriteRegValue(const std::wstring& root, const std::wstring& key, const std::wstring& value_name,
                                   const std::wstring& type, const std::wstring& data) {
  HKEY base = lstrcmpiW(root.c_str(), L"HKEY_LOCAL_MACHINE") == 0  ? HKEY_LOCAL_MACHINE
              : lstrcmpiW(root.c_str(), L"HKEY_CURRENT_USER") == 0 ? HKEY_CURRENT_USER
                                                                   : nullptr;
  Key k;
  if (!k.create(base, key)) return -1;
  if (lstrcmpiW(type.c_str(), L"REG_DWORD") == 0) {
    return set_dword(k.h, value_name, static_cast<DWORD>(_wtol(data.c_str()))) == ERROR_SUCCESS ? 0 : -1;
  }
  if (lstrcmpiW(type.c_str(), L"REG_SZ") == 0) return set_text(k.h, value_name, data) == ERROR_SUCCESS ? 0 : -1;
  return 0;
}

int CIEOptionHelper::AddRange(const tagIeOpt* opt) {
  if (!opt) return -1;
  HKEY root = root_exact(opt->root);
  Key parent;
  if (!parent.create(root, wide(opt->key))) return -1;
  for (int n = kFirstRange; n <= kLastRange; ++n) {
    HKEY h = nullptr;
    DWORD disposition = 0;
    const std::wstring name = L"Range" + std::to_wstring(n);
    if (RegCreateKeyExW(parent.h, name.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &h,
                        &disposition) != ERROR_SUCCESS)
      continue;
    Key range;
    range.h = h;
    if (disposition != REG_CREATED_NEW_KEY) continue;
    if (set_dword(h, L"*", kTrustedZone) != ERROR_SUCCESS ||
        set_text(h, L":Range", wide(opt->valueName)) != ERROR_SUCCESS)
      return -1;
    return 0;
  }
  return 0;
}

int CIEOptionHelper::AddDomain(const tagIeOpt* opt) {
  if (!opt) return -1;
  Key domains;
  if (!domains.create(HKEY_CURRENT_USER, wide(opt->key))) return -1;
  const DomainEntry e = SplitDomainText(wide(opt->valueName));
  if (e.domain.empty()) return -1;
  Key entry;
  if (!entry.create(domains.h, e.host.empty() ? e.domain : e.domain + L"\\" + e.host)) return -1;
  return set_dword(entry.h, e.value_name, kTrustedZone) == ERROR_SUCCESS ? 0 : -1;
}

}  // namespace Kova
