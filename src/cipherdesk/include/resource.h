// Resource ids of CipherDesk.
#pragma once

#define IDI_CERT_INVALID 129
#define IDI_CERT_VALID 130
#define IDD_CERT_SELECT 201
#define IDC_CERT_LIST 203
#define IDC_VIEW_CERT 204
#define IDC_PROMPT 1000

// Dialog and list styles the resources use.
#ifndef DS_MODALFRAME
#define DS_MODALFRAME 0x80L
#endif
#ifndef DS_CENTER
#define DS_CENTER 0x0800L
#endif
#ifndef LVS_NOSORTHEADER
#define LVS_NOSORTHEADER 0x8000
#endif
