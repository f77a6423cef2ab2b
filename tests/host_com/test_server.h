// The class the COM tests register and create.
#pragma once
#include <objbase.h>

// {6B1F3C2A-8D44-4E0B-9A71-3C5E2F10A4D7}
inline constexpr CLSID CLSID_ComTestEcho = {0x6B1F3C2A, 0x8D44, 0x4E0B, {0x9A, 0x71, 0x3C, 0x5E, 0x2F, 0x10, 0xA4, 0xD7}};
#define COM_TEST_PROGID L"Kova.ComTestEcho.1"
// DISPIDs: Value (property, DISPID_VALUE), Echo(text) -> text, Add(a, b) -> a + b, Fail() raises.
enum { kDispEcho = 1, kDispAdd = 2, kDispFail = 3 };
