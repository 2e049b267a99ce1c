#pragma once
// The WSDL 1.1 description of a registered interface, made from the registries
// at the moment it is asked for: types of every record the operations reach,
// messages, portType, an RPC/encoded SOAP 1.1 binding and a SOAP 1.2 one, and
// the service with one port for each, as ASP.NET publishes them.
#include <string>

#include "soap/registry.h"

namespace vorka::service {

// The ports are named serviceName + "Soap" and serviceName + "Soap12"; both
// give location as their address. Throws soap::Exception when an operation
// reaches a type with no XML Schema mapping.
std::string WriteDescription(const soap::TIntfEntry& intf, const std::string& serviceName,
                             const std::string& location);

}  // namespace vorka::service
