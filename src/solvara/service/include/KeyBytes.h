// Bytes a key operation reads where they lie, whatever holds them: a text of
// megabytes is digested inside the request it came in, never copied for it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct KeyBytes {
  const BYTE* data = nullptr;
  size_t size = 0;

  KeyBytes() = default;
  KeyBytes(const BYTE* d, size_t n) : data(d), size(n) {}
  // Implicit, so that whatever holds the bytes passes them as they are.
  KeyBytes(const std::vector<BYTE>& v) : data(v.data()), size(v.size()) {}
  KeyBytes(std::string_view s) : data(reinterpret_cast<const BYTE*>(s.data())), size(s.size()) {}
  KeyBytes(const std::string& s) : KeyBytes(std::string_view(s)) {}
};
