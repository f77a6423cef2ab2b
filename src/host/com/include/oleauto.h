// BSTR and VARIANT functions of OLE Automation.
#pragma once

#include "oaidl.h"
#include "winerror_com.h"

BSTR SysAllocString(const OLECHAR* text);
// `len` characters of `text` (uninitialised zeros when text is null) and a terminator.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// `len` bytes; the string holds len / sizeof(OLECHAR) characters.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT len);
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

void VariantInit(VARIANTARG* v);
HRESULT VariantClear(VARIANTARG* v);
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Conversions among VT_EMPTY, VT_NULL, the integer types, VT_R4/VT_R8,
// VT_BOOL, VT_BSTR, VT_UNKNOWN and VT_DISPATCH (an object converts through its
// value property); a by-reference source is read through its pointer.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt);
