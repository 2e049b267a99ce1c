#pragma once
// The weighing service's own rules: what makes a car-weight record acceptable.
#include <memory>

#include "contract/vorka_0602.h"
#include "service/endpoint.h"

namespace vorka::service {

// EX_SUBRC "0" when the record passes every check, otherwise "4" with a
// BTSSTATUS that names the first field found wrong and what is wrong with it.
std::unique_ptr<VORKA_0602_Resp> SubmitDocument(const VORKA_0602_Req* request);

// The registered VORKA_0602Soap interface served under the service name
// "VORKA_0602", with SubmitDocument_0602 carried out by SubmitDocument.
SoapEndpoint WeighingEndpoint();

}  // namespace vorka::service
