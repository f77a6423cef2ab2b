// One SOAP 1.1 exchange per call: the request is written into the Body,
// posted to `endpoint`, and the reply read into `response`. The result is a
// sof::SoapResult (0 after a complete exchange) or an HTTP status number.
// The caller owns the context: it initialises it, and ends it only after it
// has copied the result out of `response`.
#pragma once

#include "sof/messages.h"

#define SOF_DECLARE_STUB(op, ret, members)                                  \
  int soap_call___WS1__SOF_USCORE##op(struct soap* soap, const char* endpoint, \
                                      WS1__SOF_USCORE##op* request,            \
                                      WS1__SOF_USCORE##op##Response& response);
#define SOF_STUB_NO_MEMBER(kind, name)
SOF_OPERATIONS(SOF_DECLARE_STUB, SOF_STUB_NO_MEMBER)
#undef SOF_DECLARE_STUB
