#pragma once
#include <mutex>
#include <utility>

namespace velmaris {

// A value with its own lock. Callers copy or change it inside `with` and act
// after the lock is released; nothing inside may take another lock or wait.
template <typename T>
class guarded {
public:
  guarded() = default;
  explicit guarded(T value) : value_(std::move(value)) {}

  template <typename F>
  decltype(auto) with(F&& f)
  {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  T copy() const
  {
    std::lock_guard lock(mutex_);
    return value_;
  }

private:
  mutable std::mutex mutex_; // guards value_
  T value_{};
};

} // namespace velmaris
