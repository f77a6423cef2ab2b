// The call stubs: one SOAP 1.1 exchange over plain HTTP per call, the same
// procedure for all 35 operations, which differ only in their classes and
// element names.
#include "sof/stubs.h"

#include <cstdio>
#include <cstring>

#include "binding.h"
#include "sof/sof_result.h"

namespace sof {
namespace {

// The HTTP request head the service has always received: no chunking, no
// keep-alive, the length from the counting pass and an empty SOAPAction.
int post_head(struct soap* soap, const char* endpoint, const char* host, int port, const char* path,
              const char* action, ULONG64 count) {
  (void)endpoint;
  (void)action;
  char line[64];
  if (soap_send(soap, "POST ") || (*path != '/' && soap_send(soap, "/")) || soap_send(soap, path) ||
      soap_send(soap, " HTTP/1.1\r\nHost: ") || soap_send(soap, host))
    return soap->error;
  if (port != 80) {
    std::snprintf(line, sizeof line, ":%d", port);
    if (soap_send(soap, line)) return soap->error;
  }
  std::snprintf(line, sizeof line, "\r\nContent-Length: %llu\r\n", static_cast<unsigned long long>(count));
  if (soap_send(soap, "\r\nUser-Agent: gSOAP/2.7\r\nContent-Type: text/xml; charset=utf-8") ||
      soap_send(soap, line) || soap_send(soap, "Connection: close\r\nSOAPAction: \"\"\r\n\r\n"))
    return soap->error;
  return SOAP_OK;
}

// Whether the connection ended while the reply's HTTP head was being read;
// the runtime would take a cut head for a whole one. A call runs on one
// thread from start to end, so the watch is kept per thread.
struct HeadWatch {
  size_t (*frecv)(struct soap*, char*, size_t) = nullptr;
  int (*fparse)(struct soap*) = nullptr;
  bool in_head = false;
  bool ended_in_head = false;
};
thread_local HeadWatch t_watch;

size_t watched_recv(struct soap* soap, char* buf, size_t len) {
  size_t n = t_watch.frecv(soap, buf, len);
  if (n == 0 && t_watch.in_head) t_watch.ended_in_head = true;
  return n;
}

int watched_parse(struct soap* soap) {
  t_watch.in_head = true;
  int e = t_watch.fparse(soap);
  t_watch.in_head = false;
  return e;
}

// The reply's HTTP status decides before its body: anything but success,
// 400 and 500 (which may carry a Fault) is the call's result.
int begin_receive(struct soap* soap) {
  t_watch.frecv = soap->frecv;
  t_watch.fparse = soap->fparse;
  t_watch.in_head = t_watch.ended_in_head = false;
  soap->frecv = watched_recv;
  soap->fparse = watched_parse;
  int e = soap_begin_recv(soap);
  soap->frecv = t_watch.frecv;
  soap->fparse = t_watch.fparse;
  if (t_watch.ended_in_head) return soap->error = SOAP_EOF;
  int status = soap->status;
  if (status >= 100 && !(status >= 200 && status <= 299) && status != 400 && status != 500)
    return soap->error = status;
  // An empty body comes back as its status (or as no data).
  if (e == SOAP_NO_DATA || (e >= 100 && e == status)) return soap->error = SOAP_VERSIONMISMATCH;
  return e;
}

// Anything but a SOAP envelope (an empty body, an HTML page) is a version
// mismatch; the newer runtime would let non-SOAP content through as success.
int begin_envelope(struct soap* soap) {
  if (soap_peek_element(soap) || soap_match_tag(soap, soap->tag, "SOAP-ENV:Envelope"))
    return soap->error = SOAP_VERSIONMISMATCH;
  if (soap_envelope_begin_in(soap)) return soap->error = SOAP_VERSIONMISMATCH;
  return SOAP_OK;
}

// Whether a fault code (a qualified name as read) names `local` in the SOAP
// envelope namespace, whatever prefix the server chose.
bool envelope_code(struct soap* soap, const char* code, const char* local) {
  if (!code) return false;
  // The reader writes a name of a namespace in the table with the table's
  // prefix, which holds after the reply's own declarations are out of scope.
  if (!std::strncmp(code, "SOAP-ENV:", 9)) return !std::strcmp(code + 9, local);
  char tag[96];
  std::snprintf(tag, sizeof tag, "SOAP-ENV:%s", local);
  if (!soap_match_tag(soap, code, tag)) return true;
  // A prefix that is no longer in scope arrives as "URI":local.
  const char* colon = std::strrchr(code, ':');
  if (code[0] != '"' || !colon || colon == code || colon[-1] != '"' || std::strcmp(colon + 1, local)) return false;
  std::string uri(code + 1, colon - 1 - (code + 1));
  return uri == "http://schemas.xmlsoap.org/soap/envelope/" || uri == "http://www.w3.org/2003/05/soap-envelope";
}

// The Body's first element was not the expected response: read it as a
// Fault and map the Fault's code.
int receive_fault(struct soap* soap) {
  int kept = soap->error;
  soap->error = SOAP_OK;
  if (soap_getfault(soap)) {
    const char** c = soap_faultcode(soap);
    if (c) *c = soap->version == 2 ? "SOAP-ENV:Sender" : "SOAP-ENV:Client";
    soap->error = kept;
    soap_set_fault(soap);
    return soap_closesock(soap);
  }
  const char** c = soap_faultcode(soap);
  const char* code = c ? *c : nullptr;
  int status;
  if (envelope_code(soap, code, "Server") || envelope_code(soap, code, "Receiver"))
    status = SOAP_SVR_FAULT;
  else if (envelope_code(soap, code, "Client") || envelope_code(soap, code, "Sender"))
    status = SOAP_CLI_FAULT;
  else if (envelope_code(soap, code, "MustUnderstand"))
    status = SOAP_MUSTUNDERSTAND;
  else if (envelope_code(soap, code, "VersionMismatch"))
    status = SOAP_VERSIONMISMATCH;
  else
    status = SOAP_FAULT;
  if (!soap_body_end_in(soap) && !soap_envelope_end_in(soap) && !soap_end_recv(soap)) soap->error = status;
  return soap_closesock(soap);
}

int put_message(struct soap* soap, RequestWriter put, const void* request) {
  if (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap)) return soap->error;
  put(soap, request);
  if (soap->error || soap_body_end_out(soap) || soap_envelope_end_out(soap)) return soap->error;
  return SOAP_OK;
}

int exchange(struct soap* soap, const char* endpoint, RequestWriter put, const void* request,
             const ClassInfo& response_info, void* response) {
  soap->fpost = post_head;
  soap_begin(soap);
  soap->encodingStyle = nullptr;  // literal: a plain tree, no encodingStyle attribute
  if (soap_begin_count(soap)) return soap->error;
  if ((soap->mode & SOAP_IO_LENGTH) && put_message(soap, put, request)) return soap->error;
  if (soap_end_count(soap)) return soap->error;
  // The transport is plain HTTP only.
  if (!soap_tag_cmp(endpoint, "https:*")) {
    soap->error = SOAP_SSL_ERROR;
    return soap_closesock(soap);
  }
  if (soap_connect(soap, endpoint, "") || put_message(soap, put, request) || soap_end_send(soap))
    return soap_closesock(soap);

  default_object(soap, response_info, response);
  if (begin_receive(soap) || begin_envelope(soap) || soap_recv_header(soap) || soap_body_begin_in(soap))
    return soap_closesock(soap);
  get_object(soap, response_info, response, response_info.element, response_info.element);
  if (soap->error) {
    if (soap->error == SOAP_TAG_MISMATCH && soap->level == 2) return receive_fault(soap);
    return soap_closesock(soap);
  }
  soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap);
  return soap_closesock(soap);
}

}  // namespace

