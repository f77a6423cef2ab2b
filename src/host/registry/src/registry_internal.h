// What the .reg reader and writer share with the registry functions: values
// as the raw bytes Windows stores, without the wchar_t conversion of the W
// functions.
#pragma once

#include "host/extras.h"
#include <string>
#include <vector>

#include "host/registry.h"
#include "store.h"

namespace host::reg {
bool is_text(DWORD type);
// UTF-16LE bytes of a text, as stored.
std::string utf16_bytes(const std::wstring& w);
// The size a W function reports for stored data: bytes of the caller's
// wchar_t for text, the stored bytes otherwise.
DWORD size_w(DWORD type, const std::string& stored);
LONG set_value(HKEY key, const std::wstring& name, DWORD type, const std::string& bytes);
LONG raw_values(HKEY key, std::vector<Value>* out);
LONG raw_sub_keys(HKEY key, std::vector<std::wstring>* out);
}  // namespace host::reg
