// Working memory of the solver kernels, taken through the host seam.
#pragma once

#include <cstddef>
#include <limits>

#include "host_services.h"

namespace solvers {

// An array of `count` elements from host::allocate, released with its owner.
// ok() is false when the host had no memory for it (or the byte count would
// not fit a size_t); the kernel then reports outOfMemory.
template <typename T>
class HostArray {
 public:
  HostArray() : data_(nullptr) {}
  explicit HostArray(std::size_t count) : data_(take(count)) {}
  ~HostArray() { reset(0); }
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;

  bool ok() const { return data_ != nullptr; }
  T* data() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }

  // Releases the array held and takes one of `count` elements (none for 0).
  void reset(std::size_t count) {
    if (data_ != nullptr) host::release(data_);
    data_ = count == 0 ? nullptr : take(count);
  }

 private:
  static T* take(std::size_t count) {
    return count > std::numeric_limits<std::size_t>::max() / sizeof(T)
               ? nullptr
               : static_cast<T*>(host::allocate(count * sizeof(T)));
  }

  T* data_;
};

}  // namespace solvers
