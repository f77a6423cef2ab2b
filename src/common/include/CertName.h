// Values out of a certificate's X.500 name text (CertNameToStrW,
// CERT_X500_NAME_STR), its serial number, its expiry state, and the scan of
// the "ROOT" store for the authority's own roots.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "tagCertInfo.h"

// Each gives the value of one attribute, from after its key up to the next
// comma; empty when absent. A key counts only where an attribute begins (the
// start of the text or after a separator outside quotes), so a value holding
// "O=" is not taken for the organisation.
CString CertGetCN(CString name);         // to the end of the text when no comma follows
CString CertGetSubjectCN(CString name);  // likewise
CString CertGetO(CString name);
CString CertGetG(CString name);
CString CertGetOU(CString name);
CString CertGetOID1(CString name);
CString CertGetBusinessCategory(CString name);
CString CertGetMember(CString name);
CString CertGetOID1111(CString name);  // to the end when no comma follows
CString CertGetOID1113(CString name);  // likewise
CString CertGetOID26(CString name);    // likewise
CString CertGetProvinceCity(CString name);

// Serial number, most significant byte first, lower-case hex, at most 24 digits.
CString CertGetSerialHex(PCCERT_CONTEXT cert);
CString ReverseHexBytes(CString hex);
// 0: more than 90 days left; 1: 0 to 90 days; -1: expired.
int CertCheckExpiry(PCCERT_CONTEXT cert);
// 0 on success, 1 on failure; with a null buffer the needed length is stored.
int AnsiToWideBuf(const char* text, int* needed, wchar_t* buffer);
// 1 after a completed scan, 0 when the store cannot be opened.
int CollectRootCerts(std::vector<tagCertInfo>& out);
