// Interface of RenewAgent.dll, the online renewal of the certificate on the
// user's key: extension, update and repair through the registration server,
// with all work on the key done by the key control "PkiAtv.pkiAtvNew" that
// the caller creates and hands in.
//
// Created by the export ManagerAutoDelay (__stdcall, no arguments); the caller
// owns the object and deletes it through the virtual destructor. The library
// also exports the factory under its C++ decorated name; both are one function.
//
// Results are integers; no exception leaves a slot. One run at a time per
// object: AutoDelay and CertRepair block the calling thread (a worker of the
// caller's) until the run ends, and report by posting (never sending) three
// window messages to the window whose handle the caller keeps in a variable of
// its own. The handle is read through the pointer anew at every post, so the
// caller may change or clear it during a run; a null pointer posts nothing.
//
//   WM_AUTODELAY_STEP   (WM_USER+210)  wParam operation type, lParam a step code
//   WM_AUTODELAY_RESULT (WM_USER+211)  wParam operation type, lParam a result code;
//                                      ends the run (a failed key login posts two:
//                                      the login's own 12, 13 or 14, then 13). The
//                                      key control is released (logout when logged
//                                      in, then close) just before it is posted.
//   WM_AUTODELAY_NOTICE (WM_USER+240)  wParam a notice code, lParam 0 or a new
//                                      CString* with the new certificate's serial
//                                      number (lower-case hex, most significant
//                                      byte first, at most 24 digits); the receiver
//                                      deletes it.
//
// Step codes, in the order a run shows them: 3 a run starts (before its pause),
// 1 the request builder starts (before the key login), 40 the tax-registration
// lookup starts (types 1, 2, 3 and 6), 2 the request serial is made (before the
// key signs), 4 before the signature with the old certificate, 5 before each
// attempt to post (at most three), 6 a reply arrived (once per attempt) and
// again when writing into the key starts.
//
// Result codes: see AutoDelayMessageType below. Notice codes: see
// AutoDelayNotice below.
#pragma once

#include <windows.h>
#include <afxdisp.h>
#include <atltime.h>

#include <string>

#include "KovaMessages.h"  // WM_AUTODELAY_STEP, WM_AUTODELAY_RESULT, WM_AUTODELAY_NOTICE
#include "tagCertInfo.h"

// What a run does; wParam of every step and result message.
enum AutoDelayOprType : int {
  AUTODELAY_EXTEND = 0,         // extension offered by the expiry check; no key pair imported
  AUTODELAY_UPDATE = 1,         // certificate update, the general case (tax lookup first)
  AUTODELAY_UPDATE_404 = 2,     // update of a certificate on the 404-user list (tax lookup, never "unchanged")
  AUTODELAY_UPDATE_REGION = 3,  // update that sets 2.5.4.1113 to the last text (tax lookup, its failure tolerated)
  AUTODELAY_UPDATE_MEMBER = 4,  // update after a tax-data mismatch: 2.5.4.31 = the login code (newThreeCode)
  AUTODELAY_EXTEND_OUTSIDE = 5, // extension requested by the outside tax-service program; "date-to" = refTime
  AUTODELAY_UPDATE_OUTSIDE = 6, // update requested by the outside tax-service program (tax lookup first)
  AUTODELAY_REPAIR = 7,         // repair (CertRepair only)
};

