/*
 * Supplies intrusive reference counting and a text type to the browser interfaces. An object
 * carries its own count, starting at 0, through IMPLEMENT_REFCOUNTING; CefRefPtr raises it when it
 * takes a pointer and lowers it when destroyed, and the release that reaches 0 deletes the object.
 * Counted objects must therefore come from new. CefString keeps UTF-8 and converts wide text on
 * the way in and out.
 */
#ifndef BRIVANE_CEF_STANDIN_CEF_BASE_H_
#define BRIVANE_CEF_STANDIN_CEF_BASE_H_

// Minimal ref-counting and text types of the embedded-browser layer.

#include <atomic>
#include <string>

class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // True when this call released the last reference (the object is gone).
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;

 protected:
  // Protected, so that outside code can't delete through this base and has to go through
  // Release().
  virtual ~CefBaseRefCounted() {}
};

// Intrusive pointer: every copy holds one reference.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() : ptr_(nullptr) {}
  CefRefPtr(std::nullptr_t) : ptr_(nullptr) {}
  // Because the count lives in the object, a raw pointer that is already held elsewhere can be
  // wrapped again.
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
  // Takes over the reference of `other`, so the count does not change.
  CefRefPtr(CefRefPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }
  // The by-value parameter already holds its own reference. After the swap it carries the old
  // pointer and releases it on return, which also makes self-assignment work.
  CefRefPtr& operator=(CefRefPtr other) noexcept {
    T* old = ptr_;
    ptr_ = other.ptr_;
    other.ptr_ = old;
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  operator T*() const { return ptr_; }

 private:
  T* ptr_;
};

// Adds AddRef/Release/HasOneRef to a class derived from CefBaseRefCounted.
#define IMPLEMENT_REFCOUNTING(ClassName)                                      \
 public:                                                                      \
  void AddRef() const override { ref_count_.fetch_add(1); }                   \
  bool Release() const override {                                             \
    if (ref_count_.fetch_sub(1) == 1) {                                       \
      delete static_cast<const ClassName*>(this);                             \
      return true;                                                            \
    }                                                                         \
    return false;                                                             \
  }                                                                           \
  bool HasOneRef() const override { return ref_count_.load() == 1; }          \
                                                                              \
 private:                                                                     \
  mutable std::atomic<int> ref_count_{0}

// UTF-8 text; wide text is UTF-32 (wchar_t on Linux).
class CefString {
 public:
  CefString() {}
  CefString(const std::string& utf8) : utf8_(utf8) {}
  CefString(const char* utf8) : utf8_(utf8 ? utf8 : "") {}
  CefString(const std::wstring& wide) {
    for (wchar_t wc : wide) {
      const unsigned long c = static_cast<unsigned long>(wc);
      if (c < 0x80) {
        utf8_ += static_cast<char>(c);
      } else if (c < 0x800) {
        utf8_ += static_cast<char>(0xC0 | (c >> 6));
        utf8_ += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        // For example, U+20AC becomes the bytes E2 82 AC.
        utf8_ += static_cast<char>(0xE0 | (c >> 12));
        utf8_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        utf8_ += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        utf8_ += static_cast<char>(0xF0 | (c >> 18));
        utf8_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        utf8_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        utf8_ += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }

  std::string ToString() const { return utf8_; }
  std::wstring ToWString() const {
    std::wstring out;
    for (std::string::size_type i = 0; i < utf8_.size();) {
      const unsigned char b = static_cast<unsigned char>(utf8_[i]);
      // The lead byte tells how many continuation bytes follow.
      const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
      // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
      // three further bytes. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
      unsigned long c = extra == 0 ? b : b & (0x3F >> extra);
      ++i;
      // The size check ends a sequence cut short by the end of the text.
      for (int k = 0; k < extra && i < utf8_.size(); ++k, ++i) {
        c = (c << 6) | (static_cast<unsigned char>(utf8_[i]) & 0x3F);
      }
      out += static_cast<wchar_t>(c);
    }
    return out;
  }
  bool empty() const { return utf8_.empty(); }

 private:
  std::string utf8_;
};

#endif  // BRIVANE_CEF_STANDIN_CEF_BASE_H_
