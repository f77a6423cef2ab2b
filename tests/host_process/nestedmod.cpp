// A module library that loads another one from its initialiser and frees it
// from its destructor, as libraries that pull in their helpers do.
#include <windows.h>

namespace {
struct Helper {
  HMODULE module = LoadLibraryW(L"Inner.dll");
  ~Helper() {
    if (module) FreeLibrary(module);
  }
} helper;
}  // namespace

extern "C" __attribute__((visibility("default"))) int KovaTestHelperLoaded() { return helper.module != nullptr; }
