// What every harness shares: a machine root of its own for the run, and
// files in it that hold an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kova_fuzz {
// The run's machine root (KOVA_ROOT): a fresh temporary folder, set before
// any harness code runs and removed when the run ends normally.
const std::string& root();
// Writes the bytes to `name` in the root (replacing it); its Unix path.
std::string put_file(const std::string& name, const uint8_t* data, size_t size);
// The Unix path in the Windows form the suite's code is given ("C:\..." or "Z:\...").
std::wstring windows_path(const std::string& unix_path);
}  // namespace kova_fuzz
