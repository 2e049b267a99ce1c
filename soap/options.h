#pragma once
// Option sets of the converter and of the HTTP node: small bit sets over enums.
#include <cstdint>
#include <initializer_list>

namespace soap {

template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> items) {
    for (E e : items) bits_ |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr void Include(E e) { bits_ |= Bit(e); }
  constexpr void Exclude(E e) { bits_ &= ~Bit(e); }
  constexpr void Set(E e, bool on) { on ? Include(e) : Exclude(e); }
  constexpr uint32_t Bits() const { return bits_; }
  friend constexpr bool operator==(TSet, TSet) = default;

 private:
  static constexpr uint32_t Bit(E e) { return uint32_t{1} << static_cast<unsigned>(e); }
  uint32_t bits_ = 0;
};

// Converter options, in their declared order.
enum class TSOAPConvertOption {
  soSendUntyped,
  soSendMultiRefObj,
  soTryAllSchema,
  soRootRefNodesToBody,
  soDocument,
  soReturnSuccessForFault,
  soUTF8InHeader,
  soDontSendEmptyNodes,
  soDontClearOutBoundHeaders,
  soCacheMimeResponse,
  soLiteralParams,
  soUTF8EncodeXML,
};
using TSOAPConvertOptions = TSet<TSOAPConvertOption>;

// HTTP node options, bit 0 first.
enum class TSOAPInvokeOption {
  soNoValueForEmptySOAPAction,
  soIgnoreInvalidCerts,
  soNoSOAPActionHeader,
  soAutoCheckAccessPointViaUDDI,
};
using TSOAPInvokeOptions = TSet<TSOAPInvokeOption>;

}  // namespace soap