// Step codes (WM_AUTODELAY_STEP) and result codes (WM_AUTODELAY_RESULT).
enum AutoDelayMessageType : int {
  // steps
  AUTODELAY_STEP_INIT = 0,  // shown by the progress dialogs; no run of today posts it
  AUTODELAY_STEP_BUILD = 1,
  AUTODELAY_STEP_SERIAL = 2,
  AUTODELAY_STEP_START = 3,
  AUTODELAY_STEP_P7 = 4,
  AUTODELAY_STEP_POST = 5,
  AUTODELAY_STEP_REPLY = 6,  // also: writing into the key starts
  AUTODELAY_STEP_WRITE = 7,  // shown by the progress dialogs; no run of today posts it
  AUTODELAY_STEP_TAX = 40,
  AUTODELAY_STEP_LOGIN_CODE = 62,  // posted by the main program: it looks up the tax login code
  // results
  AUTODELAY_OK = 8,                 // the new certificates are in the key
  AUTODELAY_E_EXCEPTION = 9,        // an unexpected failure ended the run
  AUTODELAY_E_NO_URL = 10,          // the registration-server URL is empty
  AUTODELAY_E_BUILD = 11,           // the request could not be built (texts only; not posted)
  AUTODELAY_E_NO_CONTROL = 12,      // no key control was handed in
  AUTODELAY_E_LOGIN = 13,           // key login failed (control init, login step, or it threw)
  AUTODELAY_E_PIN = 14,             // the PIN was refused (default PIN and three typed tries)
  AUTODELAY_E_SIGN = 15,            // the key's signature of the request data failed
  AUTODELAY_E_P10 = 16,             // the key produced no certificate request
  AUTODELAY_E_NO_OLD_CERT = 17,     // the old certificate or its subject was not found
  AUTODELAY_E_TRANSFER = 18,        // all three attempts to post failed in transfer
  AUTODELAY_E_RA_MINUS1 = 19,       // reply "-1"
  AUTODELAY_E_NOT_FREE = 20,        // reply "__NOT_FREE__"
  AUTODELAY_E_RA_1002 = 21,         // reply "1002"
  AUTODELAY_E_NO_OLD_RECORD = 22,   // empty reply, or the server has no record of the old certificate
  AUTODELAY_E_ISSUE_FAILED = 23,    // the server reports that issuing failed ("证书签发失败")
  AUTODELAY_E_NO_TRANSACTION = 24,  // reply without transactionID
  AUTODELAY_E_NO_SIGN_CERT = 25,    // reply without signCert
  AUTODELAY_E_NO_ENC_CERT = 26,     // reply without encCert
  AUTODELAY_E_NO_PRIVATE_KEY = 27,  // reply without encCertPrivKey (types other than 0 and 5)
  AUTODELAY_E_WRITE_SIGN = 28,      // writing the signing certificate failed (old certificates kept)
  AUTODELAY_E_WRITE_ENC = 29,       // writing the encryption certificate failed (old certificates kept)
  AUTODELAY_E_IMPORT_KEY = 30,      // importing the encryption key pair failed (old certificates kept)
  AUTODELAY_E_ZRP90019 = 31,        // reply contains "KOVA_ZRP90019"
  AUTODELAY_E_NOT_IN_WLIST = 32,    // reply contains "KOVA_ZRP_CZNOTINWLIST"
  AUTODELAY_E_WLIST = 33,           // reply contains "ZRP_WLIST_ERROR"
  AUTODELAY_E_NULL_CERT = 34,       // the reply's signing or encryption certificate is "null"
  AUTODELAY_E_ZRP20007 = 35,        // reply contains "KOVA_ZRP2000" and "KOVA_ZRP20007"
  AUTODELAY_E_ZRP2000 = 36,         // reply contains "KOVA_ZRP2000" but not "KOVA_ZRP20007"
  AUTODELAY_E_TAX_EXCEPTION = 37,   // tax lookup: unexpected failure
  AUTODELAY_E_TAX_NO_CODE = 38,     // tax lookup: no taxpayer under the code ("__NO_CODE__", msg "0")
  AUTODELAY_E_TAX_TRANSFER = 39,    // tax lookup: transfer failed
  AUTODELAY_E_TAX_TIMEOUT = 41,     // tax lookup: time-out
  AUTODELAY_E_TAX_SERVER = 42,      // tax lookup: "__JAVA_EXCEPTION__"
  AUTODELAY_E_TAX_EMPTY = 43,       // tax lookup: empty answer
  AUTODELAY_E_TAX_UNREADABLE = 44,  // tax lookup: answer unreadable
  AUTODELAY_E_TAX_MANY = 45,        // tax lookup: more than one taxpayer
  AUTODELAY_E_TAX_NONE = 46,        // tax lookup: no taxpayer record
  AUTODELAY_E_TAX_NO_DJXH = 47,     // tax lookup: registration number empty
  // codes 48 to 52: the tax lookup's older checks of the answer's codes (texts only; not posted)
  AUTODELAY_E_TAX_BAD_DJXH = 48,         // registration number not of 20 characters
  AUTODELAY_E_TAX_NO_CREDIT_CODE = 49,   // no social credit code
  AUTODELAY_E_TAX_BAD_CREDIT_CODE = 50,  // social credit code not of 18 characters
  AUTODELAY_E_TAX_NO_MANAGE_CODE = 51,   // tax management code empty
  AUTODELAY_E_TAX_BAD_MANAGE_CODE = 52,  // tax management code not of 15 characters
  AUTODELAY_E_TAX_NO_CODES = 53,         // old subject has neither G nor MEMBER
  AUTODELAY_E_KEY_LIMIT = 54,            // the server's daily key limit ("当天密钥超限")
  AUTODELAY_E_JAVA_EXCEPTION = 55,       // reply "__JAVA_EXCEPTION__"
  AUTODELAY_E_TAX_UNCHANGED = 56,        // tax data equal to the old subject: nothing to renew
  AUTODELAY_E_NOT_TAX_BUREAU = 57,       // posted by the main program: the certificate's OU is no tax bureau's
  AUTODELAY_TAX_DONE = 58,               // internal "lookup done"; never posted
  AUTODELAY_E_ZRP90009 = 59,             // reply is "KOVA_ZRP90009"
  AUTODELAY_E_OTHER_CERT = 60,           // the signature's certificate is not the renewed one (texts only; not posted)
  AUTODELAY_E_NO_MEMBER = 61,            // type 4 without a login code
  AUTODELAY_E_RECOVERY = 63,             // repair: the server's key recovery failed ("密钥恢复失败")
};

