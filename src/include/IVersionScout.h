// Interface of VersionScout.dll, the version check. Created by the export
// GetIVersionScout; the caller deletes the object through its virtual destructor.
#pragma once

struct IVersionScout {
  virtual ~IVersionScout() {}
  // 2 when the server lists at least one client version, -1 otherwise.
  virtual int CheckVersion(void* unused) = 0;
  // Binds WebLink.dll; must run before CheckVersion.
  virtual void Init() = 0;
};

using GetIVersionScoutFn = IVersionScout*(__stdcall*)();
