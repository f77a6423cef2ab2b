// Message classes of the SOF web service with their SOAP class binding:
// eight virtual operations and the free functions through which a SOAP
// context writes, reads, creates and copies an object. The members are the
// child elements in wire order, then the back-pointer to the creating context.
#pragma once

#include <cstddef>
#include <string>

#include "sof/sof_operations.h"

struct soap;

class WS1__sofSecurityEngineDeal;

#define SOF_CTYPE_Str std::wstring*
#define SOF_CTYPE_Int int
#define SOF_CTYPE_Short short
#define SOF_CTYPE_Bool bool
#define SOF_CTYPE_Deal WS1__sofSecurityEngineDeal*

#define SOF_MEMBER_DECL(kind, name) SOF_CTYPE_##kind name;

#define SOF_CLASS_BINDING(cls)                                                         \
  struct soap* soap;                                                                   \
  cls();                                                                               \
  virtual int soap_type() const;                                                       \
  virtual void soap_default(struct soap*);                                             \
  virtual void soap_serialize(struct soap*) const;                                     \
  virtual int soap_put(struct soap*, const char* tag, const char* type) const;         \
  virtual int soap_out(struct soap*, const char* tag, int id, const char* type) const; \
  virtual void* soap_get(struct soap*, const char* tag, const char* type);             \
  virtual void* soap_in(struct soap*, const char* tag, const char* type);              \
  virtual ~cls();

#define SOF_CLASS_FUNCTIONS(cls)                                                            \
  int soap_out_##cls(struct soap*, const char* tag, int id, const cls* a, const char* type); \
  cls* soap_in_##cls(struct soap*, const char* tag, cls* a, const char* type);               \
  cls* soap_get_##cls(struct soap*, cls* a, const char* tag, const char* type);              \
  cls* soap_instantiate_##cls(struct soap*, size_t* size);                                   \
  void soap_copy_##cls(cls* dst, const cls* src);

// The result of SOF_GetInstance ("WS1:sofSecurityEngineDeal").
class WS1__sofSecurityEngineDeal {
 public:
  SOF_DEAL_MEMBERS(SOF_MEMBER_DECL)
  SOF_CLASS_BINDING(WS1__sofSecurityEngineDeal)
};
SOF_CLASS_FUNCTIONS(WS1__sofSecurityEngineDeal)

// Bytes carried as base64 text; the dispatch creates one for an incoming
// element of that type (no message member has it).
class xsd__base64Binary {
 public:
  unsigned char* __ptr;
  int __size;
  char* id;
  char* type;
  char* options;
  SOF_CLASS_BINDING(xsd__base64Binary)
};
SOF_CLASS_FUNCTIONS(xsd__base64Binary)

#define SOF_DECLARE_MESSAGES(op, ret, members)                  \
  class WS1__SOF_USCORE##op {                                   \
   public:                                                      \
    members SOF_CLASS_BINDING(WS1__SOF_USCORE##op)              \
  };                                                            \
  SOF_CLASS_FUNCTIONS(WS1__SOF_USCORE##op)                      \
  class WS1__SOF_USCORE##op##Response {                         \
   public:                                                      \
    SOF_CTYPE_##ret return_; /* the element "return" */         \
    SOF_CLASS_BINDING(WS1__SOF_USCORE##op##Response)            \
  };                                                            \
  SOF_CLASS_FUNCTIONS(WS1__SOF_USCORE##op##Response)

SOF_OPERATIONS(SOF_DECLARE_MESSAGES, SOF_MEMBER_DECL)

#undef SOF_DECLARE_MESSAGES

// Type identifiers of the binding: they key the dispatch, the id table and
// the deletion list of a context and never reach the wire.
namespace sof {
#define SOF_DEAL_AFTER_Deal kTypeSecurityEngineDeal,
#define SOF_DEAL_AFTER_Str
#define SOF_DEAL_AFTER_Bool
#define SOF_DEAL_AFTER_Int
#define SOF_TYPE_PAIR(op, ret, members) kType##op, kType##op##Response, SOF_DEAL_AFTER_##ret
#define SOF_TYPE_QUAD(op, ret, members) kTypePtr##op, kTypePtr##op##Response, kTypeOp##op, kTypeWrap##op,
#define SOF_NO_MEMBER(kind, name)
enum TypeId : int {
  kTypeInt = 1,
  kTypeByte = 2,
  kTypeString = 3,
  kTypeQName = 5,
  kTypeBase64Binary = 7,
  kTypeUnsignedInt = 8,
  kTypeUnsignedByte = 9,
  kTypePtrUnsignedByte = 10,
  kTypeBeforeMessages = 12,
  SOF_OPERATIONS(SOF_TYPE_PAIR, SOF_NO_MEMBER)
  kTypeWString = 88,
  kTypePtrWString = 89,
  kTypeBool = 90,
  kTypeShort = 91,
  kTypePtrSecurityEngineDeal = 92,
  kTypePtrBase64Binary = 93,
  SOF_OPERATIONS(SOF_TYPE_QUAD, SOF_NO_MEMBER)
  kTypeHeader = 244,
  kTypeCode = 245,
  kTypeDetail = 247,
  kTypeReason = 248,
  kTypeFault = 249,
};
#undef SOF_TYPE_PAIR
#undef SOF_TYPE_QUAD
}  // namespace sof
