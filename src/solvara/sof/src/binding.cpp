// The generic half of the SOF binding: namespace table, primitive and
// pointer serialisers, the readers and writers every message class uses, the
// type dispatch, and the envelope records with their fault accessors.
//
// The runtime linked here is gSOAP 2.8, which calls the generated-code
// interface by other names and signatures than the 2.7 runtime the service's
// callers were written against. All of those differences are met in this file:
//   2.7 soap_getelement(soap, &type)        2.8 soap_getelement(soap, tag, &type); tag is ignored,
//                                            a type found by id or name is read under any name
//   2.7 soap_fdelete called by soap_destroy  2.8 each deletion-list entry carries soap_fdelete,
//                                            linked by instantiate_object / soap_link
//   2.7 soap_instantiate by id-table entry   2.8 soap_id_enter takes soap_instantiate and soap_fbase
//   2.7 forward references copied in place   2.8 soap_id_forward takes soap_finsert
//   (none in 2.7)                            2.8 soap_dupelement, soap_delelement, soap_fault_string,
//                                            soap_fault_subcode, soap_fault_detail, soap_putfault,
//                                            soap_serializefault, soap_serializeheader
//   2.7 error numbers                        result_code() turns 2.8 numbers into the 2.7 ones
//   2.7 HTTP head                            post_head() writes it (fpost callback)
#include "binding.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "sof/sof_result.h"

const char* const kSofNamespace = "http://webservice.camanager.kova.cn/";