// Notice codes (WM_AUTODELAY_NOTICE wParam).
enum AutoDelayNotice : int {
  AUTODELAY_NOTICE_UPDATED = 0,            // type 1 written; lParam serial
  AUTODELAY_NOTICE_EXTENDED = 1,           // type 0 written (extension or repair); lParam 0
  AUTODELAY_NOTICE_IMPORT_FAILED = 5,      // key pair import failed (types other than 2, 4)
  AUTODELAY_NOTICE_SIGN_FAILED = 7,        // signing certificate not written (types other than 2, 4)
  AUTODELAY_NOTICE_ENC_FAILED = 9,         // encryption certificate not written (types other than 2, 4)
  AUTODELAY_NOTICE_WRITE_THREW = 11,       // writing failed unexpectedly (types other than 2, 4)
  AUTODELAY_NOTICE_KEY_SIGN_FAILED = 13,   // the key's signature of the request data failed; lParam 0
  AUTODELAY_NOTICE_REGION_UPDATED = 14,    // type 3 written; lParam serial
  AUTODELAY_NOTICE_IMPORT_FAILED_404 = 19,
  AUTODELAY_NOTICE_SIGN_FAILED_404 = 20,
  AUTODELAY_NOTICE_ENC_FAILED_404 = 21,
  AUTODELAY_NOTICE_404_UPDATED = 22,       // type 2 written; lParam serial
  AUTODELAY_NOTICE_WRITE_THREW_404 = 18,
  AUTODELAY_NOTICE_WRITE_THREW_MEMBER = 23,
  AUTODELAY_NOTICE_IMPORT_FAILED_MEMBER = 24,
  AUTODELAY_NOTICE_SIGN_FAILED_MEMBER = 25,
  AUTODELAY_NOTICE_ENC_FAILED_MEMBER = 26,
  AUTODELAY_NOTICE_MEMBER_UPDATED = 27,    // type 4 written; lParam serial
  AUTODELAY_NOTICE_OUTSIDE_EXTENDED = 28,  // type 5 written; lParam 0
  AUTODELAY_NOTICE_OUTSIDE_UPDATED = 29,   // type 6 written; lParam serial
  AUTODELAY_NOTICE_RECOVERY_FAILED = 30,   // repair: key recovery failed; lParam 0
  AUTODELAY_NOTICE_REPAIR_WRITE_FAILED = 31,  // repair: writing failed; lParam 0
  AUTODELAY_NOTICE_REPAIRED = 35,          // type 7 repaired; lParam serial
};

