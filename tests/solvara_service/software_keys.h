// Software keys for the service's tests, made with the softtoken tool.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kova_test/support.h"

inline int softtoken(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kova_test::tools_dir() + "/softtoken"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  int rc = kova_test::run(argv, &out);
  EXPECT_EQ(rc, 0) << out;
  return rc;
}
