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
// Presents the system table of vendors' key libraries as provider keys
// (vendor_table.cpp); run once per store, before its first use.
void sync_vendor_table();
// Mirrors a value written under a Run key (or deleted: null) into the user's
// desktop autostart entries (autostart.cpp).
void reflect_run_value(const std::wstring& physical_key, const std::wstring& name, const Value* value);
// Mirrors the envelope file type and its verbs, written or removed below a
// Classes key (the path given below it), into the user's desktop (envelope.cpp).
void reflect_classes_key(const std::wstring& below_classes);
// The path below the Classes key a physical key lies in; empty for another key.
std::wstring below_classes(const std::wstring& physical_key);
}  // namespace host::reg
