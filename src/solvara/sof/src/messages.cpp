// The message classes: every operation is the generic reader and writer of
// binding.cpp applied to the class's own field table.
#include <new>

#include "binding.h"

static_assert(sof::kTypeSecurityEngineDeal == 45, "the complex result follows the SOF_GetInstance pair");
static_assert(sof::kTypeEncryptDataResponse < sof::kTypeWString, "message identifiers overlap");
static_assert(sof::kTypeWrapEncryptData < sof::kTypeHeader, "operation identifiers overlap");

#define SOF_NAMED_FIELD(element, kind, name) \
  {element, sof::Kind::kind, [](void* o) -> void* { return &static_cast<Self*>(o)->name; }},
#define SOF_FIELD(kind, name) SOF_NAMED_FIELD(#name, kind, name)
// The binding of one class: its field table and info, constructor, virtual
// operations and free functions.
#define SOF_DEFINE_CLASS(cls, type_id, element, ...)                          \
  namespace {                                                                                    \
  struct cls##_Table {                                                                           \
    using Self = cls;                                                                            \
    static constexpr sof::Field fields[] = {__VA_ARGS__{nullptr, sof::Kind::Str, nullptr}};           \
  };                                                                                             \
  const sof::ClassInfo cls##_info = {                                                            \
      type_id,                                                                                   \
      element,                                                                                   \
      cls##_Table::fields,                                                                       \
      static_cast<int>(sizeof(cls##_Table::fields) / sizeof(sof::Field)) - 1,                    \
      sizeof(cls),                                                                               \
      []() -> void* { return new (std::nothrow) cls(); },                                        \
      [](void* p, bool array) {                                                                  \
        if (array)                                                                               \
          delete[] static_cast<cls*>(p);                                                         \
        else                                                                                     \
          delete static_cast<cls*>(p);                                                           \
      },                                                                                         \
      [](void* p) { return &static_cast<cls*>(p)->soap; },                                       \
      [](void* d, const void* s) { soap_copy_##cls(static_cast<cls*>(d), static_cast<const cls*>(s)); }, \
  };                                                                                             \
  }                                                                                              \
  cls::cls() : soap(nullptr) { sof::clear_pointers(cls##_info, this); }                                                          \
  int cls::soap_type() const { return type_id; }                                                 \
  void cls::soap_default(struct soap* s) { sof::default_object(s, cls##_info, this); }           \
  void cls::soap_serialize(struct soap*) const {}                                                \
  int cls::soap_put(struct soap* s, const char* tag, const char* type) const {                   \
    return sof::put_object(s, cls##_info, this, tag, type);                                      \
  }                                                                                              \
  int cls::soap_out(struct soap* s, const char* tag, int id, const char* type) const {           \
    return soap_out_##cls(s, tag, id, this, type);                                               \
  }                                                                                              \
  void* cls::soap_get(struct soap* s, const char* tag, const char* type) {                       \
    return soap_get_##cls(s, this, tag, type);                                                   \
  }                                                                                              \
  void* cls::soap_in(struct soap* s, const char* tag, const char* type) {                        \
    return soap_in_##cls(s, tag, this, type);                                                    \
  }                                                                                              \
  cls::~cls() {}                                                                                 \
  int soap_out_##cls(struct soap* s, const char* tag, int id, const cls* a, const char* type) {  \
    return sof::out_object(s, cls##_info, tag, id, a, type);                                     \
  }                                                                                              \
  cls* soap_in_##cls(struct soap* s, const char* tag, cls* a, const char* type) {                \
    return static_cast<cls*>(sof::in_object(s, cls##_info, tag, a, type));                       \
  }                                                                                              \
  cls* soap_get_##cls(struct soap* s, cls* a, const char* tag, const char* type) {               \
    return static_cast<cls*>(sof::get_object(s, cls##_info, a, tag, type));                      \
  }                                                                                              \
  cls* soap_instantiate_##cls(struct soap* s, size_t* size) {                                    \
    return static_cast<cls*>(sof::instantiate_object(s, cls##_info, size));                      \
  }                                                                                              \
  void soap_copy_##cls(cls* dst, const cls* src) {                                               \
    sof::copy_fields(cls##_info, dst, src);                                                       \
    dst->soap = src->soap;                                                                \
  }

SOF_DEFINE_CLASS(WS1__sofSecurityEngineDeal, sof::kTypeSecurityEngineDeal, "WS1:sofSecurityEngineDeal",
                 SOF_DEAL_MEMBERS(SOF_FIELD))

#define SOF_DEFINE_MESSAGES(op, ret, members)                                              \
  SOF_DEFINE_CLASS(WS1__SOF_USCORE##op, sof::kType##op, "WS1:SOF_" #op, members)           \
  SOF_DEFINE_CLASS(WS1__SOF_USCORE##op##Response, sof::kType##op##Response, "WS1:SOF_" #op "Response", \
                   SOF_NAMED_FIELD("return", ret, return_))

SOF_OPERATIONS(SOF_DEFINE_MESSAGES, SOF_FIELD)

const sof::ClassInfo* sof::class_info(int type) {
  switch (type) {
    case kTypeSecurityEngineDeal:
      return &WS1__sofSecurityEngineDeal_info;
#define SOF_INFO_CASE(op, ret, members)   \
  case kType##op:                         \
    return &WS1__SOF_USCORE##op##_info;   \
  case kType##op##Response:               \
    return &WS1__SOF_USCORE##op##Response_info;
#define SOF_INFO_NO_MEMBER(kind, name)
    SOF_OPERATIONS(SOF_INFO_CASE, SOF_INFO_NO_MEMBER)
  }
  return nullptr;
}
