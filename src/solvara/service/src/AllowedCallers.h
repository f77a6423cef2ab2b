// Who may talk to the local server: the Host and Origin checks, and the
// settings they are read from.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "HttpServer.h"

namespace solvara {
// The settings of `config_ini`; the program folder one level above the
// service's folder gives the authority's sites (conf\urlService.xml).
ServerSettings ReadServerSettings(const std::string& config_ini);
// The origins of an AllowedOrigins value (a comma-separated list), or
// `fallback` when it names none.
std::vector<std::string> OriginList(const std::string& value, const std::vector<std::string>& fallback);

std::vector<std::string> DefaultAllowedHosts();
// True when a Host header's value names an allowed host at this port.
bool IsAllowedHost(const std::string& host_value, const std::vector<std::string>& allowed, u_short port);
// The https origins of the hosts the URL list names: the origin of each
// https address as it stands, and https on its default port for every host.
std::vector<std::string> UrlServiceOrigins(const std::string& url_service_xml);
// True when the request head carries no Origin header or only origins of the
// list. Entries are exact: scheme, host and port (without a port, the
// scheme's own); "*" allows every origin.
bool IsAllowedOrigin(const std::string& head, const std::vector<std::string>& allowed);
// The same for a head that has been framed: its one Origin value, if any.
bool IsAllowedOriginValue(const std::string* origin, const std::vector<std::string>& allowed);
}  // namespace solvara
