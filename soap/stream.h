#pragma once
// Byte streams: what the request writer fills, the HTTP node posts and reads
// into, and the answer reader parses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace soap {

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes from the current position; returns how many were read.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes at the current position, growing the stream as needed.
  virtual void Write(const void* buffer, size_t count) = 0;
  virtual uint64_t Size() const = 0;
  virtual uint64_t Position() const = 0;
  virtual void SetPosition(uint64_t pos) = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  uint64_t Size() const override { return data_.size(); }
  uint64_t Position() const override { return pos_; }
  void SetPosition(uint64_t pos) override { pos_ = pos > data_.size() ? data_.size() : pos; }

  // The whole content, whatever the position.
  const std::string& Bytes() const { return data_; }
  std::string& Bytes() { return data_; }
  // Room for what is about to be written, so that a large body is not copied
  // again and again while it grows.
  void Reserve(size_t bytes) { data_.reserve(bytes); }
  void Clear() {
    data_.clear();
    pos_ = 0;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads a whole stream from its first byte, leaving the position at its end.
std::string ReadAll(TStream& stream);

}  // namespace soap
