// What a catch-all handler caught, for its log line: the exception's own text
// when it is a standard one. Call it only inside a catch block.
#pragma once

#include <exception>
#include <string>

namespace kova {

inline std::string CaughtText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of no standard type";
  }
}

}  // namespace kova
