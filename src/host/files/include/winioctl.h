// Device control: DeviceIoControl on the physical drives, with the SMART
// requests (ATA IDENTIFY DEVICE) that give a disk's serial number.
//
// "\\.\PhysicalDrive<n>" (CreateFileW) is the n-th disk of the machine (the
// block devices under /sys/block that have a device, by name; KOVA_BLOCK_SYSFS
// names another folder of that layout for tests). A disk answers IDENTIFY only
// when Linux lets this user read its serial number (the serial, device/serial
// or device/vpd_pg80 attribute); the IDENTIFY data then carries that serial
// and nothing else. Without it SMART_GET_VERSION fails with
// ERROR_NOT_SUPPORTED, as it does for disks that are not ATA.
#pragma once

#include "host/base.h"
#include "host/files.h"

#define SMART_GET_VERSION 0x00074080u
#define SMART_SEND_DRIVE_COMMAND 0x0007C084u
#define SMART_RCV_DRIVE_DATA 0x0007C088u

#define CAP_ATA_ID_CMD 1
#define CAP_ATAPI_ID_CMD 2
#define CAP_SMART_CMD 4

#define ID_CMD 0xEC
#define ATAPI_ID_CMD 0xA1
#define IDENTIFY_BUFFER_SIZE 512

#pragma pack(push, 1)
struct GETVERSIONINPARAMS {
  BYTE bVersion;
  BYTE bRevision;
  BYTE bReserved;
  BYTE bIDEDeviceMap;
  DWORD fCapabilities;
  DWORD dwReserved[4];
};
struct IDEREGS {
  BYTE bFeaturesReg;
  BYTE bSectorCountReg;
  BYTE bSectorNumberReg;
  BYTE bCylLowReg;
  BYTE bCylHighReg;
  BYTE bDriveHeadReg;
  BYTE bCommandReg;
  BYTE bReserved;
};
struct SENDCMDINPARAMS {
  DWORD cBufferSize;
  IDEREGS irDriveRegs;
  BYTE bDriveNumber;
  BYTE bReserved[3];
  DWORD dwReserved[4];
  BYTE bBuffer[1];
};
struct DRIVERSTATUS {
  BYTE bDriverError;
  BYTE bIDEError;
  BYTE bReserved[2];
  DWORD dwReserved[2];
};
struct SENDCMDOUTPARAMS {
  DWORD cBufferSize;
  DRIVERSTATUS DriverStatus;
  BYTE bBuffer[1];
};
#pragma pack(pop)
static_assert(sizeof(GETVERSIONINPARAMS) == 24, "Windows size");
static_assert(sizeof(SENDCMDINPARAMS) == 33, "Windows size");
static_assert(sizeof(SENDCMDOUTPARAMS) == 17, "Windows size");
using LPGETVERSIONINPARAMS = GETVERSIONINPARAMS*;
using LPSENDCMDINPARAMS = SENDCMDINPARAMS*;
using LPSENDCMDOUTPARAMS = SENDCMDOUTPARAMS*;

// ERROR_INVALID_FUNCTION for a handle that is no device or a code the device
// does not know; ERROR_INSUFFICIENT_BUFFER when a buffer is smaller than the
// request's structure (SENDCMDINPARAMS less its one data byte; for
// SMART_RCV_DRIVE_DATA the output needs SENDCMDOUTPARAMS less one byte plus
// 512); ERROR_INVALID_PARAMETER for a command other than IDENTIFY DEVICE.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned,
                     LPOVERLAPPED overlapped);
