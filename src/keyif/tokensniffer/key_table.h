#pragma once

#include <string>

// The key table compiled into the library (TypeNameMapping layout).
const std::string& embedded_key_table();
