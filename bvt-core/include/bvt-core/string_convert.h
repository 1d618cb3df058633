#ifndef BVT_CORE_STRING_CONVERT_H_
#define BVT_CORE_STRING_CONVERT_H_

#include <string>

#if defined(BVT_CORE_BUILD)
#define BVT_CORE_EXPORT __attribute__((visibility("default")))
#else
#define BVT_CORE_EXPORT
#endif

namespace bv_transfers {
namespace string_convert {

// UTF-8 to wide text (one wchar_t per code point). Every byte that does not
// start a well-formed UTF-8 sequence (stray continuation bytes, truncated or
// overlong sequences, encoded surrogates, values past U+10FFFF) becomes one
// U+FFFD; the rest of the input is still converted. The output is replaced.
BVT_CORE_EXPORT void StringToWstring(const std::string& in, std::wstring& out);

// Wide text to UTF-8. A wide character that is not a Unicode scalar value
// (a surrogate, or past U+10FFFF) becomes U+FFFD; the rest is still
// converted. The output is replaced.
BVT_CORE_EXPORT void WStringToString(const std::wstring& in, std::string& out);

}  // namespace string_convert
}  // namespace bv_transfers

#endif  // BVT_CORE_STRING_CONVERT_H_
