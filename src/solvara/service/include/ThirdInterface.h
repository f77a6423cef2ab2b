// The dispatcher of the local JSON interface: frames a request, picks the
// operation by its exact "url" name and gives every handler its two ways to
// answer.
#pragma once

#include <json/json.h>
#include <windows.h>
#include <wincrypt.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "KeyBytes.h"
#include "annotated_mutex.h"
#include "ProfileCache.h"
#include "RequestJson.h"

class CClientContext;
class CHttpServer;
namespace solvara {
struct RequestScan;
}
class CKeyList;
struct KovaDllEntry;
struct CertEntry;

// Which flow the dialog serves for a request handed to it:
// 0 login verified by the server, 1 login answered with the signature,
// 2 certificate selection.
extern int g_nDialogFlow;

// The styled JSON text of a reply: members sorted, three-blank indentation,
// " : " between name and value, a line feed at the end; bytes above 127 stay
// as they are (the reply is converted to UTF-8 as a whole afterwards).
std::string StyledJson(const Json::Value& value);

// Signs `bytes` with the key of a certificate entry whose application the
// user has opened with the PIN: SM2 keys sign the SM3 digest with the Z value;
// RSA keys the digest the certificate's signature algorithm names (SHA-1 in
// its DigestInfo, a bare SHA-256 or SM3 digest otherwise), whose identifier
// goes to `rsa_digest`. `signed_input` gets what the key signed. 0 signed,
// 1 the digest failed, 2 the signature failed.
int KeySign(CertEntry* e, KeyBytes bytes, std::vector<BYTE>* signed_input, std::vector<BYTE>* signature,
            int* rsa_digest);

// Appends the DER head of a PKCS #1 DigestInfo for SHA-1.
void WriteSha1DigestInfoPrefix(std::vector<BYTE>* out);

// A file read whole in binary into a buffer 16 bytes longer than the file,
// zero-filled past it; false when it cannot be opened or is empty.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* data, size_t* length);

// The XML signature: the template file with the digest, signature and
// certificate texts set and the data's root element inside its "Object",
// serialised from its root element; false when the data is not XML or the
// template does not load or lacks one of the four elements.
bool FillSignatureTemplate(const std::string& template_path, const std::string& data, const std::string& signature,
                           const std::string& digest, const std::string& cert, std::string* result);

// What a key signing gives: the Base64 of the digest (or of the SHA-1
// DigestInfo block), of the signature, and the certificate entry used (none
// when the signing component signed).
struct KeySignature {
  std::string digest;
  std::string signature;
  CertEntry* entry = nullptr;
  // Keeps the key list as it was while the caller uses the entry.
  std::unique_lock<kova::RecursiveMutex> lock;
};

class CThirdInterface {
 public:
  using Handler = int (CThirdInterface::*)();
  struct Operation {
    const char* name;
    Handler handler;
    // Answers from memory at once: the replies the worker holds may wait for it.
    bool answers_at_once = false;
  };
  // Every name the service accepts, one entry per name.
  static const std::vector<Operation>& Operations();
  // The refusal of a request whose body is not text that converts whole.
  static const char kNotWholeText[];
  // The replies of key requests the service does not let a page make.
  static const char kCounterUnsaved[];
  static const char kPageCooling[];
  static const char kEntryOpen[];
  static const char kLastTryInDialog[];
  static const char kChangeOnLastTry[];

  CThirdInterface();
  virtual ~CThirdInterface() = default;

