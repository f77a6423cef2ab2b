// GP_IFD.dll: APDU exchange with the card a GP_COS_JIT.dll handle names. The
// card lives in GP_COS_JIT.dll, which the caller holds loaded while its
// handle is open; this library reaches it by that name.
#include <dlfcn.h>

#include <cstdint>

#include "entry_guard.h"
#include "host/base.h"

namespace {
using Apdu = WORD (*)(HANDLE, const BYTE*, int, BYTE*, int*);
using Descriptor = int (*)(HANDLE, char*);

template <class F>
F card_entry(const char* name) {
  void* cos = dlopen("GP_COS_JIT.dll", RTLD_NOW | RTLD_NOLOAD);
  if (!cos) return nullptr;
  F f = reinterpret_cast<F>(dlsym(cos, name));
  dlclose(cos);  // drops only the reference NOLOAD took
  return f;
}
}  // namespace

#define IFD_API extern "C" __attribute__((visibility("default")))

// Returns the status word; the response bytes and their count go to resp.
IFD_API int HD_ApduT0(HANDLE h, const BYTE* cmd, int cmd_len, BYTE* resp, int* resp_len, int) try {
  Apdu f = card_entry<Apdu>("kova_card_apdu");
  if (!f || !h) return 0x6F00;
  int n = 0;
  const WORD sw = f(h, cmd, cmd_len, resp, &n);
  if (resp_len) *resp_len = n;
  return sw;
} KOVA_ENTRY_END(0x6F00)

// The card's descriptor as hexadecimal text (at most 64 characters).
IFD_API int HD_GetDescriptor(HANDLE h, char* text, WORD* status) try {
  Descriptor f = card_entry<Descriptor>("kova_card_descriptor");
  if (!f || !h || f(h, text) != 0) {
    if (status) *status = 0x6F00;
    return -1;
  }
  if (status) *status = 0x9000;
  return 0;
} KOVA_ENTRY_END(-1)
