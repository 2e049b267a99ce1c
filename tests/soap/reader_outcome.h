/*
 * Turns each way of reading one answer into a single Outcome value that gtest can compare with ==
 * and print on failure. Test rows build the expected value with the small builders. Read runs the
 * converter's ReadResponse on a stream with a fresh invocation context. It maps either the result
 * slot or the caught reader exception onto the same shape, so an expected and an actual outcome
 * differ only where the behaviour does.
 */
#pragma once
// What reading one answer gives, in one comparable value: a response record,
// no record, or one of the reader's errors with its texts.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "contract/vorka_0602.h"
#include "soap/converter.h"
#include "soap/errors.h"
#include "soap/unicode.h"

namespace reader_test {

// OtherClass comes only from Read, when the slot holds an object that is not a VORKA_0602_Resp.
enum class Kind { Record, NoRecord, Remotable, DomConvert, XmlDoc, DomParse, OtherClass };

struct Outcome {
  Kind kind = Kind::NoRecord;
  std::u16string subrc, status;              // Record
  std::string message, code, actor, detail;  // errors; the last three for Remotable
  bool recordLeftAfterError = false;         // an error must leave the result slot empty
  // Defaulted equality compares every field, so an expected error also requires the slot flag to
  // be false and every text not given to be empty.
  bool operator==(const Outcome&) const = default;
};

inline Outcome Make(Kind kind, std::string message = {}) {
  Outcome o;
  o.kind = kind;
  o.message = std::move(message);
  return o;
}
inline Outcome Rec(std::u16string subrc, std::u16string status) {
  Outcome o = Make(Kind::Record);
  o.subrc = std::move(subrc);
  o.status = std::move(status);
  return o;
}
inline Outcome None() {
  return Make(Kind::NoRecord);
}
// Code, actor and detail default to empty, which matches an exception whose fault fields are empty
// strings.
inline Outcome Fault(std::string message, std::string code = {}, std::string actor = {},
                     std::string detail = {}) {
  Outcome o = Make(Kind::Remotable, std::move(message));
  o.code = std::move(code);
  o.actor = std::move(actor);
  o.detail = std::move(detail);
  return o;
}
inline Outcome Convert(std::string message) {
  return Make(Kind::DomConvert, std::move(message));
}
// Fixed message: DocError matches only an exception with exactly this text; Read itself builds
// XmlDoc outcomes with whatever message it catches.
inline Outcome DocError() {
  return Make(Kind::XmlDoc, "Element does not contain a single text node");
}
inline Outcome ParseError(std::string message) {
  return Make(Kind::DomParse, std::move(message));
}

inline const char* KindName(Kind k) {
  switch (k) {
    case Kind::Record:
      return "record";
    case Kind::NoRecord:
      return "no record";
    case Kind::Remotable:
      return "ERemotableException";
    case Kind::DomConvert:
      return "ESOAPDomConvertError";
    case Kind::XmlDoc:
      return "EXMLDocError";
    case Kind::DomParse:
      return "EDOMParseError";
    case Kind::OtherClass:
      return "record of another class";
  }
  return "?";
}

// gtest uses this to show an Outcome in a failed comparison; record fields appear only for Record
// and other texts only when non-empty.
inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << KindName(o.kind);
  if (o.kind == Kind::Record)
    *os << " {EX_SUBRC=\"" << soap::ToUtf8(o.subrc) << "\", BTSSTATUS=\"" << soap::ToUtf8(o.status)
        << "\"}";
  if (!o.message.empty()) *os << " message=\"" << o.message << "\"";
  if (!o.code.empty()) *os << " code=\"" << o.code << "\"";
  if (!o.actor.empty()) *os << " actor=\"" << o.actor << "\"";
  if (!o.detail.empty()) *os << " detail=\"" << o.detail << "\"";
  if (o.recordLeftAfterError) *os << " (record left in the slot)";
}

// Reads one answer as the call pipeline does, with a fresh result slot.
inline Outcome Read(soap::TStream& stream,
                    const soap::TMethodDesc& method = vorka::VORKA_0602SoapDesc().Methods[0]) {
  soap::TOPToSoapDomConvert conv;
  soap::TInvContext ctx;
  ctx.Method = &method;
  soap::THeaderList headers;
  // o is filled only in the catch branches; a successful read returns directly and never sets
  // recordLeftAfterError.
  Outcome o;
  try {
    conv.ReadResponse(stream, vorka::VORKA_0602SoapDesc(), method, ctx, headers);
    // An empty slot after a read that did not throw is the no-record case.
    if (!ctx.Result) return None();
    auto* resp = dynamic_cast<vorka::VORKA_0602_Resp*>(ctx.Result.get());
    if (!resp) return Make(Kind::OtherClass);
    return Rec(resp->EX_SUBRC, resp->BTSSTATUS);
  } catch (const soap::ERemotableException& e) {
    o = Fault(e.Message(), e.FaultCode, e.FaultActor, e.FaultDetail);
  } catch (const soap::ESOAPDomConvertError& e) {
    o = Convert(e.Message());
  } catch (const soap::EXMLDocError& e) {
    o = Make(Kind::XmlDoc, e.Message());
  } catch (const soap::EDOMParseError& e) {
    o = ParseError(e.Message());
  }
  // Reached only after one of the four caught errors: notes whether ReadResponse had already put a
  // result in the slot. Exceptions of any other type are not caught here and reach the test.
  o.recordLeftAfterError = ctx.Result != nullptr;
  return o;
}

// Moves the bytes into an in-memory stream and reads with the default method, the first of the
// VORKA_0602 description.
inline Outcome Read(std::string bytes) {
  soap::TMemoryStream stream(std::move(bytes));
  return Read(stream);
}

}  // namespace reader_test
