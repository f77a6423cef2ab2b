// One pass of the server thread's search for a server that answers, apart
// from the thread, the window and the network: the current server first, then
// every other server of the list once, in a circle from the one after the
// server chosen at start. Servers are named by their index in the list.
#pragma once

#include <vector>

namespace kova {

// What a pass asks of the world around it.
class ServerProbe {
 public:
  virtual ~ServerProbe() = default;
  // The program is ending: no further server is tried.
  virtual bool Stopping() = 0;
  // The current server answers the time probe.
  virtual bool ProbeCurrent() = 0;
  // The server of this index becomes the current one.
  virtual void MakeCurrent(int index) = 0;
};

struct ServerPass {
  bool answered = false;
  // The servers that did not answer, in the order tried; the one chosen at
  // start stands for the current server, which the pass tried first.
  std::vector<int> failed;
};

// The other servers in the order a pass tries them.
std::vector<int> ServerProbeOrder(int start, int count);

// With no server answering, the last one tried stays current: the next pass
// tries it first and then walks the circle again from `start`.
ServerPass SearchServers(int start, int count, ServerProbe& probe);

}  // namespace kova
