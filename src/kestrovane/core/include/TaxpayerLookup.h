// The outside program's taxpayer look-up ("getuserinfo"): what a request
// lacks, the query it makes, and the code each answer of the tax data
// service ends in ("S_OK" with its one record, else a "-200xx" code).
#pragma once

#include <string>

#include "JsonReply.h"

namespace kova {

// The error code of a request without a serial number or without both
// codes; empty when the look-up can be made.
std::string UserinfoRequestError(const std::string& serial, const std::string& swglm, const std::string& shxydm);

// The query's key: the tax administration code when there is one, else the
// social credit code; each escaped, so that it stays one value of the URL.
std::string TaxQueryKey(const std::string& swglm, const std::string& shxydm);

// The code of a transfer that brought no answer to read (its transport code,
// the answer's text); empty when the answer is to be read.
std::string TaxTransferCode(int transport_code, const std::string& answer);

// The code of an answer read.
std::string TaxAnswerCode(const DiShuiReply& reply);

}  // namespace kova
