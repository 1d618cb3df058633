#ifndef BV_CEF_INCLUDE_BASE_CEF_CALLBACK_H_
#define BV_CEF_INCLUDE_BASE_CEF_CALLBACK_H_

#include <functional>
#include <utility>

namespace base {

// A bound call with no arguments left, copyable; running a null one does
// nothing.
class Closure {
 public:
  Closure() {}
  explicit Closure(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() const {
    if (fn_) fn_();
  }
  bool is_null() const { return !fn_; }
  void Reset() { fn_ = nullptr; }

 private:
  std::function<void()> fn_;
};

}  // namespace base

#endif  // BV_CEF_INCLUDE_BASE_CEF_CALLBACK_H_
