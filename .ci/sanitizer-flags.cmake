# Initial cache of the sanitizer builds of CI (cmake -C): -O1 with line tables
# only. The sanitizers' reports keep their file and line; the compiler spends
# about half the time it spends on -O2 with full debug information, which is
# most of CI's time on a small machine.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING "")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING "")
