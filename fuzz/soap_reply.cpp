// The SOAP reply reader of the SOF client: a call's exchange runs over a
// transport that takes the request and answers with the input (HTTP head,
// envelope, body), for operations whose results are a text, a number, a
// truth value and the engine record.
#include <stdsoap2.h>

#include <cstring>
#include <string>

#include "sof/messages.h"
#include "sof/stubs.h"

namespace {
struct Reply {
  const char* at = nullptr;
  size_t left = 0;
};
thread_local Reply t_reply;

SOAP_SOCKET open_fake(struct soap*, const char*, const char*, int) { return 7; }
int close_fake(struct soap*) { return SOAP_OK; }
int send_fake(struct soap*, const char*, size_t) { return SOAP_OK; }
size_t recv_fake(struct soap*, char* buf, size_t len) {
  const size_t n = std::min(len, t_reply.left);
  std::memcpy(buf, t_reply.at, n);
  t_reply.at += n;
  t_reply.left -= n;
  return n;
}

template <class Request, class Response, class Call>
void exchange(Call call, void (*fill)(Request&, std::wstring*)) {
  struct soap* soap = new struct soap();
  soap->fopen = open_fake;
  soap->fclose = close_fake;
  soap->fsend = send_fake;
  soap->frecv = recv_fake;
  {
    std::wstring text = L"data";
    Request request;
    fill(request, &text);
    Response response;
    call(soap, "http://127.0.0.1:8080/sof", &request, response);
  }
  soap_destroy(soap);
  soap_end(soap);
  soap_done(soap);
  delete soap;
}
}  // namespace

// The first byte chooses the operation; the rest is what the server sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  t_reply.at = reinterpret_cast<const char*>(data + 1);
  t_reply.left = size - 1;
  switch (data[0] % 4) {
    case 0:
      exchange<WS1__SOF_USCORESignData, WS1__SOF_USCORESignDataResponse>(
          soap_call___WS1__SOF_USCORESignData, [](WS1__SOF_USCORESignData& r, std::wstring* t) { r.inData = t; });
      break;
    case 1:
      exchange<WS1__SOF_USCOREGetInstance, WS1__SOF_USCOREGetInstanceResponse>(
          soap_call___WS1__SOF_USCOREGetInstance, [](WS1__SOF_USCOREGetInstance& r, std::wstring* t) { r.appName = t; });
      break;
    case 2:
      exchange<WS1__SOF_USCOREVerifySignedData, WS1__SOF_USCOREVerifySignedDataResponse>(
          soap_call___WS1__SOF_USCOREVerifySignedData, [](WS1__SOF_USCOREVerifySignedData& r, std::wstring* t) {
            r.base64EncodeCert = t;
            r.inData = t;
            r.signValue = t;
          });
      break;
    default:
      exchange<WS1__SOF_USCOREValidateCert, WS1__SOF_USCOREValidateCertResponse>(
          soap_call___WS1__SOF_USCOREValidateCert, [](WS1__SOF_USCOREValidateCert& r, std::wstring* t) { r.base64EncodeCert = t; });
      break;
  }
  return 0;
}
