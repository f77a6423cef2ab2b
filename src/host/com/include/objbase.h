// The COM library: apartments, class creation through HKCR, GUID texts and
// task memory.
//
// Only in-process servers exist here: HKCR\CLSID\{clsid}\InprocServer32's
// default value names the library (a Windows path, or a name found by the
// module search), whose exported DllGetClassObject gives the class factory.
// Libraries stay loaded for the life of the process, as after COM loaded
// them on Windows until CoFreeUnusedLibraries.
#pragma once

#include "oleauto.h"
#include "unknwn.h"
#include "winerror_com.h"

enum tagCOINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};
enum tagCLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
};
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Per thread: the first call gives S_OK, further calls S_FALSE (each to be
// matched by CoUninitialize); a call asking for the other threading model
// than the thread's gives RPC_E_CHANGED_MODE and counts nothing.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
void CoUninitialize();

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, LPVOID server_info, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsctx, REFIID riid, LPVOID* ppv);

// HKCR\<progid>\CLSID; CO_E_CLASSSTRING when the ProgID is not registered.
HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" or a ProgID; CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
// Upper-case braced form; the count of characters written with the
// terminator (39), or 0 when `max` is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int max);
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
#define StringFromIID StringFromCLSID

LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size);
void CoTaskMemFree(LPVOID p);

// Exports of an in-process server library.
using LPFNGETCLASSOBJECT = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT(STDMETHODCALLTYPE*)();
using LPFNREGISTERSERVER = HRESULT(STDMETHODCALLTYPE*)();
