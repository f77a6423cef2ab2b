// The drive-key record of a key model and its driver, as conf\drivekeyConfig.xml lists it
// (the base library's DriveKeyConfig.h reads the file).
#pragma once

#include <atlstr.h>

struct TAG_KEY_DRV_INFO {
  CString HeaderValue;
  CString DriverId;
  CString PidVid;
  CString DriverName;
  CString InstallPath;
  CString CurrentVersion;
  CString NewVersion;
  CString LastVersion;
  CString InstallState;
  CString ProcessName;
  CString InstallTime;
  ~TAG_KEY_DRV_INFO() {}
};