  // Frames a connection's request text (solvara::FrameRequest) and, when it
  // is complete, takes its body, stored in the ANSI code page (a preflight's
  // is dropped), copies its Origin into `scan` and leaves in `text` what
  // came behind it, the next request's beginning: solvara::kFrameComplete,
  // kFrameIncomplete (wait for more) or kFrameDiscard (not a request to
  // serve: discard, close the connection).
  int ParseRequest(std::string* text, solvara::RequestScan* scan, const std::vector<std::string>& allowed_hosts,
                   u_short port);
  int Dispatch(CClientContext* context);
  // Where the request being served comes from: its Origin header's value,
  // empty when it has none (a program of this machine) or has been answered.
  std::string RequestOrigin() const;
  // Answers a request with the envelope's error without running anything.
  void Refuse(CClientContext* context, const std::string& text);
  void ReplyError(const std::string& text);
  // The reply for a key whose user PIN is locked, as SOF_Login gives it.
  bool ReplyPinLocked();
  // After the PIN dialog: true for IDOK; otherwise the locked or the
  // cancelled reply is sent and the result is false.
  bool ReplyPinAnswer(INT_PTR result);
  // A page whose PIN entries the person keeps cancelling is answered at once
  // (true) for a while.
  bool PageCoolingReplied();
  // The request comes from a page and the key of `e` has one try of its
  // user PIN left: no page spends it.
  bool PageWouldSpendLastTry(CertEntry* e);
  // After a failed handler: the error reply, unless the request was answered
  // or handed to the dialog already.
  void ReplyErrorIfPending(const std::string& text);
  int SendReply(const std::string& json);

  // The folder of the running program, without a trailing backslash.
  void SetProgramDir(const std::string& dir) { m_strProgramDir = dir; }
  const std::string& ProgramDir() const { return m_strProgramDir; }

  // The keys and the device-ID table the key operations work on (owned by the dialog).
  void SetKeyList(CKeyList* keys) { m_pKeys = keys; }
  CKeyList* Keys() const { return m_pKeys; }

  // Handlers.
  int OnGetVersion();
  int OnGetUserList();
  int OnGetDeviceIDList();
  int OnExportUserCert();
  int OnExportExChangeUserCert();
  int OnLoginSD();
  int OnChangePassWd();
  int OnLoginByServer();
  int OnGetUserInfo();
  int OnGetCertInfoLoc();
  int OnSelectCert();
  int OnLogin();
  int OnSignData();
  // Signing through the signing component with a certificate the caller
  // names, or on the key with the certificate of this serial (after the PIN
  // dialog); 0 signed, otherwise the request has been answered with an error.
  int SignWithComponentCert(const std::string& cert, const std::string& data, std::string* signature);
  int SignWithKey(const std::string& serial, const std::string& data, KeySignature* out);
  // The same over data already in UTF-8, read where it lies.
  int SignUtf8WithKey(const std::string& serial, std::string_view utf8, KeySignature* out);
  // File and PKCS #7 signing, and the capability probe.
  int OnSignFile();
  int OnVerifySignedFile();
  int OnSignDataByP7();
  int OnSignDataXML();
  int OnCheckSupport();
  // Encryption and decryption with the key.
  int OnEncryptData();
  int OnDecryptData();
  int OnEncryptFile();
  int OnDecryptFile();
  int OnPubKeyEncrypt();
  int OnPriKeyDecrypt();
  // 0 with the Base64 ciphertext or the plaintext text, else non-zero after the failure reply.
  int SymmEncrypt(const std::string& key, const std::string& data, std::string* result);
  int SymmDecrypt(const std::string& key, const std::string& base64, std::string* result);
  // On the loaded file: 0 after the success reply, else non-zero after the failure reply.
  int SymmEncryptFile(const std::string& key, const std::string& out_path);
  int SymmDecryptFile(const std::string& key, const std::string& out_path);
  // Server target and the operations the authority's server performs.
  int OnSetServer();
  int OnSetSignMethod();
  int OnGetSignMethod();
  int OnSetEncryptMethod();
  int OnGetEncryptMethod();
  int OnGenRandom();
  int OnGetInstance();
  int OnGetCertInfo();
  int OnGetCertInfoByOid();
  int OnValidateCert();
  int OnVerifySignedData();
  int OnVerifySignedDataByP7();
  int OnVerifySignedDataXML();
  int OnGetP7SignDataInfo();
  int OnGetXMLSignatureInfo();

