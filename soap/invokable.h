#pragma once
// Invokable interfaces: what a cast of the service client hands out. The
// reference count is kept for the interface's users; the client that owns
// the proxy destroys it, never the count.
#include <atomic>
#include <utility>

#include "soap/intf.h"

namespace soap {

class IInvokable {
 public:
  virtual ~IInvokable() = default;
  int AddRef() { return ++refs_; }
  int Release() { return --refs_; }
  int RefCount() const { return refs_; }

 private:
  std::atomic<int> refs_{0};
};

// A counted reference to an interface, released when it goes out of scope.
template <class I>
class IntfRef {
 public:
  IntfRef() = default;
  explicit IntfRef(I* p) : p_(p) {}  // adopts one reference already taken
  IntfRef(const IntfRef& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  IntfRef(IntfRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  IntfRef& operator=(IntfRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~IntfRef() {
    if (p_) p_->Release();
  }
  I* operator->() const { return p_; }
  I& operator*() const { return *p_; }
  I* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  I* p_ = nullptr;
};

}  // namespace soap