int call(struct soap* soap, const char* endpoint, RequestWriter put, const void* request,
         const ClassInfo& response_info, void* response) {
  return result_code(exchange(soap, endpoint, put, request, response_info, response));
}

}  // namespace sof

#define SOF_DEFINE_STUB(op, ret, members)                                                              \
  int soap_put___WS1__SOF_USCORE##op(struct soap* soap, const struct __WS1__SOF_USCORE##op* a) {      \
    if (a->WS1__SOF_USCORE##op##_) a->WS1__SOF_USCORE##op##_->soap_out(soap, "WS1:SOF_" #op, 0, nullptr); \
    return SOAP_OK;                                                                                    \
  }                                                                                                    \
  int soap_call___WS1__SOF_USCORE##op(struct soap* soap, const char* endpoint, WS1__SOF_USCORE##op* request, \
                                      WS1__SOF_USCORE##op##Response& response) {                       \
    return sof::call(                                                                                  \
        soap, endpoint,                                                                                \
        [](struct soap* s, const void* r) {                                                            \
          struct __WS1__SOF_USCORE##op wrapper = {static_cast<WS1__SOF_USCORE##op*>(const_cast<void*>(r))}; \
          return soap_put___WS1__SOF_USCORE##op(s, &wrapper);                                          \
        },                                                                                             \
        request, *sof::class_info(sof::kType##op##Response), &response);                               \
  }
#define SOF_STUB_MEMBER(kind, name)
SOF_OPERATIONS(SOF_DEFINE_STUB, SOF_STUB_MEMBER)