__attribute__((visibility("default"))) struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"WS1", kSofNamespace, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace sof {
namespace {

// ---- text forms ------------------------------------------------------------

// Element text of a wide string: markup characters and line ends as
// references, everything above 127 as a decimal character reference.
int put_wide_text(struct soap* soap, const std::wstring& text) {
  std::string out;
  out.reserve(text.size() + 16);
  char ref[24];
  for (wchar_t c : text) {
    if (c == 0) break;
    unsigned long u = static_cast<unsigned long>(static_cast<unsigned int>(c));
    switch (c) {
      case L'&': out += "&amp;"; break;
      case L'<': out += "&lt;"; break;
      case L'>': out += "&gt;"; break;
      case L'\r': out += "&#xD;"; break;
      case L'\n': out += "&#xA;"; break;
      default:
        if (u < 128) {
          out += static_cast<char>(u);
        } else {
          std::snprintf(ref, sizeof ref, "&#%lu;", u);
          out += ref;
        }
    }
  }
  return soap_send_raw(soap, out.data(), out.size());
}

// A decimal integer within [lo, hi], nothing else around it. The empty text
// reads as 0, as the runtime did outside strict mode.
bool parse_integer(const char* text, long long lo, long long hi, long long* out) {
  if (!*text) {
    *out = 0;
    return true;
  }
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse_bool(const char* text, bool* out) {
  if (!std::strcmp(text, "true")) {
    *out = true;
    return true;
  }
  if (!std::strcmp(text, "false")) {
    *out = false;
    return true;
  }
  long long v = 0;
  if (!parse_integer(text, LLONG_MIN, LLONG_MAX, &v)) return false;
  *out = v != 0;
  return true;
}

// ---- element writers -------------------------------------------------------

int put_element_text(struct soap* soap, const char* tag, int id, const char* type, const char* text) {
  if (soap_element_begin_out(soap, tag, id, type)) return soap->error;
  if (text && soap_send(soap, text)) return soap->error;
  return soap_element_end_out(soap, tag);
}

int put_integer(struct soap* soap, const char* tag, int id, long long v, const char* type) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", v);
  return put_element_text(soap, tag, id, type, buf);
}

int put_wstring(struct soap* soap, const char* tag, int id, const std::wstring& s, const char* type) {
  if (soap_element_begin_out(soap, tag, id, type) || put_wide_text(soap, s)) return soap->error;
  return soap_element_end_out(soap, tag);
}

// An element that refers to the multi-reference value with that id.
int put_href(struct soap* soap, const char* tag, int id) {
  char ref[24];
  std::snprintf(ref, sizeof ref, "#_%d", id);
  if (soap_element(soap, tag, 0, nullptr) || soap_attribute(soap, "href", ref) ||
      soap_element_start_end_out(soap, nullptr))
    return soap->error;
  return soap_element_end_out(soap, tag);
}

// ---- element readers -------------------------------------------------------

bool type_is(struct soap* soap, const char* const* accepted) {
  if (!*soap->type) return true;
  for (; *accepted; ++accepted)
    if (!soap_match_tag(soap, soap->type, *accepted)) return true;
  return false;
}

const char* const kIntTypes[] = {"xsd:int", ":int", ":short", ":byte", nullptr};
const char* const kShortTypes[] = {"xsd:short", ":short", ":byte", nullptr};
const char* const kByteTypes[] = {"xsd:byte", ":byte", nullptr};
const char* const kUnsignedIntTypes[] = {"xsd:unsignedInt", ":unsignedInt", ":unsignedShort", ":unsignedByte",
                                         nullptr};
const char* const kUnsignedByteTypes[] = {"xsd:unsignedByte", ":unsignedByte", nullptr};
const char* const kBoolTypes[] = {"xsd:boolean", nullptr};
const char* const kStringTypes[] = {"xsd:string", nullptr};
const char* const kBase64Types[] = {"xsd:base64Binary", ":base64Binary", ":base64", nullptr};

// The text of a simple element; false with the error in the context.
bool read_simple(struct soap* soap, const char* tag, const char* const* types, std::string* text) {
  if (soap_element_begin_in(soap, tag, 0, nullptr)) return false;
  if (!type_is(soap, types)) {
    soap->error = SOAP_TYPE;
    return false;
  }
  text->clear();
  if (soap->body) {
    const char* v = soap_value(soap);
    if (!v) return false;
    text->assign(v);
    if (soap_element_end_in(soap, tag)) return false;
  }
  return true;
}

bool read_integer(struct soap* soap, const char* tag, const char* const* types, long long lo, long long hi,
                  long long* out) {
  std::string text;
  if (!read_simple(soap, tag, types, &text)) return false;
  if (!parse_integer(text.c_str(), lo, hi, out)) {
    soap->error = SOAP_TYPE;
    return false;
  }
  return true;
}

bool read_bool(struct soap* soap, const char* tag, bool* out) {
  std::string text;
  if (!read_simple(soap, tag, kBoolTypes, &text)) return false;
  if (!parse_bool(text.c_str(), out)) {
    soap->error = SOAP_TYPE;
    return false;
  }
  return true;
}

std::wstring* instantiate_wstring(struct soap* soap, size_t* size) {
  struct soap_clist* cp = soap_link(soap, kTypeWString, -1, soap_fdelete);
  if (!cp) {
    soap->error = SOAP_EOM;
    return nullptr;
  }
  auto* s = new (std::nothrow) std::wstring();
  if (!s) {
    soap->error = SOAP_EOM;
    return nullptr;
  }
  cp->ptr = s;
  if (size) *size = sizeof(std::wstring);
  return s;
}

std::wstring* read_wstring(struct soap* soap, const char* tag, std::wstring* s, const char* type) {
  if (soap_element_begin_in(soap, tag, 1, nullptr)) return nullptr;
  if (type && !type_is(soap, kStringTypes)) {
    soap->error = SOAP_TYPE;
    return nullptr;
  }
  if (!s && !(s = instantiate_wstring(soap, nullptr))) return nullptr;
  if (soap->body && *soap->href != '#') {
    s = static_cast<std::wstring*>(soap_id_enter(soap, soap->id, s, kTypeWString, sizeof(std::wstring), soap->type,
                                                 soap->arrayType, soap_instantiate, soap_fbase));
    if (!s) return nullptr;
    wchar_t* t = soap_wstring_in(soap, 1, 0, -1, nullptr);
    if (!t) return nullptr;
    s->assign(t);
  } else if (*soap->href == '#') {
    s = static_cast<std::wstring*>(soap_id_forward(
        soap, soap->href,
        soap_id_enter(soap, soap->id, s, kTypeWString, sizeof(std::wstring), soap->type, soap->arrayType,
                      soap_instantiate, soap_fbase),
        0, kTypeWString, kTypeWString, sizeof(std::wstring), 0, soap_finsert, nullptr));
  }
  if (soap->body && soap_element_end_in(soap, tag)) return nullptr;
  return s;
}

// Starts a pointer member: null for a nil element, resolved through the id
// table for a reference. True when the pointee is still to be read.
bool begin_pointer(struct soap* soap, const char* tag, void** cell, int type, size_t size, bool* done) {
  *done = false;
  if (soap_element_begin_in(soap, tag, 1, nullptr)) return false;
  *cell = nullptr;
  if (!soap->null && *soap->href != '#') {
    soap_revert(soap);
    return true;
  }
  if (*soap->href == '#') soap_id_lookup(soap, soap->href, cell, type, size, 0, nullptr);
  if (soap->body && soap_element_end_in(soap, tag)) return false;
  *done = true;
  return true;
}

bool read_wstring_pointer(struct soap* soap, const char* tag, std::wstring** cell) {
  bool done;
  if (!begin_pointer(soap, tag, reinterpret_cast<void**>(cell), kTypeWString, sizeof(std::wstring), &done))
    return false;
  if (done) return true;
  return (*cell = read_wstring(soap, tag, nullptr, "xsd:string")) != nullptr;
}

bool read_class_pointer(struct soap* soap, const char* tag, const ClassInfo& info, void** cell) {
  bool done;
  if (!begin_pointer(soap, tag, cell, info.type, info.size, &done)) return false;
  if (done) return true;
  return (*cell = in_object(soap, info, tag, nullptr, nullptr)) != nullptr;
}

// Member elements are unqualified: one matches by its local name, whatever
// prefix or namespace the server gave it. The readers below then take the
// element in front of them under any name.
bool at_member(struct soap* soap, const char* name) {
  if (soap_peek_element(soap)) return false;
  const char* colon = std::strrchr(soap->tag, ':');
  if (std::strcmp(colon ? colon + 1 : soap->tag, name)) {
    soap->error = SOAP_TAG_MISMATCH;
    return false;
  }
  return true;
}

bool read_field(struct soap* soap, const Field& f, void* object) {
  if (!at_member(soap, f.name)) return false;
  const char* name = nullptr;
  void* at = f.at(object);
  long long v = 0;
  switch (f.kind) {
    case Kind::Str:
      return read_wstring_pointer(soap, name, static_cast<std::wstring**>(at));
    case Kind::Int:
      if (!read_integer(soap, name, kIntTypes, INT_MIN, INT_MAX, &v)) return false;
      *static_cast<int*>(at) = static_cast<int>(v);
      return true;
    case Kind::Short:
      if (!read_integer(soap, name, kShortTypes, SHRT_MIN, SHRT_MAX, &v)) return false;
      *static_cast<short*>(at) = static_cast<short>(v);
      return true;
    case Kind::Bool:
      return read_bool(soap, name, static_cast<bool*>(at));
    case Kind::Deal:
      return read_class_pointer(soap, name, *class_info(kTypeSecurityEngineDeal), static_cast<void**>(at));
  }
  return false;
}

template <class T>
T* new_in_context(struct soap* soap) {
  void* p = soap_malloc(soap, sizeof(T));
  if (p) std::memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

}  // namespace

// ---- message classes -------------------------------------------------------

void clear_pointers(const ClassInfo& info, void* object) {
  for (int i = 0; i < info.count; ++i) {
    const Field& f = info.fields[i];
    if (f.kind == Kind::Str) *static_cast<std::wstring**>(f.at(object)) = nullptr;
    if (f.kind == Kind::Deal) *static_cast<WS1__sofSecurityEngineDeal**>(f.at(object)) = nullptr;
  }
}

void copy_fields(const ClassInfo& info, void* dst, const void* src) {
  void* s = const_cast<void*>(src);
  for (int i = 0; i < info.count; ++i) {
    const Field& f = info.fields[i];
    switch (f.kind) {
      case Kind::Str: *static_cast<std::wstring**>(f.at(dst)) = *static_cast<std::wstring**>(f.at(s)); break;
      case Kind::Int: *static_cast<int*>(f.at(dst)) = *static_cast<int*>(f.at(s)); break;
      case Kind::Short: *static_cast<short*>(f.at(dst)) = *static_cast<short*>(f.at(s)); break;
      case Kind::Bool: *static_cast<bool*>(f.at(dst)) = *static_cast<bool*>(f.at(s)); break;
      case Kind::Deal:
        *static_cast<WS1__sofSecurityEngineDeal**>(f.at(dst)) = *static_cast<WS1__sofSecurityEngineDeal**>(f.at(s));
        break;
    }
  }
}

void default_object(struct soap* soap, const ClassInfo& info, void* object) {
  *info.context_at(object) = soap;
  clear_pointers(info, object);
  for (int i = 0; i < info.count; ++i) {
    const Field& f = info.fields[i];
    if (f.kind == Kind::Int) *static_cast<int*>(f.at(object)) = 0;
    if (f.kind == Kind::Short) *static_cast<short*>(f.at(object)) = 0;
    if (f.kind == Kind::Bool) *static_cast<bool*>(f.at(object)) = false;
  }
}

int out_object(struct soap* soap, const ClassInfo& info, const char* tag, int id, const void* object,
               const char* type) {
  void* o = const_cast<void*>(object);
  if (soap_element_begin_out(soap, tag, id, type)) return SOAP_OK;
  // A string reached from two members is written once with an id and
  // referred to from its other places.
  int group[16] = {0};
  int groups = 0;
  for (int i = 0; i < info.count && i < 16; ++i) {
    if (info.fields[i].kind != Kind::Str) continue;
    void* p = *static_cast<void**>(info.fields[i].at(o));
    if (!p || group[i]) continue;
    for (int j = i + 1; j < info.count && j < 16; ++j) {
      if (info.fields[j].kind == Kind::Str && *static_cast<void**>(info.fields[j].at(o)) == p) {
        if (!group[i]) group[i] = ++groups;
        group[j] = -group[i];
      }
    }
  }
  for (int i = 0; i < info.count; ++i) {
    const Field& f = info.fields[i];
    void* at = f.at(o);
    switch (f.kind) {
      case Kind::Str: {
        const std::wstring* s = *static_cast<std::wstring**>(at);
        if (!s) break;
        int g = i < 16 ? group[i] : 0;
        if (g < 0)
          put_href(soap, f.name, -g);
        else
          put_wstring(soap, f.name, g, *s, nullptr);
        break;
      }
      case Kind::Int: put_integer(soap, f.name, 0, *static_cast<int*>(at), nullptr); break;
      case Kind::Short: put_integer(soap, f.name, 0, *static_cast<short*>(at), nullptr); break;
      case Kind::Bool: put_element_text(soap, f.name, 0, nullptr, *static_cast<bool*>(at) ? "true" : "false"); break;
      case Kind::Deal: {
        const WS1__sofSecurityEngineDeal* d = *static_cast<WS1__sofSecurityEngineDeal**>(at);
        if (d) d->soap_out(soap, f.name, 0, "");
        break;
      }
    }
  }
  soap_element_end_out(soap, tag);
  return SOAP_OK;
}

void* in_object(struct soap* soap, const ClassInfo& info, const char* tag, void* object, const char* type) {
  (void)type;
  if (soap_element_begin_in(soap, tag, 0, nullptr)) return nullptr;
  object = soap_id_enter(soap, soap->id, object, info.type, info.size, soap->type, soap->arrayType, soap_instantiate,
                         soap_fbase);
  if (!object) return nullptr;
  if (soap->alloced) default_object(soap, info, object);
  if (soap->body && *soap->href != '#') {
    unsigned read = 0;
    for (;;) {
      soap->error = SOAP_TAG_MISMATCH;
      for (int i = 0; i < info.count; ++i) {
        if (read & (1u << i)) continue;
        if (read_field(soap, info.fields[i], object)) {
          read |= 1u << i;
          soap->error = SOAP_OK;
          break;
        }
        if (soap->error != SOAP_TAG_MISMATCH) break;
      }
      if (soap->error == SOAP_OK) continue;
      if (soap->error == SOAP_TAG_MISMATCH) soap->error = soap_ignore_element(soap);
      if (soap->error == SOAP_NO_TAG) break;
      if (soap->error) return nullptr;
    }
    if (soap_element_end_in(soap, tag)) return nullptr;
  } else if (*soap->href == '#') {
    object = soap_id_forward(soap, soap->href, object, 0, info.type, info.type, info.size, 0, soap_finsert,
                             soap_fbase);
    if (soap->body && soap_element_end_in(soap, tag)) return nullptr;
  }
  return object;
}

void* get_object(struct soap* soap, const ClassInfo& info, void* object, const char* tag, const char* type) {
  object = in_object(soap, info, tag, object, type);
  // What follows the element is read for its references; a failure there
  // stays in the context for the caller to judge.
  if (object) soap_getindependent(soap);
  return object;
}

int put_object(struct soap* soap, const ClassInfo& info, const void* object, const char* tag, const char* type) {
  if (out_object(soap, info, tag, 0, object, type)) return soap->error;
  return soap_putindependent(soap);
}

void* instantiate_object(struct soap* soap, const ClassInfo& info, std::size_t* size) {
  struct soap_clist* cp = soap_link(soap, info.type, -1, soap_fdelete);
  if (!cp) {
    if (soap) soap->error = SOAP_EOM;
    return nullptr;
  }
  void* p = info.create();
  if (!p) {
    soap->error = SOAP_EOM;
    return nullptr;
  }
  cp->ptr = p;
  if (size) *size = info.size;
  *info.context_at(p) = soap;
  return p;
}

int result_code(int e) {
  if (e <= SOAP_FAULT || e >= 100) return e;  // SOAP_EOF, 0..12, HTTP statuses
  switch (e) {
    case SOAP_NO_METHOD: return kSoapNoMethod;
    case SOAP_GET_METHOD: return kSoapGetMethod;
    case SOAP_EOM:
    case SOAP_MOE: return kSoapEom;
    case SOAP_NULL: return kSoapNull;
    case SOAP_DUPLICATE_ID: return kSoapDuplicateId;
    case SOAP_MISSING_ID: return kSoapMissingId;
    case SOAP_HREF: return kSoapHref;
    case SOAP_UDP_ERROR: return kSoapUdpError;
    case SOAP_TCP_ERROR: return kSoapTcpError;
    case SOAP_HTTP_ERROR: return kSoapHttpError;
    case SOAP_SSL_ERROR: return kSoapSslError;
    case SOAP_ZLIB_ERROR: return kSoapZlibError;
    case SOAP_DIME_ERROR: return kSoapDimeError;
    case SOAP_DIME_HREF: return kSoapDimeHref;
    case SOAP_DIME_MISMATCH: return kSoapDimeMismatch;
    case SOAP_DIME_END: return kSoapDimeEnd;
    case SOAP_MIME_ERROR: return kSoapMimeError;
    case SOAP_MIME_HREF: return kSoapMimeHref;
    case SOAP_MIME_END: return kSoapMimeEnd;
    case SOAP_VERSIONMISMATCH: return kSoapVersionMismatch;
    case SOAP_PLUGIN_ERROR: return kSoapPluginError;
    case SOAP_DATAENCODINGUNKNOWN: return kSoapDataEncodingUnknown;
    case SOAP_REQUIRED: return kSoapRequired;
    case SOAP_PROHIBITED: return kSoapProhibited;
    case SOAP_OCCURS: return kSoapOccurs;
    case SOAP_LENGTH: return kSoapLength;
    case SOAP_FD_EXCEEDED: return kSoapFdExceeded;
    // Malformed XML that the newer runtime names more finely.
    case SOAP_UTF_ERROR:
    case SOAP_LEVEL:
    case SOAP_END_TAG: return kSoapSyntaxError;
    case SOAP_EMPTY:
    case SOAP_PATTERN:
    case SOAP_FIXED: return kSoapType;
  }
  return kSoapFatalError;
}

}  // namespace sof

using namespace sof;

// ---- bytes -------------------------------------------------------------------

xsd__base64Binary::xsd__base64Binary()
    : __ptr(nullptr), __size(0), id(nullptr), type(nullptr), options(nullptr), soap(nullptr) {}
xsd__base64Binary::~xsd__base64Binary() {}
int xsd__base64Binary::soap_type() const { return kTypeBase64Binary; }
void xsd__base64Binary::soap_default(struct soap* s) {
  soap = s;
  __ptr = nullptr;
  __size = 0;
  id = type = options = nullptr;
}
void xsd__base64Binary::soap_serialize(struct soap*) const {}
int xsd__base64Binary::soap_put(struct soap* s, const char* tag, const char* t) const {
  if (soap_out(s, tag, 0, t)) return s->error;
  return soap_putindependent(s);
}
int xsd__base64Binary::soap_out(struct soap* s, const char* tag, int i, const char* t) const {
  return soap_out_xsd__base64Binary(s, tag, i, this, t);
}
void* xsd__base64Binary::soap_get(struct soap* s, const char* tag, const char* t) {
  return soap_get_xsd__base64Binary(s, this, tag, t);
}
void* xsd__base64Binary::soap_in(struct soap* s, const char* tag, const char* t) {
  return soap_in_xsd__base64Binary(s, tag, this, t);
}

int soap_out_xsd__base64Binary(struct soap* soap, const char* tag, int id, const xsd__base64Binary* a,
                               const char* type) {
  if (soap_element_begin_out(soap, tag, id, type) || soap_putbase64(soap, a->__ptr, a->__size)) return soap->error;
  return soap_element_end_out(soap, tag);
}

xsd__base64Binary* soap_in_xsd__base64Binary(struct soap* soap, const char* tag, xsd__base64Binary* a,
                                             const char* type) {
  (void)type;
  if (soap_element_begin_in(soap, tag, 1, nullptr)) return nullptr;
  if (!type_is(soap, kBase64Types)) {
    soap->error = SOAP_TYPE;
    return nullptr;
  }
  a = static_cast<xsd__base64Binary*>(soap_id_enter(soap, soap->id, a, kTypeBase64Binary, sizeof(xsd__base64Binary),
                                                    soap->type, soap->arrayType, soap_instantiate, soap_fbase));
  if (!a) return nullptr;
  a->soap_default(soap);
  if (soap->body && *soap->href != '#') {
    a->__ptr = soap_getbase64(soap, &a->__size, 0);
    if ((!a->__ptr && soap->error) || soap_element_end_in(soap, tag)) return nullptr;
  } else if (*soap->href == '#') {
    a = static_cast<xsd__base64Binary*>(soap_id_forward(soap, soap->href, a, 0, kTypeBase64Binary, kTypeBase64Binary,
                                                        sizeof(xsd__base64Binary), 0, soap_finsert, soap_fbase));
    if (soap->body && soap_element_end_in(soap, tag)) return nullptr;
  }
  return a;
}

xsd__base64Binary* soap_get_xsd__base64Binary(struct soap* soap, xsd__base64Binary* a, const char* tag,
                                              const char* type) {
  a = soap_in_xsd__base64Binary(soap, tag, a, type);
  if (a) soap_getindependent(soap);
  return a;
}

xsd__base64Binary* soap_instantiate_xsd__base64Binary(struct soap* soap, size_t* size) {
  struct soap_clist* cp = soap_link(soap, kTypeBase64Binary, -1, soap_fdelete);
  if (!cp) {
    if (soap) soap->error = SOAP_EOM;
    return nullptr;
  }
  auto* p = new (std::nothrow) xsd__base64Binary();
  if (!p) {
    soap->error = SOAP_EOM;
    return nullptr;
  }
  cp->ptr = p;
  p->soap = soap;
  if (size) *size = sizeof(xsd__base64Binary);
  return p;
}

void soap_copy_xsd__base64Binary(xsd__base64Binary* dst, const xsd__base64Binary* src) {
  dst->__ptr = src->__ptr;
  dst->__size = src->__size;
  dst->id = src->id;
  dst->type = src->type;
  dst->options = src->options;
  dst->soap = src->soap;
}

// ---- type dispatch -------------------------------------------------------------

namespace {

template <class T>
T* read_number_into(struct soap* soap, const char* tag, const char* const* types, long long lo, long long hi) {
  long long v = 0;
  if (!read_integer(soap, tag, types, lo, hi, &v)) return nullptr;
  T* p = static_cast<T*>(soap_malloc(soap, sizeof(T)));
  if (p) *p = static_cast<T>(v);
  return p;
}

// Reads the element in front of the reader as a value of type `t`,
// whatever its name.
void* read_by_type(struct soap* soap, int t) {
  switch (t) {
    case kTypeInt: return read_number_into<int>(soap, nullptr, kIntTypes, INT_MIN, INT_MAX);
    case kTypeByte: return read_number_into<signed char>(soap, nullptr, kByteTypes, SCHAR_MIN, SCHAR_MAX);
    case kTypeShort: return read_number_into<short>(soap, nullptr, kShortTypes, SHRT_MIN, SHRT_MAX);
    case kTypeUnsignedInt: return read_number_into<unsigned int>(soap, nullptr, kUnsignedIntTypes, 0, UINT_MAX);
    case kTypeUnsignedByte:
      return read_number_into<unsigned char>(soap, nullptr, kUnsignedByteTypes, 0, UCHAR_MAX);
    case kTypeBool: {
      bool v = false;
      if (!read_bool(soap, nullptr, &v)) return nullptr;
      bool* p = static_cast<bool*>(soap_malloc(soap, sizeof(bool)));
      if (p) *p = v;
      return p;
    }
    case kTypeString: {
      char** s = soap_instring(soap, nullptr, nullptr, "xsd:string", kTypeString, 1, 0, -1, nullptr);
      return s ? *s : nullptr;
    }
    case kTypeQName: {
      char** s = soap_instring(soap, nullptr, nullptr, "QName", kTypeQName, 2, 0, -1, nullptr);
      return s ? *s : nullptr;
    }
    case kTypeWString: return read_wstring(soap, nullptr, nullptr, "xsd:string");
    case kTypeBase64Binary: return soap_in_xsd__base64Binary(soap, nullptr, nullptr, "xsd:base64Binary");
    case kTypePtrWString: {
      auto** cell = static_cast<std::wstring**>(soap_malloc(soap, sizeof(std::wstring*)));
      if (!cell || !read_wstring_pointer(soap, nullptr, cell)) return nullptr;
      return cell;
    }
    case kTypePtrSecurityEngineDeal: {
      void** cell = static_cast<void**>(soap_malloc(soap, sizeof(void*)));
      if (!cell || !read_class_pointer(soap, nullptr, *class_info(kTypeSecurityEngineDeal), cell)) return nullptr;
      return cell;
    }
    case kTypePtrBase64Binary: {
      void** cell = static_cast<void**>(soap_malloc(soap, sizeof(void*)));
      if (!cell) return nullptr;
      bool done;
      if (!begin_pointer(soap, nullptr, cell, kTypeBase64Binary, sizeof(xsd__base64Binary), &done)) return nullptr;
      if (!done && !(*cell = soap_in_xsd__base64Binary(soap, nullptr, nullptr, nullptr))) return nullptr;
      return cell;
    }
  }
  if (const ClassInfo* info = class_info(t)) return in_object(soap, *info, nullptr, nullptr, info->element);
  soap->error = SOAP_TAG_MISMATCH;
  return nullptr;
}

}  // namespace

extern "C" void* soap_getelement(struct soap* soap, const char* tag, int* type) {
  (void)tag;
  if (soap_peek_element(soap)) return nullptr;
  int t = 0;
  if (*soap->id) t = soap_lookup_type(soap, soap->id);
  if (!t && *soap->href) t = soap_lookup_type(soap, soap->href);
  if (t) {
    *type = t;
    return read_by_type(soap, t);
  }
  const char* name = *soap->type ? soap->type : soap->tag;
  static const struct {
    const char* name;
    int type;
  } primitives[] = {{"xsd:byte", kTypeByte},          {"xsd:short", kTypeShort},
                    {"xsd:int", kTypeInt},            {"xsd:unsignedByte", kTypeUnsignedByte},
                    {"xsd:unsignedInt", kTypeUnsignedInt}, {"xsd:boolean", kTypeBool},
                    {"xsd:string", kTypeWString}};
  for (const auto& p : primitives) {
    if (!soap_match_tag(soap, name, p.name)) {
      *type = p.type;
      return read_by_type(soap, p.type);
    }
  }
  for (int id = kTypeBeforeMessages + 1; id < kTypeWString; ++id) {
    const ClassInfo* info = class_info(id);
    if (info && !soap_match_tag(soap, name, info->element)) {
      *type = id;
      return read_by_type(soap, id);
    }
  }
  if (!soap_match_tag(soap, name, "xsd:base64Binary")) {
    *type = kTypeBase64Binary;
    return read_by_type(soap, kTypeBase64Binary);
  }
  if (!soap_match_tag(soap, soap->tag, "QName")) {
    *type = kTypeQName;
    return read_by_type(soap, kTypeQName);
  }
  soap->error = SOAP_TAG_MISMATCH;
  return nullptr;
}

extern "C" int soap_putelement(struct soap* soap, const void* ptr, const char* tag, int id, int type) {
  switch (type) {
    case kTypeInt: return put_integer(soap, tag, id, *static_cast<const int*>(ptr), "xsd:int");
    case kTypeByte: return put_integer(soap, tag, id, *static_cast<const signed char*>(ptr), "xsd:byte");
    case kTypeShort: return put_integer(soap, tag, id, *static_cast<const short*>(ptr), "xsd:short");
    case kTypeUnsignedInt: return put_integer(soap, tag, id, *static_cast<const unsigned int*>(ptr), "xsd:unsignedInt");
    case kTypeUnsignedByte:
      return put_integer(soap, tag, id, *static_cast<const unsigned char*>(ptr), "xsd:unsignedByte");
    case kTypeBool:
      return put_element_text(soap, tag, id, "xsd:boolean", *static_cast<const bool*>(ptr) ? "true" : "false");
    case kTypeString: {
      char* s = static_cast<char*>(const_cast<void*>(ptr));
      return soap_outstring(soap, tag, id, &s, "xsd:string", kTypeString);
    }
    case kTypeQName: {
      char* s = static_cast<char*>(const_cast<void*>(ptr));
      return soap_outstring(soap, "QName", id, &s, nullptr, kTypeQName);
    }
    case kTypeWString: return put_wstring(soap, tag, id, *static_cast<const std::wstring*>(ptr), "xsd:string");
    case kTypeBase64Binary:
      return soap_out_xsd__base64Binary(soap, tag, id, static_cast<const xsd__base64Binary*>(ptr), "xsd:base64Binary");
    case kTypePtrWString: {
      const std::wstring* s = *static_cast<std::wstring* const*>(ptr);
      return s ? put_wstring(soap, tag, id, *s, "xsd:string") : SOAP_OK;
    }
    case kTypePtrSecurityEngineDeal: {
      const void* d = *static_cast<void* const*>(ptr);
      return d ? out_object(soap, *class_info(kTypeSecurityEngineDeal), tag, id, d, "WS1:sofSecurityEngineDeal")
               : SOAP_OK;
    }
    case kTypePtrBase64Binary: {
      const auto* b = *static_cast<xsd__base64Binary* const*>(ptr);
      return b && b->__ptr ? soap_out_xsd__base64Binary(soap, tag, id, b, "xsd:base64Binary") : SOAP_OK;
    }
  }
  if (const ClassInfo* info = class_info(type)) return out_object(soap, *info, tag, id, ptr, info->element);
  return SOAP_OK;
}

// Requests are written as a tree (literal style), so nothing is marked.
extern "C" void soap_markelement(struct soap*, const void*, int) {}
extern "C" void* soap_dupelement(struct soap*, const void*, int) { return nullptr; }
extern "C" void soap_delelement(const void*, int) {}

namespace {
#define SOF_WRAPPER_IS(op, ret, members) \
  case kTypeWrap##op:                    \
    return new (std::nothrow) __WS1__SOF_USCORE##op{nullptr};
#define SOF_WRAPPER_FREE(op, ret, members)                        \
  case kTypeWrap##op:                                             \
    delete static_cast<__WS1__SOF_USCORE##op*>(p);                \
    return true;
#define SOF_WRAPPER_NONE(kind, name)
void* new_wrapper(int t) {
  switch (t) { SOF_OPERATIONS(SOF_WRAPPER_IS, SOF_WRAPPER_NONE) }
  return nullptr;
}
bool delete_wrapper(int t, void* p) {
  switch (t) { SOF_OPERATIONS(SOF_WRAPPER_FREE, SOF_WRAPPER_NONE) }
  return false;
}
}  // namespace

void* soap_instantiate(struct soap* soap, int t, const char* type, const char* array_type, size_t* n) {
  (void)type;
  (void)array_type;
  if (const ClassInfo* info = class_info(t)) return instantiate_object(soap, *info, n);
  if (t == kTypeWString) return instantiate_wstring(soap, n);
  if (t == kTypeBase64Binary) return soap_instantiate_xsd__base64Binary(soap, n);
  if (t > kTypePtrBase64Binary && t < kTypeHeader && (t - kTypePtrBase64Binary) % 4 == 0) {
    struct soap_clist* cp = soap_link(soap, t, -1, soap_fdelete);
    void* p = cp ? new_wrapper(t) : nullptr;
    if (!p) {
      soap->error = SOAP_EOM;
      return nullptr;
    }
    cp->ptr = p;
    return p;
  }
  return nullptr;
}

int soap_fdelete(struct soap*, struct soap_clist* p) {
  if (!p->ptr) return SOAP_OK;
  bool array = p->size >= 0;
  if (const ClassInfo* info = class_info(p->type)) {
    info->destroy(p->ptr, array);
  } else if (p->type == kTypeWString) {
    if (array)
      delete[] static_cast<std::wstring*>(p->ptr);
    else
      delete static_cast<std::wstring*>(p->ptr);
  } else if (p->type == kTypeBase64Binary) {
    if (array)
      delete[] static_cast<xsd__base64Binary*>(p->ptr);
    else
      delete static_cast<xsd__base64Binary*>(p->ptr);
  } else {
    delete_wrapper(p->type, p->ptr);
  }
  return SOAP_OK;
}

int soap_fbase(int, int) { return 0; }

void soap_finsert(struct soap*, int, int tt, void* p, size_t, const void* q, void**) {
  if (const ClassInfo* info = class_info(tt)) {
    info->copy(p, q);
    return;
  }
  switch (tt) {
    case kTypeWString: *static_cast<std::wstring*>(p) = *static_cast<const std::wstring*>(q); break;
    case kTypeBase64Binary:
      soap_copy_xsd__base64Binary(static_cast<xsd__base64Binary*>(p), static_cast<const xsd__base64Binary*>(q));
      break;
    case kTypeCode: *static_cast<SOAP_ENV__Code*>(p) = *static_cast<const SOAP_ENV__Code*>(q); break;
    case kTypeReason: *static_cast<SOAP_ENV__Reason*>(p) = *static_cast<const SOAP_ENV__Reason*>(q); break;
    case kTypeDetail: *static_cast<SOAP_ENV__Detail*>(p) = *static_cast<const SOAP_ENV__Detail*>(q); break;
    case kTypeFault: *static_cast<SOAP_ENV__Fault*>(p) = *static_cast<const SOAP_ENV__Fault*>(q); break;
  }
}

int soap_getindependent(struct soap* soap) {
  int t;
  for (;;) {
    if (soap_getelement(soap, nullptr, &t)) continue;
    if (soap->error || soap_ignore_element(soap)) break;
  }
  if (soap->error == SOAP_NO_TAG || soap->error == SOAP_EOF) soap->error = SOAP_OK;
  return soap->error;
}

// Multi-reference values are only written in encoded style; requests here
// are literal, so this writes nothing in practice.
int soap_putindependent(struct soap* soap) {
  if (soap->version == 1 && soap->encodingStyle && !(soap->mode & (SOAP_XML_TREE | SOAP_XML_GRAPH))) {
    for (int i = 0; i < SOAP_PTRHASH; ++i)
      for (struct soap_plist* pp = soap->pht[i]; pp; pp = pp->next)
        if (pp->mark1 == 2 || pp->mark2 == 2)
          if (soap_putelement(soap, pp->ptr, "id", pp->id, pp->type)) return soap->error;
  }
  return SOAP_OK;
}

int soap_ignore_element(struct soap* soap) {
  if (soap_peek_element(soap)) return soap->error;
  if (soap->mustUnderstand && !soap->other) return soap->error = SOAP_MUSTUNDERSTAND;
  if (!soap_match_tag(soap, soap->tag, "SOAP-ENV:")) return soap->error = SOAP_TAG_MISMATCH;
  int t;
  if (*soap->id && soap_getelement(soap, nullptr, &t)) return soap->error = SOAP_OK;
  if (*soap->id) {
    // Not a value the binding can read: skip it like any other element.
    if (soap->error != SOAP_TAG_MISMATCH) return soap->error;
    soap->error = SOAP_OK;
  }
  if (soap->fignore) {
    soap->peeked = 0;
    if ((soap->error = soap->fignore(soap, soap->tag))) return soap->error;
    soap->peeked = 1;
  }
  soap->other = 0;  // addressed elsewhere: dropped all the same
  if (soap_element_begin_in(soap, nullptr, 1, nullptr)) return soap->error;
  if (soap->body) {
    for (;;) {
      int r = soap_ignore_element(soap);
      if (r == SOAP_NO_TAG) break;
      if (r) return r;
    }
    soap->error = SOAP_OK;
    if (soap_element_end_in(soap, nullptr)) return soap->error;
  }
  return soap->error = SOAP_OK;
}

// ---- envelope ----------------------------------------------------------------

void soap_header(struct soap* soap) {
  if (!soap->header) soap->header = new_in_context<SOAP_ENV__Header>(soap);
}

void soap_fault(struct soap* soap) {
  if (!soap->fault && !(soap->fault = new_in_context<SOAP_ENV__Fault>(soap))) return;
  if (soap->version == 2) {
    if (!soap->fault->SOAP_ENV__Code) soap->fault->SOAP_ENV__Code = new_in_context<SOAP_ENV__Code>(soap);
    if (!soap->fault->SOAP_ENV__Reason) soap->fault->SOAP_ENV__Reason = new_in_context<SOAP_ENV__Reason>(soap);
  }
}

const char** soap_faultcode(struct soap* soap) {
  soap_fault(soap);
  if (!soap->fault) return nullptr;
  if (soap->version == 2 && soap->fault->SOAP_ENV__Code)
    return const_cast<const char**>(&soap->fault->SOAP_ENV__Code->SOAP_ENV__Value);
  return const_cast<const char**>(&soap->fault->faultcode);
}

const char** soap_faultsubcode(struct soap* soap) {
  soap_fault(soap);
  if (!soap->fault) return nullptr;
  if (soap->version == 2 && soap->fault->SOAP_ENV__Code) {
    SOAP_ENV__Code* code = soap->fault->SOAP_ENV__Code;
    if (!code->SOAP_ENV__Subcode && !(code->SOAP_ENV__Subcode = new_in_context<SOAP_ENV__Code>(soap))) return nullptr;
    return const_cast<const char**>(&code->SOAP_ENV__Subcode->SOAP_ENV__Value);
  }
  return const_cast<const char**>(&soap->fault->faultcode);
}

const char** soap_faultstring(struct soap* soap) {
  soap_fault(soap);
  if (!soap->fault) return nullptr;
  if (soap->version == 2 && soap->fault->SOAP_ENV__Reason)
    return const_cast<const char**>(&soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text);
  return const_cast<const char**>(&soap->fault->faultstring);
}

const char** soap_faultdetail(struct soap* soap) {
  soap_fault(soap);
  if (!soap->fault) return nullptr;
  SOAP_ENV__Detail** d = soap->version == 2 ? &soap->fault->SOAP_ENV__Detail : &soap->fault->detail;
  if (!*d && !(*d = new_in_context<SOAP_ENV__Detail>(soap))) return nullptr;
  return const_cast<const char**>(&(*d)->__any);
}

const char* soap_fault_subcode(struct soap* soap) {
  if (!soap->fault) return nullptr;
  if (soap->version == 2)
    return soap->fault->SOAP_ENV__Code && soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode
               ? soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value
               : nullptr;
  return soap->fault->faultcode;
}

const char* soap_fault_string(struct soap* soap) {
  const char** s = soap_faultstring(soap);
  return s ? *s : nullptr;
}

const char* soap_fault_detail(struct soap* soap) {
  const char** s = soap_faultdetail(soap);
  return s ? *s : nullptr;
}

void soap_serializeheader(struct soap*) {}
void soap_serializefault(struct soap*) {}

int soap_putheader(struct soap* soap) {
  if (soap->header) {
    soap->part = SOAP_IN_HEADER;
    if (soap_element_begin_out(soap, "SOAP-ENV:Header", 0, nullptr) || soap_element_end_out(soap, "SOAP-ENV:Header"))
      return soap->error;
    soap->part = SOAP_END_HEADER;
  }
  return SOAP_OK;
}

// The client never sends a Fault; the runtime needs the writer all the same.
int soap_putfault(struct soap* soap) {
  SOAP_ENV__Fault* f = soap->fault;
  if (!f) return SOAP_OK;
  if (soap_element_begin_out(soap, "SOAP-ENV:Fault", 0, nullptr) ||
      (f->faultcode && soap_outstring(soap, "faultcode", 0, &f->faultcode, nullptr, kTypeQName)) ||
      (f->faultstring && soap_outstring(soap, "faultstring", 0, &f->faultstring, nullptr, kTypeString)) ||
      soap_element_end_out(soap, "SOAP-ENV:Fault"))
    return soap->error;
  return SOAP_OK;
}

namespace {

SOAP_ENV__Header* in_header(struct soap* soap, const char* tag) {
  if (soap_element_begin_in(soap, tag, 0, nullptr)) return nullptr;
  auto* h = new_in_context<SOAP_ENV__Header>(soap);
  if (!h) return nullptr;
  if (soap->body) {
    for (;;) {
      int r = soap_ignore_element(soap);
      if (r == SOAP_NO_TAG) break;
      if (r) return nullptr;
    }
    soap->error = SOAP_OK;
    if (soap_element_end_in(soap, tag)) return nullptr;
  }
  return h;
}

// Children of a record go to the first member still empty whose element
// name matches; a child no member takes is skipped, unless it belongs to the
// envelope namespace, which makes the record unreadable.
template <class Record, class TryMember>
Record* in_record(struct soap* soap, const char* tag, TryMember try_member) {
  if (soap_element_begin_in(soap, tag, 0, nullptr)) return nullptr;
  auto* r = new_in_context<Record>(soap);
  if (!r) return nullptr;
  if (soap->body) {
    for (;;) {
      soap->error = SOAP_TAG_MISMATCH;
      if (try_member(r)) continue;
      if (soap->error == SOAP_TAG_MISMATCH) soap->error = soap_ignore_element(soap);
      if (soap->error == SOAP_NO_TAG) break;
      if (soap->error) return nullptr;
    }
    soap->error = SOAP_OK;
    if (soap_element_end_in(soap, tag)) return nullptr;
  }
  return r;
}

// A text member read once: false when this child is not it.
bool text_member(struct soap* soap, const char* name, char** member, int type, int flag) {
  if (*member || soap->error != SOAP_TAG_MISMATCH) return false;
  soap->error = SOAP_OK;
  if (soap_instring(soap, name, member, nullptr, type, flag, 0, -1, nullptr) && *member) return true;
  if (!soap->error) soap->error = SOAP_TAG_MISMATCH;
  return false;
}

template <class Record, class Reader>
bool record_member(struct soap* soap, const char* name, Record** member, Reader reader) {
  if (*member || soap->error != SOAP_TAG_MISMATCH) return false;
  soap->error = SOAP_OK;
  if ((*member = reader(soap, name))) return true;
  if (!soap->error) soap->error = SOAP_TAG_MISMATCH;
  return false;
}

SOAP_ENV__Code* in_code(struct soap* soap, const char* tag) {
  return in_record<SOAP_ENV__Code>(soap, tag, [soap](SOAP_ENV__Code* c) {
    return text_member(soap, "SOAP-ENV:Value", &c->SOAP_ENV__Value, kTypeQName, 2) ||
           record_member(soap, "SOAP-ENV:Subcode", &c->SOAP_ENV__Subcode, in_code);
  });
}

SOAP_ENV__Reason* in_reason(struct soap* soap, const char* tag) {
  return in_record<SOAP_ENV__Reason>(
      soap, tag, [soap](SOAP_ENV__Reason* r) { return text_member(soap, "SOAP-ENV:Text", &r->SOAP_ENV__Text, kTypeString, 1); });
}

SOAP_ENV__Detail* in_detail(struct soap* soap, const char* tag) {
  if (soap_element_begin_in(soap, tag, 0, nullptr)) return nullptr;
  auto* d = new_in_context<SOAP_ENV__Detail>(soap);
  if (!d) return nullptr;
  if (soap->body) {
    for (;;) {
      soap->error = SOAP_TAG_MISMATCH;
      if (!d->fault) {
        soap->error = SOAP_OK;
        if ((d->fault = soap_getelement(soap, "fault", &d->__type))) continue;
        if (soap->error == SOAP_OK) soap->error = SOAP_TAG_MISMATCH;
      }
      if (!d->__any && (soap->error == SOAP_TAG_MISMATCH || soap->error == SOAP_NO_TAG)) {
        soap->error = SOAP_OK;
        if (soap_inliteral(soap, "-any", &d->__any) && d->__any) continue;
        if (soap->error == SOAP_OK) soap->error = SOAP_TAG_MISMATCH;
      }
      if (soap->error == SOAP_TAG_MISMATCH) soap->error = soap_ignore_element(soap);
      if (soap->error == SOAP_NO_TAG) break;
      if (soap->error) return nullptr;
    }
    soap->error = SOAP_OK;
    if (soap_element_end_in(soap, tag)) return nullptr;
  }
  return d;
}

SOAP_ENV__Fault* in_fault(struct soap* soap, const char* tag) {
  return in_record<SOAP_ENV__Fault>(soap, tag, [soap](SOAP_ENV__Fault* f) {
    return text_member(soap, "faultcode", &f->faultcode, kTypeQName, 2) ||
           text_member(soap, "faultstring", &f->faultstring, kTypeString, 1) ||
           text_member(soap, "faultactor", &f->faultactor, kTypeString, 1) ||
           record_member(soap, "detail", &f->detail, in_detail) ||
           record_member(soap, "SOAP-ENV:Code", &f->SOAP_ENV__Code, in_code) ||
           record_member(soap, "SOAP-ENV:Reason", &f->SOAP_ENV__Reason, in_reason) ||
           text_member(soap, "SOAP-ENV:Node", &f->SOAP_ENV__Node, kTypeString, 1) ||
           text_member(soap, "SOAP-ENV:Role", &f->SOAP_ENV__Role, kTypeString, 1) ||
           record_member(soap, "SOAP-ENV:Detail", &f->SOAP_ENV__Detail, in_detail);
  });
}

}  // namespace

int soap_getheader(struct soap* soap) {
  soap->part = SOAP_IN_HEADER;
  soap->header = in_header(soap, "SOAP-ENV:Header");
  soap->part = SOAP_END_HEADER;
  return soap->header == nullptr;
}

int soap_getfault(struct soap* soap) {
  SOAP_ENV__Fault* f = in_fault(soap, "SOAP-ENV:Fault");
  if (!f) return 1;
  soap->fault = f;
  soap_getindependent(soap);
  return 0;
}
