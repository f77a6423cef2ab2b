// The COM area as one include.
#pragma once

#include "afxdisp.h"
#include "objbase.h"
#include "oleauto.h"

#include <string>

namespace host {
// The braced upper-case text of a GUID.
std::wstring guid_text(REFGUID guid);

// For in-process server libraries. The Windows path of the library that
// holds `address` (a function of the library), as GetModuleFileNameW would
// report it; empty when the address lies in no loaded file.
std::wstring server_library_path(const void* address);
// What DllRegisterServer writes: HKCR\CLSID\{clsid} with its description,
// InprocServer32 (= path, ThreadingModel) and ProgID, and HKCR\<progid>\CLSID.
HRESULT register_server(REFCLSID clsid, const std::wstring& progid, const std::wstring& description,
                        const std::wstring& path, const std::wstring& threading = L"Apartment");
// What DllUnregisterServer removes: both keys, when they name this class.
HRESULT unregister_server(REFCLSID clsid, const std::wstring& progid);
}  // namespace host
