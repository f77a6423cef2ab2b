// No exception may leave an exported entry point (a C function another
// library binds, a module factory or interface slot, a COM method): the
// caller may be built by another compiler and sees only integers. Each body
// runs as a function-try-block that ends in KOVA_ENTRY_END(<the family's
// failure result>):
//
//   ULONG SKF_Foo(HANDLE h) try {
//     ...
//   } KOVA_ENTRY_END(SAR_FAIL)
#pragma once

#include <utility>

#define KOVA_ENTRY_END(failure) \
  catch (...) {                 \
    return (failure);           \
  }
// For a slot without a result: the exception ends the call, nothing else.
#define KOVA_ENTRY_END_VOID \
  catch (...) {             \
  }

namespace kova {
// The same for a body given as a callable (a thread body, a slot whose
// function-try-block would have to cover a lock taken in its signature).
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return failure;
  }
}
}  // namespace kova
