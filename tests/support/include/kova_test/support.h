// Test support: every test case runs on a fresh machine root of its own
// (KOVA_ROOT is set before the case starts and removed after it, unless
// KOVA_KEEP_ROOT is set), and finds the built program folder and tools here.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kova_test {
// The machine root of the running case.
std::string root();
// build/stage, build/tools, the source tree, and a data file under tests/.
std::string stage_dir();
std::string tools_dir();
std::string source_dir();
std::string build_dir();
// Lays out the machine root with `kova-machine init` (host tools in System32).
void init_machine();
// Runs a program with an argument vector and returns its exit status
// (-1 when it could not start); its output is appended to `out` when given.
int run(const std::vector<std::string>& argv, std::string* out = nullptr);
// Looks at `done` every `step_ms` until it is true or `timeout_ms` of real
// time passed; returns its last answer.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000, int step_ms = 10);
// Waits (up to 30 s) for a file to exist and returns its bytes (empty when it did not come).
std::string await_file(const std::string& path, int timeout_ms = 30000);
// Reads / writes a whole file (bytes).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// "a.b.c.d" of a file's version resource, read through the host as the
// programs read it; empty when the file has none.
std::string file_version(const std::string& path);
}  // namespace kova_test
