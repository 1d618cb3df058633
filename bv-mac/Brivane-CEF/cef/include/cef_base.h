#ifndef BV_CEF_INCLUDE_CEF_BASE_H_
#define BV_CEF_INCLUDE_CEF_BASE_H_

#include <atomic>

#include "include/internal/cef_ptr.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

// Base of every reference-counted object of the framework. Classes derive
// from it virtually, so that an object with several handler bases has one
// count.
class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // Returns true when this call released the last reference (the object is
  // deleted then).
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() {}
};

// Older name of the same base.
typedef CefBaseRefCounted CefBase;

// The count behind IMPLEMENT_REFCOUNTING; safe to use from any thread.
class CefRefCount {
 public:
  CefRefCount() : count_(0) {}
  CefRefCount(const CefRefCount&) = delete;
  CefRefCount& operator=(const CefRefCount&) = delete;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when the count reached zero.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 private:
  mutable std::atomic<int> count_;
};

#define IMPLEMENT_REFCOUNTING(ClassName)                          \
 public:                                                          \
  void AddRef() const override { bv_ref_count_.AddRef(); }        \
  bool Release() const override {                                 \
    if (bv_ref_count_.Release()) {                                \
      delete static_cast<const ClassName*>(this);                 \
      return true;                                                \
    }                                                             \
    return false;                                                 \
  }                                                               \
  bool HasOneRef() const override { return bv_ref_count_.HasOneRef(); } \
                                                                  \
 private:                                                         \
  CefRefCount bv_ref_count_

#endif  // BV_CEF_INCLUDE_CEF_BASE_H_
