// The window messages of the suite that cross programs or threads, named once.
// Values are fixed: the suite's programs of other versions post them too.
//
// Across programs only the messages of kCrossProcessMessages travel (the
// platform's window layer lets no other WM_USER message leave a process);
// their parameters are plain numbers. The others go from a worker thread,
// a page, a dialog or a module to a window of the same process; a pointer
// parameter is a heap record that the receiver frees.
#pragma once

#include <windows.h>

// --- between programs ---
// A second instance wakes the first (Kestrovane, KestrovaneUpdate).
constexpr UINT WM_KOVA_SHOW = WM_USER + 10;
// Update to the main program: a new installer waits for its download.
constexpr UINT WM_KOVA_INSTALLER_WAITS = WM_USER + 246;
// The main program to Update: download it now.
constexpr UINT WM_UPDATE_DOWNLOAD_NOW = WM_USER + 247;
// Update to the main program: the installer is downloaded.
constexpr UINT WM_KOVA_INSTALLER_READY = WM_USER + 248;
// Update to the main program: the service configuration was replaced.
constexpr UINT WM_KOVA_CONFIG_REPLACED = WM_USER + 263;

inline constexpr UINT kCrossProcessMessages[] = {WM_KOVA_SHOW, WM_KOVA_INSTALLER_WAITS, WM_UPDATE_DOWNLOAD_NOW,
                                                 WM_KOVA_INSTALLER_READY, WM_KOVA_CONFIG_REPLACED};

// --- the main window's table (Kestrovane), posted within the process ---
constexpr UINT WM_KOVA_TRAY = WM_USER + 1;     // the tray icon's mouse
constexpr UINT WM_KOVA_IGNORE = WM_USER + 20;  // taken and dropped
// The browser-control page: a row (wParam 0 a control, 1 a browser option;
// lParam a record), a tab's check started or ended (wParam the tab), an
// option being set (dropped).
constexpr UINT WM_KOVA_CONTROL_ITEM = WM_USER + 100;
constexpr UINT WM_KOVA_CONTROL_DONE = WM_USER + 101;
constexpr UINT WM_KOVA_CONTROL_SETTING = WM_USER + 102;
// The driver page: the check's end, a row (its place in the page's list),
// the list cleared, an operation's result code.
constexpr UINT WM_KOVA_DRIVER_DONE = WM_USER + 201;
constexpr UINT WM_KOVA_DRIVER_ITEM = WM_USER + 202;
constexpr UINT WM_KOVA_DRIVER_CLEAR = WM_USER + 203;
constexpr UINT WM_KOVA_DRIVER_RESULT = WM_USER + 204;
// The certificate page: a row (CertItemRow*), the check's start and end.
constexpr UINT WM_KOVA_CERT_ITEM = WM_USER + 205;
constexpr UINT WM_KOVA_CERT_BEGIN = WM_USER + 206;
constexpr UINT WM_KOVA_CERT_DONE = WM_USER + 207;
constexpr UINT WM_KOVA_RESERVED_208 = WM_USER + 208;  // taken and dropped
// The renewal: the offer to extend (209) or to update (234) a certificate.
constexpr UINT WM_KOVA_RENEW_OFFER = WM_USER + 209;
constexpr UINT WM_KOVA_UPDATE_OFFER = WM_USER + 234;
// RenewAgent's progress (IRenewAgent.h), to the main window.
constexpr UINT WM_AUTODELAY_STEP = WM_USER + 210;
constexpr UINT WM_AUTODELAY_RESULT = WM_USER + 211;
constexpr UINT WM_AUTODELAY_NOTICE = WM_USER + 240;
// The one-click check: its start, the rows and sections as they are checked,
// its end, and the root certificates imported at its step.
constexpr UINT WM_KOVA_CHECK_BEGIN = WM_USER + 212;
constexpr UINT WM_KOVA_CHECK_CONTROL = WM_USER + 213;  // lParam tagOCXControlInfo*
constexpr UINT WM_KOVA_CHECK_CONTROLS = WM_USER + 214;
constexpr UINT WM_KOVA_CHECK_DRIVER = WM_USER + 220;
constexpr UINT WM_KOVA_CHECK_DRIVERS = WM_USER + 221;
constexpr UINT WM_KOVA_CHECK_BROWSER = WM_USER + 222;
constexpr UINT WM_KOVA_CHECK_IE_OPTION = WM_USER + 223;  // lParam tagIeOpt*
constexpr UINT WM_KOVA_CHECK_DONE = WM_USER + 224;
constexpr UINT WM_KOVA_CHECK_NETWORK = WM_USER + 225;
constexpr UINT WM_KOVA_CHECK_INTERNET = WM_USER + 226;
constexpr UINT WM_KOVA_CHECK_ROOTS = WM_USER + 227;
constexpr UINT WM_KOVA_IMPORT_ROOTS = WM_USER + 228;
constexpr UINT WM_KOVA_CHECK_INTERNET_RESULT = WM_USER + 229;  // lParam the result
constexpr UINT WM_KOVA_CHECK_SERVER = WM_USER + 242;
constexpr UINT WM_KOVA_CHECK_SERVER_RESULT = WM_USER + 243;  // lParam the result
constexpr UINT WM_KOVA_CHECK_FIREFOX = WM_USER + 252;
constexpr UINT WM_KOVA_CHECK_NETONEX = WM_USER + 254;
constexpr UINT WM_KOVA_INSTALL_NETONEX = WM_USER + 255;
constexpr UINT WM_KOVA_CHECK_TRUSTED_SITE = WM_USER + 260;
constexpr UINT WM_KOVA_CHECK_AUTOLOAD = WM_USER + 261;
constexpr UINT WM_KOVA_RESERVED_262 = WM_USER + 262;  // taken and dropped
constexpr UINT WM_KOVA_CHECK_SOLVARA = WM_USER + 266;
constexpr UINT WM_KOVA_CHECK_CERT_CHANGE = WM_USER + 268;
// The renewal's dialogs: cancelled, its failure shown, finished.
constexpr UINT WM_KOVA_RENEW_CANCEL = WM_USER + 230;
constexpr UINT WM_KOVA_RENEW_FAILURE_SHOWN = WM_USER + 231;
constexpr UINT WM_KOVA_RENEW_FINISHED = WM_USER + 232;
// A driver operation to report (wParam the operation, lParam CString* device id).
constexpr UINT WM_KOVA_DRIVER_REPORT = WM_USER + 233;
// A driver upgrade asks for the program's restart.
constexpr UINT WM_KOVA_RELAUNCH = WM_USER + 235;
// The server thread: the current server changed.
constexpr UINT WM_KOVA_SERVER_STATE = WM_USER + 241;
// The wait notice while a flow reads the key: open, close.
constexpr UINT WM_KOVA_WAIT_OPEN = WM_USER + 249;
constexpr UINT WM_KOVA_WAIT_CLOSE = WM_USER + 250;
// Scan the keys plugged in now.
constexpr UINT WM_KOVA_SCAN_KEYS = WM_USER + 251;
// Tell the user to close Firefox (its add-on was repaired).
constexpr UINT WM_KOVA_FIREFOX_NOTICE = WM_USER + 253;
// The certificate check dialog's rows (lParam CString*): a certificate
// (wParam its index), a line of information, a result (wParam its state).
constexpr UINT WM_KOVA_CERTCHECK_CERT = WM_USER + 256;
constexpr UINT WM_KOVA_CERTCHECK_INFO = WM_USER + 257;
constexpr UINT WM_KOVA_CERTCHECK_RESULT = WM_USER + 258;
// Start the check of the plugged key.
constexpr UINT WM_KOVA_KEY_CHECK = WM_USER + 259;
// A pushed message's statistics: wParam 1 shown, 2 read; lParam its id.
constexpr UINT WM_KOVA_MSG_STATISTICS = WM_USER + 265;
// The program's own, outside the table's range: a worker asks the window's
// thread to start the driver page's check (its controls are the thread's).
constexpr UINT WM_KOVA_DRIVER_CHECK = WM_APP + 1;

