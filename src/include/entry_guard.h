// No exception may leave an exported entry point (a C function another
// library binds, a module factory or interface slot, a COM method): the
// caller may be built by another compiler and sees only integers. Each body
// runs as a function-try-block that ends in KOVA_ENTRY_END(<the family's
// failure result>):
//
//   ULONG SKF_Foo(HANDLE h) try {
//     ...
//   } KOVA_ENTRY_END(SAR_FAIL)
//
// The caller learns only the failure result, so what was caught is told once,
// in the binary's own log: a binary that keeps an easylogging++ repository
// (KOVA_LOGGING_SHARED or KOVA_LOGGING_OWN) writes it there as an error; any
// other binary tells the debugger, as a Windows library without a log would.
#pragma once

#include <string>
#include <utility>

#include "CaughtText.h"

// The platform's debugger channel, declared as <windows.h> declares it, so
// that the key and card libraries including this need none of its types.
void OutputDebugStringA(const char* text);

namespace kova {
// Writes one line about a failure a handler caught.
using CaughtLog = void (*)(const std::string& line);

namespace entry_detail {
// The binary's own writer (symbols are hidden, so each library has its own);
// none until the binary names one.
inline CaughtLog g_log = nullptr;
}  // namespace entry_detail

// Names the binary's writer; true, so that a file-scope initializer can say it.
inline bool SetCaughtLog(CaughtLog log) {
  entry_detail::g_log = log;
  return true;
}

// Tells, in the binary's log, what the exception being handled was and what
// it ended (an entry point's name, or a task of a binary without a log of its
// own). Call it only inside a catch block. It throws nothing: the handler
// must still take its failure path when even the line cannot be made.
inline void ReportCaught(const char* ended) noexcept {
  try {
    const std::string line = std::string(ended) + " ended by " + CaughtText();
    if (entry_detail::g_log) {
      entry_detail::g_log(line);
    } else {
      OutputDebugStringA((line + "\n").c_str());
    }
  } catch (...) {
    OutputDebugStringA("an exception was caught; its line could not be made\n");
  }
}
}  // namespace kova

#define KOVA_ENTRY_END(failure)     \
  catch (...) {                     \
    ::kova::ReportCaught(__func__); \
    return (failure);               \
  }
// For a slot without a result: the exception ends the call, nothing else.
#define KOVA_ENTRY_END_VOID         \
  catch (...) {                     \
    ::kova::ReportCaught(__func__); \
  }

namespace kova {
// The same for a body given as a callable (a thread body, a slot whose
// function-try-block would have to cover a lock taken in its signature);
// `where` is the caller's name unless given.
template <class R, class F>
R guarded(R failure, F&& body, const char* where = __builtin_FUNCTION()) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    ReportCaught(where);
    return failure;
  }
}
}  // namespace kova
