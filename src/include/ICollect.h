// The collector interface of HostProbe.dll: one kind of host information per
// implementation (machine, network status, Internet Explorer options), made
// by the module's collector factory and owned by whoever asked for it.
#pragma once

namespace Kova {

struct ICollect {
  virtual ~ICollect() {}
  // 0; the argument is not used by any collector.
  virtual int Init(void* arg) = 0;
  // Gathers the collector's information into the object: 0, or -1 for a
  // collector the module does not provide.
  virtual int Collect() = 0;
};

}  // namespace Kova