// --- Solvara's main dialog: the worker thread hands it a request (wParam
// the CClientContext*) and waits in SendMessage until the dialog is done ---
constexpr UINT WM_SOLVARA_SELECT_CERT = WM_USER + 4;
constexpr UINT WM_SOLVARA_LOGIN_BY_SERVER = WM_USER + 5;

// --- Update's window ---
constexpr UINT WM_UPDATE_TRAY = WM_USER + 19;
constexpr UINT WM_UPDATE_TIP = WM_USER + 100;

// --- KestrovaneUpdate's window: its workers report to it ---
constexpr UINT WM_UPD_TRAY = WM_USER + 1;
constexpr UINT WM_UPD_SHOW = WM_KOVA_SHOW;
constexpr UINT WM_UPD_HEADER = WM_USER + 280;
constexpr UINT WM_UPD_STATUS = WM_USER + 281;
constexpr UINT WM_UPD_CLEAR = WM_USER + 283;
constexpr UINT WM_UPD_NOTIFY = WM_USER + 284;
constexpr UINT WM_UPD_DOWNLOADPAGE = WM_USER + 285;
constexpr UINT WM_UPD_SUCCESS = WM_USER + 286;
constexpr UINT WM_UPD_STORE = WM_USER + 287;
constexpr UINT WM_UPD_DOWNLOAD = WM_USER + 288;
constexpr UINT WM_UPD_INSTALL = WM_USER + 289;
constexpr UINT WM_UPD_SETSTATUS = WM_USER + 290;
constexpr UINT WM_UPD_BEGIN = WM_USER + 291;
constexpr UINT WM_UPD_END = WM_USER + 292;
constexpr UINT WM_UPD_WAITROW = WM_USER + 294;
