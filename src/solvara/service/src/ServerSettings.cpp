// Who may talk to the local server, and how much its waiting requests may
// hold: the Host and Origin checks and their settings in config\config.ini.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "AllowedCallers.h"
#include "UrlService.h"

namespace solvara {
namespace {

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The values of every header line named `name` (lower case) in a request
// head, in order; the request line is not a header.
std::vector<std::string> header_values(const std::string& head, const char* name) {
  std::vector<std::string> out;
  const size_t name_len = std::strlen(name);
  for (size_t line = head.find("\r\n"); line != std::string::npos;) {
    line += 2;
    size_t eol = head.find("\r\n", line);
    size_t len = (eol == std::string::npos ? head.size() : eol) - line;
    if (len > name_len && head[line + name_len] == ':' && lower(head.substr(line, name_len)) == name)
      out.push_back(trim(head.substr(line + name_len + 1, len - name_len - 1)));
    line = eol;
  }
  return out;
}

// "host:port" or "[v6]:port" into its parts; false when the port is not a number.
bool split_host_port(const std::string& value, std::string* host, std::string* port) {
  size_t colon = value.rfind(':');
  size_t bracket = value.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    *host = value;
    port->clear();
    return true;
  }
  *host = value.substr(0, colon);
  *port = value.substr(colon + 1);
  return !port->empty() && port->size() <= 5 && port->find_first_not_of("0123456789") == std::string::npos;
}

struct Origin {
  std::string scheme, host;
  unsigned long port = 0;
};

// "scheme://host[:port]"; a missing port is the scheme's own, in a request
// and in an entry of the list alike: an entry names one origin.
bool parse_origin(const std::string& text, bool entry, Origin* o) {
  std::string t = lower(trim(text));
  while (entry && !t.empty() && t.back() == '/') t.pop_back();
  size_t sep = t.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  o->scheme = t.substr(0, sep);
  std::string port;
  if (!split_host_port(t.substr(sep + 3), &o->host, &port) || o->host.empty()) return false;
  if (o->host.find_first_of("/?#@ ") != std::string::npos) return false;
  if (!port.empty()) {
    o->port = std::strtoul(port.c_str(), nullptr, 10);
  } else {
    o->port = o->scheme == "https" ? 443 : o->scheme == "http" ? 80 : 0;
  }
  return true;
}

std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> out;
  for (size_t from = 0; from <= list.size();) {
    size_t comma = list.find(',', from);
    std::string item = trim(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

std::string parent_folder(const std::string& path) {
  size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

}  // namespace

std::vector<std::string> DefaultAllowedHosts() { return {"127.0.0.1", "localhost", "[::1]"}; }

bool IsAllowedHost(const std::string& host_value, const std::vector<std::string>& allowed, u_short port) {
  // Read in place, as split_host_port splits it: every request asks.
  const std::string_view value(host_value);
  const size_t colon = value.rfind(':'), bracket = value.rfind(']');
  std::string_view name = value, digits;
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    name = value.substr(0, colon);
    digits = value.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
  }
  unsigned long named_port = digits.empty() ? 80 : 0;
  for (char d : digits) named_port = named_port * 10 + static_cast<unsigned long>(d - '0');
  if (named_port != port) return false;
  auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& a : allowed) {
    if (a.size() != name.size()) continue;
    size_t i = 0;
    while (i < name.size() && folded(a[i]) == folded(name[i])) ++i;
    if (i == name.size()) return true;
  }
  return false;
}

std::vector<std::string> UrlServiceOrigins(const std::string& url_service_xml) {
  std::map<std::string, UrlServiceInfo> services;
  std::vector<std::string> out;
  if (LoadUrlService(url_service_xml, services) != 0) return out;
  for (const auto& [name, info] : services) {
    std::string url = lower(trim(info.url));
    size_t sep = url.find("://");
    size_t start = sep == std::string::npos ? 0 : sep + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string host, port;
    if (!split_host_port(url.substr(start, end == std::string::npos ? std::string::npos : end - start), &host, &port) ||
        host.empty())
      continue;
    // Only pages that came over TLS: a plain-http page of the authority's
    // name is whatever the network answers for it.
    std::vector<std::string> origins = {"https://" + host};
    if (url.compare(0, 8, "https://") == 0 && !port.empty() && port != "443")
      origins.push_back("https://" + host + ":" + port);
    for (const auto& origin : origins) {
      bool known = false;
      for (const auto& o : out) known = known || o == origin;
      if (!known) out.push_back(origin);
    }
  }
  return out;
}

namespace {
bool allows_every_origin(const std::vector<std::string>& allowed) {
  for (const auto& a : allowed)
    if (trim(a) == "*") return true;
  return false;
}

bool origin_in(const std::string& value, const std::vector<std::string>& allowed) {
  Origin o;
  if (!parse_origin(value, false, &o)) return false;  // "null" and the like: a page that hides where it is
  for (const auto& a : allowed) {
    Origin e;
    if (parse_origin(a, true, &e) && e.scheme == o.scheme && e.host == o.host && e.port == o.port) return true;
  }
  return false;
}
}  // namespace

bool IsAllowedOrigin(const std::string& head, const std::vector<std::string>& allowed) {
  if (allows_every_origin(allowed)) return true;
  for (const std::string& value : header_values(head, "origin"))
    if (!origin_in(value, allowed)) return false;
  return true;
}

bool IsAllowedOriginValue(const std::string* origin, const std::vector<std::string>& allowed) {
  return !origin || allows_every_origin(allowed) || origin_in(*origin, allowed);
}

ServerSettings::ServerSettings() : allowed_hosts(DefaultAllowedHosts()) {}

std::vector<std::string> OriginList(const std::string& value, const std::vector<std::string>& fallback) {
  std::vector<std::string> list = split_list(value);
  return list.empty() ? fallback : list;
}

ServerSettings ReadServerSettings(const std::string& config_ini) {
  ServerSettings s;
  const char* file = config_ini.c_str();
  // Host names a request may name; a setting so that a site served under
  // another local name can be allowed.
  char hosts[512] = {};
  GetPrivateProfileStringA("Common", "AllowedHosts", "127.0.0.1,localhost,[::1]", hosts, sizeof hosts, file);
  s.allowed_hosts = split_list(hosts);
  std::vector<char> origins(8192, '\0');
  GetPrivateProfileStringA("Common", "AllowedOrigins", "", origins.data(), static_cast<DWORD>(origins.size()), file);
  // The authority's own sites over https, the hosts the suite trusts
  // elsewhere. Loopback and plain-http pages only when the operator lists
  // them: any local web server, another user's too, serves such a page.
  // Solvara\config\config.ini lies two folders below the program folder.
  std::string suite = parent_folder(parent_folder(parent_folder(config_ini)));
  s.default_origins = UrlServiceOrigins(suite + "\\conf\\urlService.xml");
  s.allowed_origins = OriginList(origins.data(), s.default_origins);
  s.config_ini = config_ini;
  s.idle_timeout_ms = GetPrivateProfileIntA("Common", "IdleTimeout", 60, file) * 1000u;
  s.pending_limit = static_cast<size_t>(GetPrivateProfileIntA("Common", "PendingLimit", 256, file)) * 1024u * 1024u;
  s.request_timeout_ms = GetPrivateProfileIntA("Common", "RequestTimeout", 120, file) * 1000u;
  s.max_connections = GetPrivateProfileIntA("Common", "MaxConnections", 1024, file);
  return s;
}

}  // namespace solvara
