// The generic half of the SOF binding, shared by the message classes, the
// stubs and the runtime callbacks. Everything here works on one context.
#pragma once

// The runtime is a shared library that calls the binding back by name, so
// every name it declares or calls stays visible from the program.
#pragma GCC visibility push(default)
#include <stdsoap2.h>
#pragma GCC visibility pop

#include <cstddef>

#include "sof/messages.h"

// Envelope records, named as the SOAP runtime expects them.
struct SOAP_ENV__Header {
  char dummy;  // the header type has no content
};
struct SOAP_ENV__Code {
  char* SOAP_ENV__Value;
  struct SOAP_ENV__Code* SOAP_ENV__Subcode;
};
struct SOAP_ENV__Reason {
  char* SOAP_ENV__Text;
};
struct SOAP_ENV__Detail {
  int __type;
  void* fault;
  char* __any;
};
struct SOAP_ENV__Fault {
  char* faultcode;
  char* faultstring;
  char* faultactor;
  struct SOAP_ENV__Detail* detail;
  struct SOAP_ENV__Code* SOAP_ENV__Code;
  struct SOAP_ENV__Reason* SOAP_ENV__Reason;
  char* SOAP_ENV__Node;
  char* SOAP_ENV__Role;
  struct SOAP_ENV__Detail* SOAP_ENV__Detail;
};

namespace sof {

enum class Kind { Str, Int, Short, Bool, Deal };

// One child element of a message class.
struct Field {
  const char* name;
  Kind kind;
  void* (*at)(void* object);
};

// What the generic readers and writers need to know of a class.
struct ClassInfo {
  int type;
  const char* element;  // its element name, also its XML type name
  const Field* fields;
  int count;
  std::size_t size;
  void* (*create)();
  void (*destroy)(void* object, bool array);
  struct soap** (*context_at)(void* object);
  void (*copy)(void* dst, const void* src);
};

// The class with that type identifier, or null.
const ClassInfo* class_info(int type);

// Pointer members to null (what a constructor does), and the members of one
// object into another (what a resolved forward reference needs).
void clear_pointers(const ClassInfo& info, void* object);
void copy_fields(const ClassInfo& info, void* dst, const void* src);

void default_object(struct soap* soap, const ClassInfo& info, void* object);
int out_object(struct soap* soap, const ClassInfo& info, const char* tag, int id, const void* object,
               const char* type);
void* in_object(struct soap* soap, const ClassInfo& info, const char* tag, void* object, const char* type);
void* get_object(struct soap* soap, const ClassInfo& info, void* object, const char* tag, const char* type);
int put_object(struct soap* soap, const ClassInfo& info, const void* object, const char* tag, const char* type);
void* instantiate_object(struct soap* soap, const ClassInfo& info, std::size_t* size);

// One complete exchange: the body of every call stub. `put` writes the
// request element through the operation's wrapper.
using RequestWriter = int (*)(struct soap* soap, const void* request);
int call(struct soap* soap, const char* endpoint, RequestWriter put, const void* request,
         const ClassInfo& response_info, void* response);

// The result a caller sees for the runtime's error code.
int result_code(int runtime_error);

}  // namespace sof

// The request wrapper of each operation: what a stub puts into the Body.
#define SOF_DECLARE_WRAPPER(op, ret, members)                                  \
  struct __WS1__SOF_USCORE##op {                                               \
    WS1__SOF_USCORE##op* WS1__SOF_USCORE##op##_;                               \
  };                                                                           \
  int soap_put___WS1__SOF_USCORE##op(struct soap* soap, const struct __WS1__SOF_USCORE##op* a);
#define SOF_WRAPPER_NO_MEMBER(kind, name)
SOF_OPERATIONS(SOF_DECLARE_WRAPPER, SOF_WRAPPER_NO_MEMBER)
#undef SOF_DECLARE_WRAPPER

// The SOF service's target namespace, bound to the prefix WS1.
extern const char* const kSofNamespace;

#pragma GCC visibility push(default)
// Callbacks by name that the runtime and the generated-code interface use.
int soap_getindependent(struct soap* soap);
int soap_putindependent(struct soap* soap);
int soap_ignore_element(struct soap* soap);
void* soap_instantiate(struct soap* soap, int t, const char* type, const char* array_type, size_t* n);
int soap_fdelete(struct soap* soap, struct soap_clist* p);
int soap_fbase(int t, int b);
void soap_finsert(struct soap* soap, int t, int tt, void* p, size_t index, const void* q, void** x);
void soap_fault(struct soap* soap);
void soap_header(struct soap* soap);
extern "C" {
void* soap_getelement(struct soap* soap, const char* tag, int* type);
int soap_putelement(struct soap* soap, const void* ptr, const char* tag, int id, int type);
void soap_markelement(struct soap* soap, const void* ptr, int type);
void* soap_dupelement(struct soap* soap, const void* ptr, int type);
void soap_delelement(const void* ptr, int type);
}
#pragma GCC visibility pop
