#include "ServerSearch.h"

namespace kova {

std::vector<int> ServerProbeOrder(int start, int count) {
  std::vector<int> order;
  for (int i = start + 1; i < count; ++i) order.push_back(i);
  for (int i = 0; i < start && i < count; ++i) order.push_back(i);
  return order;
}

ServerPass SearchServers(int start, int count, ServerProbe& probe) {
  ServerPass pass;
  if (probe.ProbeCurrent()) {
    pass.answered = true;
    return pass;
  }
  if (start >= 0 && start < count) pass.failed.push_back(start);
  for (int i : ServerProbeOrder(start, count)) {
    if (probe.Stopping()) break;
    probe.MakeCurrent(i);
    if (probe.ProbeCurrent()) {
      pass.answered = true;
      break;
    }
    pass.failed.push_back(i);
  }
  return pass;
}

}  // namespace kova
