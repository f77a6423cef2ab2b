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

// A fresh machine with the vendors' providers registered and key K1 plugged:
// one SM2 container "SM2_C" with certificates for "CN=Li,O=Org,C=CN", user
// PIN 111111, six tries.
inline void MachineWithSm2Key() {
  kova_test::init_machine();
  softtoken({"register-all", kova_test::stage_dir()});
  softtoken({"create", "K1", "--user-pin", "111111", "--retries", "6"});
  softtoken({"container", "K1", "SM2_C", "--type", "sm2"});
  softtoken({"issue", "K1", "SM2_C", "--subject", "CN=Li,O=Org,C=CN"});
  softtoken({"plug", "K1"});
}
