/*
 * Keeps text in a single UTF-16 string and converts at the edges: UTF-8 and wide input on the way
 * in, and again on every ToString or ToWString call, which returns a new string.
 */
#ifndef BV_CEF_INCLUDE_INTERNAL_CEF_STRING_H_
#define BV_CEF_INCLUDE_INTERNAL_CEF_STRING_H_

#include <string>

// Text as the browser framework passes it: UTF-16 storage, built from and
// turned into UTF-8 (std::string) and wide (std::wstring, UTF-32 here) text.
// Ill-formed input sequences become U+FFFD; nothing throws.
class CefString {
 public:
  CefString() {}
  CefString(const std::string& utf8) { FromString(utf8); }
  // Null gives an empty string; the check is needed because building a std::string from null is
  // undefined.
  CefString(const char* utf8) {
    if (utf8) FromString(std::string(utf8));
  }
  CefString(const std::wstring& wide) { FromWString(wide); }
  CefString(const wchar_t* wide) {
    if (wide) FromWString(std::wstring(wide));
  }
  CefString(const std::u16string& utf16) : str_(utf16) {}
  CefString(const char16_t* utf16) {
    if (utf16) str_ = utf16;
  }

  void FromString(const std::string& utf8);
  void FromWString(const std::wstring& wide);
  void FromString16(const std::u16string& utf16) { str_ = utf16; }

  std::string ToString() const;
  std::wstring ToWString() const;
  const std::u16string& ToString16() const { return str_; }

  operator std::string() const { return ToString(); }

  bool empty() const { return str_.empty(); }
  // Counts UTF-16 code units, not characters: U+1F600 is a surrogate pair and counts as 2.
  size_t length() const { return str_.length(); }
  size_t size() const { return str_.size(); }
  const char16_t* c_str() const { return str_.c_str(); }
  void clear() { str_.clear(); }

  friend bool operator==(const CefString& a, const CefString& b) { return a.str_ == b.str_; }
  friend bool operator!=(const CefString& a, const CefString& b) { return a.str_ != b.str_; }
  // Orders by code unit, not code point: U+1F600, stored as D83D DE00, sorts before U+FF5E.
  friend bool operator<(const CefString& a, const CefString& b) { return a.str_ < b.str_; }

 private:
  std::u16string str_;
};

#endif  // BV_CEF_INCLUDE_INTERNAL_CEF_STRING_H_
