// Interface of VersionScout.dll, the version check: asks the suite's server,
// through WebLink.dll, whether it lists any client version.
//
// Created by the export GetIVersionScout (a new object, or null when it
// cannot be made); the caller owns it and deletes it through the virtual
// destructor, which also frees the WebLink object and library it bound. One
// thread at a time; no slot throws.
#pragma once

struct IVersionScout {
  virtual ~IVersionScout() {}
  // 2 when the server lists at least one client version (type 1, fetched
  // anew into version.json beside the program); -1 when WebLink is not bound,
  // the list cannot be fetched or read, or it is empty.
  virtual int CheckVersion(void* unused) = 0;
  // Binds WebLink.dll (again, dropping an earlier binding); must run before
  // CheckVersion. A WebLink that cannot be loaded leaves CheckVersion at -1.
  virtual void Init() = 0;
};

using GetIVersionScoutFn = IVersionScout*(__stdcall*)();
