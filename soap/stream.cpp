/*
 * Backs the in-memory stream with one byte string and a cursor that never passes its end, and
 * reads any stream whole, taking a memory stream's bytes directly without copying through Read.
 */
#include "soap/stream.h"

#include <cstring>

namespace soap {

size_t TMemoryStream::Read(void* buffer, size_t count) {
  // Reads stop at the end: with 10 bytes, pos_ 8 and count 5, n is 2.
  size_t n = pos_ < data_.size() ? std::min(count, data_.size() - pos_) : 0;
  if (n) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  if (pos_ == data_.size()) {
    data_.append(static_cast<const char*>(buffer), count);
  } else {
    // An overwrite that runs past the end grows the string first, so memcpy stays inside it.
    if (pos_ + count > data_.size()) data_.resize(pos_ + count);
    std::memcpy(data_.data() + pos_, buffer, count);
  }
  pos_ += count;
}

std::string ReadAll(TStream& stream) {
  if (auto* mem = dynamic_cast<TMemoryStream*>(&stream)) {
    mem->SetPosition(mem->Size());
    return mem->Bytes();
  }
  std::string out;
  stream.SetPosition(0);
  out.resize(static_cast<size_t>(stream.Size()));
  size_t got = 0;
  while (got < out.size()) {
    size_t n = stream.Read(out.data() + got, out.size() - got);
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

}  // namespace soap
