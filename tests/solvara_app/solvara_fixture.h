// Solvara as the user runs it: the program in a process of its own, or its
// main dialog on a thread of the test, on a fresh machine root.
#pragma once

#include <gtest/gtest.h>
#include <host/extras.h>
#include <windows.h>
#include <winsock2.h>

#include <string>
#include <thread>

#include "kova_test/support.h"
#include "loopback.h"
#include "software_keys.h"

// The port Solvara published, 0 while there is none.
inline DWORD PublishedPort() {
  DWORD port = 0, size = sizeof port, type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SoftWare\\KOVA\\Solvara", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  if (RegQueryValueExW(key, L"HTTP Port", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size) != ERROR_SUCCESS)
    port = 0;
  RegCloseKey(key);
  return port;
}

inline DWORD WaitForPort(DWORD timeout_ms = 20000) {
  DWORD port = 0;
  kova_test::wait_until([&] { return (port = PublishedPort()) != 0; }, static_cast<int>(timeout_ms), 20);
  return port;
}

// A copy of the program folder's configuration under the root, for a
// program folder of the test's own.
inline std::string MakeProgramDir(const std::string& config_ini) {
  std::string dir = kova_test::root() + "/Solvara";
  std::string src = kova_test::stage_dir() + "/Solvara/config/";
  for (const char* f : {"regwin.xml", "kovadll.xml"})
    kova_test::write_file(dir + "/config/" + f, kova_test::read_file(src + f));
  if (!config_ini.empty()) kova_test::write_file(dir + "/config/config.ini", config_ini);
  return dir;
}
