// The REST side of the server-side operations: the JSON body of an
// operation path, one POST to "camanager/<path>" over the transport the SSL
// mode picks, and single text members read out of the reply.
#pragma once

#include <json/json.h>

#include <string>

// `SSL` of config\config.ini: "RSA" HTTPS, "SM2" the GmSSL client started
// before a plain POST, anything else plain HTTP.
extern std::string g_strSSL;

// The body of `path` ("standard/getCertInfo") from the local request, styled.
std::string BuildRestRequest(const Json::Value& request, const std::string& path);
// 0 when an exchange took place (plain HTTP: also for a status other than 200,
// the reply then left as it was), -1 when it failed. The reply is in the ANSI
// code page.
int RestPost(const Json::Value& request, const std::string& server, unsigned short port, const std::string& path,
             std::string* reply);
// 0 and `text` replaced by the member when `text` is a JSON object whose
// member `name` is a JSON text; otherwise -1 and `text` unchanged.
int GetJsonStringMember(const char* name, std::string* text);
// SSL mode "RSA": the whole response (status line, headers, body).
int HttpsPost(const std::string& server, unsigned short port, const std::string& path, const std::string& body,
              std::string* response);
// SSL mode "SM2": starts gmssl\gmssl.exe s_client towards the REST target,
// not waited for. False when the target is not a host name or address with a
// port 1-65535, or the program could not be started.
bool RunGmsslClient(const std::string& program_dir, const std::string& server, unsigned short port);

namespace solvara {
// The plain HTTP reply's lines joined: line ends between JSON tokens go, those
// inside a JSON text stay, so a multi-line reply parses and a text keeps its
// content.
std::string JoinReplyLines(const std::string& body);
// SSL mode "RSA": `response` (status line, headers, body) as the reply. 0 and
// the body converted to the ANSI code page (the whole converted response when
// it has no blank line) when it holds "HTTP/1.1 200 OK"; else -1 and the raw
// response.
int SplitHttpsResponse(const std::string& response, std::string* reply);
// The reply member `data` once the member `status` reads `success`: 0 with
// *reply the data; 1 when the status reads otherwise, *reply then the status;
// `unreadable` when there is no status member, *reply then the whole reply;
// -1 when the data member is missing, *reply then the status. A null `data`
// asks for the status alone (0 with *reply the status).
int UnwrapRest(std::string* reply, const char* status, const char* success, const char* data, int unreadable = -1);
// Letters, digits, ".", "-" and ":" (IPv6) only, not empty.
bool IsHostText(const std::string& host);
// The folder the service's program lives in, for the GmSSL client's files.
void SetRestProgramDir(const std::string& dir);
}  // namespace solvara
