/*
 * Standard namespace URIs as compile-time C strings, shared by the writer and the reader.
 */
#pragma once
// The standard namespace URIs the runtime writes and reads.

namespace soap::ns {

inline constexpr const char* SoapEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* SoapEncoding = "http://schemas.xmlsoap.org/soap/encoding/";
// Xsd2001 is the schema namespace.
inline constexpr const char* Xsd2001 = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* Xsi2001 = "http://www.w3.org/2001/XMLSchema-instance";
// Older instance namespaces stand beside the 2001 one, so answers using any of them can be read.
inline constexpr const char* Xsi1999 = "http://www.w3.org/1999/XMLSchema-instance";
inline constexpr const char* Xsi2000 = "http://www.w3.org/2000/10/XMLSchema-instance";
inline constexpr const char* Wsdl = "http://schemas.xmlsoap.org/wsdl/";
// SOAP 1.1 and SOAP 1.2 binding namespaces of the service description.
inline constexpr const char* WsdlSoap = "http://schemas.xmlsoap.org/wsdl/soap/";
inline constexpr const char* WsdlSoap12 = "http://schemas.xmlsoap.org/wsdl/soap12/";
inline constexpr const char* WsdlHttp = "http://schemas.xmlsoap.org/wsdl/http/";

}  // namespace soap::ns
