// A key-interface library loaded from the stage folder, its exports by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/codepage.h"
#include "host/extras.h"
#include "host/setupapi.h"
#include "kova_test/support.h"

namespace keyif_test {
class Library {
 public:
  explicit Library(const std::string& file) {
    // Kept mapped after dlclose: the host layer inside a library keeps state
    // that outlives its static destructors, which an unmapped library would
    // show as a leak.
    h_ = dlopen((kova_test::stage_dir() + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    EXPECT_NE(h_, nullptr) << dlerror();
  }
  ~Library() {
    if (h_) dlclose(h_);
  }
  template <class F>
  F fn(const char* name) {
    void* p = h_ ? dlsym(h_, name) : nullptr;
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }

 private:
  void* h_ = nullptr;
};

// The vendor libraries a key-interface library loads by plain name are found
// in System32 of the machine root, as on Windows.
inline void install_in_system32(const std::string& file) {
  const std::string dir = kova_test::root() + "/drive_c/Windows/System32";
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(std::filesystem::absolute(kova_test::stage_dir() + "/" + file), dir + "/" + file);
}

// A host tool. Only the first variable of the test environment reaches the
// cases (KOVA_STAGE), so the tools folder is found beside the stage.
inline std::string tool(const std::string& name) {
  const char* t = std::getenv("KOVA_TOOLS");
  return (t && *t ? std::string(t) : kova_test::stage_dir() + "/../tools") + "/" + name;
}

// A text as the libraries keep it: GBK.
inline std::string gbk(const wchar_t* text) { return host::to_bytes(text, CP_ACP); }

inline void hermetic_usb() {
  const std::string sysfs = kova_test::root() + "/sysfs";
  std::filesystem::create_directories(sysfs);
  setenv("KOVA_USB_SYSFS", sysfs.c_str(), 1);
}
}  // namespace keyif_test
