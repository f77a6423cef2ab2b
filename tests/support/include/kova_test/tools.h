// The build's tools that tests run beside the code under test.
#pragma once

#include <string>
#include <vector>

#include "kova_test/support.h"

namespace kova_test {

// The path of the tool `name` (softtoken, regsvr32.exe, a control library).
inline std::string tool(const std::string& name) { return tools_dir() + "/" + name; }

// Runs the software key tool with `args`: its exit code, what it printed in *out.
inline int softtoken_tool(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv = {tool("softtoken")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, out);
}

}  // namespace kova_test
