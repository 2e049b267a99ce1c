#pragma once
// The error kinds of the SOAP runtime. Every failure travels as one of these
// exceptions up to the single error display of the application.
#include <stdexcept>
#include <string>

namespace soap {

// The ordinary error kind: carries a message text (UTF-8).
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Transport and endpoint errors. HttpStatus is the refused status code, else 0.
class ESOAPHTTPException : public Exception {
 public:
  explicit ESOAPHTTPException(std::string message, int httpStatus = 0)
      : Exception(std::move(message)), HttpStatus(httpStatus) {}
  int HttpStatus;
};

// A SOAP fault (or a header that must be understood). Texts are UTF-8.
class ERemotableException : public Exception {
 public:
  explicit ERemotableException(std::string message, std::string faultCode = {},
                               std::string faultActor = {}, std::string faultDetail = {})
      : Exception(std::move(message)),
        FaultActor(std::move(faultActor)),
        FaultCode(std::move(faultCode)),
        FaultDetail(std::move(faultDetail)) {}
  std::string FaultActor;
  std::string FaultCode;
  std::string FaultDetail;
};

// Data the converter cannot write, or an answer that is not a usable envelope.
class ESOAPDomConvertError : public Exception {
  using Exception::Exception;
};

// An answer or description that is not well-formed XML.
class EDOMParseError : public Exception {
 public:
  EDOMParseError(std::string message, std::string reason, int line, std::string srcText)
      : Exception(std::move(message)),
        Reason(std::move(reason)),
        Line(line),
        SrcText(std::move(srcText)) {}
  std::string Reason;
  int Line;
  std::string SrcText;
};

class EXMLDocError : public Exception {
  using Exception::Exception;
};

class EIntfCastError : public Exception {
  using Exception::Exception;
};

// The silent abort: ends an action without anything being shown.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

}  // namespace soap
