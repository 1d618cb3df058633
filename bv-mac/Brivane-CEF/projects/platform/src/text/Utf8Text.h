#ifndef BRIVANE_PLATFORM_TEXT_UTF8TEXT_H_
#define BRIVANE_PLATFORM_TEXT_UTF8TEXT_H_

#include <cstddef>
#include <string>

namespace brivane {
namespace text {

// text with every byte that does not belong to a well-formed UTF-8
// sequence (overlong forms, surrogates and values past U+10FFFF included)
// replaced by U+FFFD.
std::string validUtf8(const std::string& text);

// The last maxBytes bytes of data at most, starting on a character
// boundary (a cut inside a character drops that character's tail bytes),
// as valid UTF-8.
std::string utf8Tail(const std::string& data, size_t maxBytes);

}  // namespace text
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_TEXT_UTF8TEXT_H_
