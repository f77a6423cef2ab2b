// The SOF web service's 35 operations in the order of its message schema,
// each with its request members (kind, name) and the kind of its "return".
// Every table-shaped part of the client (classes, dispatch, stubs, proxies)
// is generated from this one list so that they cannot drift apart.
//
//   X(operation, return kind, members)   members: M(kind, name) ...
//
// Kinds: Str (std::wstring*, optional), Int (int), Short (short),
// Bool (bool), Deal (WS1__sofSecurityEngineDeal*, optional).
#pragma once

#define SOF_OPERATIONS(X, M)                                                          \
  X(VerifySignedData, Bool, M(Str, base64EncodeCert) M(Str, inData) M(Str, signValue)) \
  X(QueryCertTrustList, Str, M(Str, fCtlAltname))                                     \
  X(VerifySignedDataByP7, Bool, M(Str, pkcs7SignData))                                \
  X(SetCertTrustList, Str, M(Str, fCtlAltname) M(Str, fCtlContent) M(Int, fCtlContentLen)) \
  X(GetP7SignDataInfo, Str, M(Str, pkcs7SignData) M(Int, type))                       \
  X(VerifyTimeStamp, Bool, M(Str, content) M(Str, tsResponseData))                    \
  X(PubKeyEncrypt, Str, M(Str, base64EncodeCert) M(Str, inData))                      \
  X(VerifySignedFile, Bool, M(Str, base64EncodeCert) M(Str, inFile) M(Str, signValue)) \
  X(GetServerCertificate, Str, M(Int, certUsage))                                     \
  X(GetCertInfoByOid, Str, M(Str, base64EncodeCert) M(Str, oid))                      \
  X(DelCertTrustList, Str, M(Str, fCtlAltname))                                       \
  X(GetXMLSignatureInfo, Str, M(Str, XMLSignedData) M(Short, type))                   \
  X(VerifySignedDataXML, Bool, M(Str, inData))                                        \
  X(SignData, Str, M(Str, inData))                                                    \
  X(SignFile, Str, M(Str, inFile))                                                    \
  X(GetInstance, Deal, M(Str, appName))                                               \
  X(PriKeyDecrypt, Str, M(Str, inData))                                               \
  X(GenRandom, Str, M(Int, len))                                                      \
  X(SetWebAppName, Str, M(Str, webAppName))                                           \
  X(GetSignMethod, Str, )                                                             \
  X(SetEncryptMethod, Str, M(Int, encryptMethod))                                     \
  X(CreateTimeStampRequest, Str, M(Str, inData))                                      \
  X(GetEncryptMethod, Str, )                                                          \
  X(CreateTimeStampResponse, Str, M(Str, inData))                                     \
  X(ValidateCert, Int, M(Str, base64EncodeCert))                                      \
  X(DecryptFile, Bool, M(Str, key) M(Str, inFile) M(Str, outFile))                    \
  X(SetSignMethod, Str, M(Int, signMethod))                                           \
  X(GetTimeStampInfo, Str, M(Str, tsResponseData) M(Int, type))                       \
  X(SignDataByP7, Str, M(Str, inData))                                                \
  X(EncryptFile, Bool, M(Str, key) M(Str, inFile) M(Str, outFile))                    \
  X(SignDataXML, Str, M(Str, inData))                                                 \
  X(DecryptData, Str, M(Str, key) M(Str, inData))                                     \
  X(QueryCertTrustListAltNames, Str, )                                                \
  X(GetCertInfo, Str, M(Str, base64EncodeCert) M(Int, type))                          \
  X(EncryptData, Str, M(Str, key) M(Str, inData))

// The members of the complex result of SOF_GetInstance, in wire order.
#define SOF_DEAL_MEMBERS(M)                                                         \
  M(Str, alias) M(Str, encryption) M(Str, sessionID) M(Str, signature) M(Str, valcrl) \
  M(Str, valpath) M(Str, valtime) M(Str, webAppName)
