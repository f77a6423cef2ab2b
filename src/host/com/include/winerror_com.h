// HRESULT codes of COM and OLE Automation, values as Windows has them.
#pragma once

#include "host/base.h"

#define MAKE_HRESULT(sev, fac, code) \
  static_cast<HRESULT>((static_cast<ULONG>(sev) << 31) | (static_cast<ULONG>(fac) << 16) | static_cast<ULONG>(code))
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define SCODE_CODE(sc) ((sc) & 0xFFFF)
#define FACILITY_ITF 4
#define FACILITY_WIN32 7

#ifndef E_ACCESSDENIED
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005)
#endif
#ifndef E_HANDLE
#define E_HANDLE static_cast<HRESULT>(0x80070006)
#endif
#ifndef E_ABORT
#define E_ABORT static_cast<HRESULT>(0x80004004)
#endif

#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111)
#define REGDB_E_READREGDB static_cast<HRESULT>(0x80040150)
#define REGDB_E_WRITEREGDB static_cast<HRESULT>(0x80040151)
#define REGDB_E_KEYMISSING static_cast<HRESULT>(0x80040152)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154)
#define REGDB_E_IIDNOTREG static_cast<HRESULT>(0x80040155)
#define SELFREG_E_TYPELIB static_cast<HRESULT>(0x80040200)
#define SELFREG_E_CLASS static_cast<HRESULT>(0x80040201)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0)
#define CO_E_ALREADYINITIALIZED static_cast<HRESULT>(0x800401F1)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3)
#define CO_E_DLLNOTFOUND static_cast<HRESULT>(0x800401F8)
#define CO_E_ERRORINDLL static_cast<HRESULT>(0x800401F9)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106)

#define DISP_E_UNKNOWNINTERFACE static_cast<HRESULT>(0x80020001)
#define DISP_E_MEMBERNOTFOUND static_cast<HRESULT>(0x80020003)
#define DISP_E_PARAMNOTFOUND static_cast<HRESULT>(0x80020004)
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005)
#define DISP_E_UNKNOWNNAME static_cast<HRESULT>(0x80020006)
#define DISP_E_NONAMEDARGS static_cast<HRESULT>(0x80020007)
#define DISP_E_BADVARTYPE static_cast<HRESULT>(0x80020008)
#define DISP_E_EXCEPTION static_cast<HRESULT>(0x80020009)
#define DISP_E_OVERFLOW static_cast<HRESULT>(0x8002000A)
#define DISP_E_BADINDEX static_cast<HRESULT>(0x8002000B)
#define DISP_E_BADPARAMCOUNT static_cast<HRESULT>(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL static_cast<HRESULT>(0x8002000F)
#define TYPE_E_ELEMENTNOTFOUND static_cast<HRESULT>(0x8002802B)