  // The algorithm code the key's symmetric operations use (SOF_SetEncryptMethod's).
  int EncryptMethod() const { return m_nEncryptMethod; }
  void SetEncryptMethod(int method) { m_nEncryptMethod = method; }

 protected:
  // Text member of the request; a missing member or a non-string reads as empty.
  std::string Member(const char* name) const;
  // The same text where it lies (in the body or in the parsed request), not
  // copied: valid while the request is served.
  std::string_view MemberInPlace(const char* name) const;
  // A member of the request with its long values in place (a missing one
  // becomes null), and the whole request so.
  Json::Value& RequestMember(const char* name);
  const Json::Value& WholeRequest();
  std::string ConfigPath() const { return m_strProgramDir + "\\config\\config.ini"; }

 private:
  int ExportCert(int sign);
  // The frame of the server-side operations: the gate, members that answer
  // "interface format is error" themselves when of the wrong kind, the route
  // by the operation's plain name, and the replies.
  bool ServerGate();
  bool IntMember(const char* name, int* out);
  bool TextMember(const char* name, std::string* out);
  bool ByRest(const char* plain) const;
  int Rest(const char* path, std::string* reply);
  int ReplyWith(const char* name, const Json::Value& value);
  int FailDetailed(const std::string& text);
  int SetMethod(bool sign);
  int GetMethod(bool sign);
  int CertInfoFromServer(bool by_oid);
  int VerifyOnServer(bool xml);
  int SignatureInfoFromServer(bool xml);
  bool CheckSymmKey(const std::string& key);
  ULONG SymmCipher(bool encrypt, const std::string& key, const std::vector<unsigned char>& input,
                   std::vector<unsigned char>* output);
  int FileCipher(bool encrypt);
  int WriteOutFile(const std::string& path, const unsigned char* data, size_t size, const unsigned char* tail,
                   size_t tail_size, const char* open_failure);
  // The certificate with this serial text after a refresh; the key list stays
  // locked through `lock` while the caller uses the entry.
  CertEntry* FindCertLocked(const std::string& serial, std::unique_lock<kova::RecursiveMutex>* lock);
  // The answer for a type code, or false for a type the operation does not know.
  bool CertInfoAnswer(PCCERT_CONTEXT cert, const struct CertEntry* entry, int type, std::string* answer);
  bool ReadType(int* type);
  int ReplyCertInfo(const BYTE* der, size_t length, const CertEntry* entry, int type);
  std::string_view Body() const { return std::string_view(m_strBody).substr(m_nBodyAt); }
  // Lets go of a large body and what was read from it.
  void ReleaseLargeBody();

  // State of the dispatcher, in the order the service keeps it.
  std::string m_strBody;
  // Where the body begins in m_strBody: a large one stays in the text it
  // arrived in, behind its head, rather than being moved to the front.
  size_t m_nBodyAt = 0;
  // The body was not UTF-8 that converts whole to the ANSI code page: the
  // request is refused rather than served with '?' for what did not convert.
  bool m_bBodyNotText = false;
  Json::Value m_jsonRequest;
  // Where its long values lie in m_strBody, until they are put back.
  solvara::LiftedValues m_lifted;
  CClientContext* m_pClientContext = nullptr;
  int m_nSignMethod = 0;
  int m_nEncryptMethod = 0x101;
  int m_nXmlDigest = 2;
  int m_bServerSet = 0;
  std::string m_strMethod;
  std::string m_strServer;
  unsigned short m_nPort = 8000;
  std::vector<unsigned char> m_pFileData;
  size_t m_nFileLen = 0;
  std::string m_strProgramDir;
  CKeyList* m_pKeys = nullptr;
  solvara::ProfileCache m_config;
  // GetVersion's reply, kept for the version text it was written for: a
  // watchdog asks for it again and again.
  std::string m_strVersion;
  std::string m_strVersionReply;
};
