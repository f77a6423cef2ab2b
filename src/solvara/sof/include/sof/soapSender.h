// The SOF web service proxy: one static call per operation. Each call builds
// its endpoint from the configured server, runs one exchange on a SOAP
// context of its own and writes the caller's output only when the call
// succeeded and the answer carried a value; the result is that of the stub
// (sof::SoapResult or an HTTP status).
#pragma once

#include <string>

#include "sof/messages.h"
#include "sof/sof_result.h"

class soapSender {
 public:
  // The server for every call that starts afterwards. Only a host name or an
  // address reaches an endpoint; a call with anything else, or with a port
  // outside 1..65535, fails with kSoapTcpError without connecting.
  static void SetServer(std::string sServer, int nPort);
  // What calls use now (for the service's own records).
  static std::string Server();
  static int Port();

#define SOF_PROXY_OUT_Str std::string& szResp
#define SOF_PROXY_OUT_Deal std::string& szResp
#define SOF_PROXY_OUT_Bool int& bResp
#define SOF_PROXY_OUT_Int int& nResp
#define SOF_DECLARE_PROXY(op, ret, members) \
  static int SOF_##op(WS1__SOF_USCORE##op* sofRequest, SOF_PROXY_OUT_##ret);
#define SOF_PROXY_NO_MEMBER(kind, name)
  SOF_OPERATIONS(SOF_DECLARE_PROXY, SOF_PROXY_NO_MEMBER)
#undef SOF_DECLARE_PROXY
};

namespace sof {
// The address calls go to before the first SetServer.
extern const char* const kDefaultServer;
constexpr int kDefaultPort = 8080;
}  // namespace sof