// Stored by SetProgressCallback and never called: progress goes out as the
// window messages above. `data` carries a code-sized value or a pointer.
typedef void(__stdcall* AutoDelayProgressFn)(int code, LPARAM data, void* context);

class IRenewAgent {
 public:
  IRenewAgent() = default;
  IRenewAgent(const IRenewAgent&) = default;
  IRenewAgent& operator=(const IRenewAgent&) = default;
  // Frees what the object holds; never touches the key control.
  virtual ~IRenewAgent() {}

  // Keeps the caller's key control (not owned; the caller keeps it alive until
  // it has deleted this object). 1 when a control was given; 0 for NULL, which
  // keeps the control given before.
  virtual int SetKeyControl(COleDispatchDriver* control) = 0;

  // One extension or update run (see AutoDelayOprType). `certInfo`: the
  // certificate to renew, found again in the current user's "MY" store by
  // its CN (strCN) among signing certificates of the suite's CAs; its
  // validity start and end are read. `raUrl`: the registration server's
  // renewal URL; `taxUrl`: the tax-registration lookup URL (types 1, 2, 3,
  // 6); `newThreeCode`: the login code that type 4 puts into 2.5.4.31 and the
  // lookup uses when not empty; `refTime`: "now", from which type 0 derives
  // and type 5 takes the new end of validity; `subjectText`: type 3's value
  // of 2.5.4.1113. Texts are ANSI (GBK). Posts step 3, waits 15 s, then
  // builds, posts and writes; blocks for up to three transfers of up to
  // 600 s. 1 when the new certificates were written into the key (result 8
  // and the type's success notice posted); 0 for every failure, each
  // reported as one result message (two for a failed key login). A definitive
  // reply of the server ends the run at once; only transfer failures are
  // retried. A failure while writing leaves the key with its old certificates.
  virtual int AutoDelay(tagCertInfo certInfo, std::string raUrl, std::string taxUrl, std::string newThreeCode,
                        HWND* notifyWnd, AutoDelayOprType oprType, ATL::CTime refTime, std::string subjectText) = 0;

  // One repair run: posts step 3, waits 10 s, POSTs an empty body to
  // `raUrl` followed by `urlSuffix` (up to three attempts), logs in to the key
  // and writes the returned certificates and key pair. Results and notices as
  // above (success notice by type: 0 -> 1, 1 -> 0, 2 -> 22, 3 -> 14, 4 -> 27,
  // 7 -> 35; other types none). 1 when the certificates were written, else 0.
  virtual int CertRepair(std::string urlSuffix, std::string raUrl, HWND* notifyWnd, AutoDelayOprType oprType) = 0;

  // Stores the callback and its context; nothing else.
  virtual void SetProgressCallback(AutoDelayProgressFn callback, void* context) = 0;

  // Ends the work on the key: logout when logged in, then close; nothing
  // without a control. Safe from another thread during a run (the caller's
  // window thread): it waits for the key call in progress, and the run then
  // stops before its next key call and still ends with a result message.
  virtual void ReleaseControl() = 0;
};

using ManagerAutoDelayFn = IRenewAgent*(__stdcall*)();
