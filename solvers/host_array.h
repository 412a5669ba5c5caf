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
  explicit HostArray(std::size_t count)
      : data_(count > std::numeric_limits<std::size_t>::max() / sizeof(T)
                  ? nullptr
                  : static_cast<T*>(host::allocate(count * sizeof(T)))) {}
  ~HostArray() {
    if (data_ != nullptr) host::release(data_);
  }
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;

  bool ok() const { return data_ != nullptr; }
  T* data() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_;
};

}  // namespace solvers
