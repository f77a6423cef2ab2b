// Result codes of the encryptor and the decryptor (0 is success).
#pragma once

namespace cipherdesk {
enum ResultCode : int {
  kOk = 0,
  kErrOpenSource = -1000,    // the file to read cannot be opened
  kErrOpenException = -999,  // an exception while opening the files
  kErrSourceMissing = -998,  // nothing at the path
  kErrCreateDest = -997,     // no destination, or it cannot be created
  kErrDestException = -996,  // an exception while creating the destination
  kErrProvider = -995,       // no provider context, or the certificate's details cannot be read
  kErrGenKey = -994,
  kErrExportKey = -993,
  kErrNoCert = -992,         // no certificate listed or chosen
  kErrEnvelopeKey = -991,
  kErrWriteHead = -990,
  kErrEncrypt = -989,
  kErrNotEnvelope = -988,    // the file does not begin with "1GT1"
  kErrReadHead = -987,
  kErrSelectCert = -986,     // no operation gives it
  kErrCertDetails = -985,
  kErrWrongCert = -984,
  kErrDecProvider = -983,
  kErrOpenKeyBlock = -982,
  kErrImportKey = -981,
  kErrDecrypt = -980,
  kErrCancelled = -979,      // the certificate dialog was cancelled
  kErrRefusedKey = -978,
};
}  // namespace cipherdesk
