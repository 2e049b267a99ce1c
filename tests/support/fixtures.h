#pragma once
// Shared test data: the fixed test record and the request it must become.
#include <memory>
#include <string>

#include "contract/vorka_0602.h"

namespace vorka_test {

std::unique_ptr<vorka::VORKA_0602_Req> MakeTestRequest();

// The exact request bytes for the test record with the operation in ns.
std::string WorkedExampleRequest(const std::string& ns, const std::string& serviceNs);

// Reads a file under tests/data.
std::string ReadTestData(const std::string& relativePath);

}  // namespace vorka_test
