#ifndef BRIVANE_LOG_LOG_TEXT_ESCAPER_H_
#define BRIVANE_LOG_LOG_TEXT_ESCAPER_H_

#include <string>

namespace brivane {

// The one escaping step of every application log line: text with each byte
// that is not printable UTF-8 written as an escape, so that one statement is
// always one line of valid text. CR, LF and TAB become "\r", "\n", "\t";
// other control bytes (C0, DEL, C1) and bytes outside a well-formed UTF-8
// sequence become "\xHH". Everything else, backslashes included, is kept.
std::string escapeLogText(const std::string& text);

// The most bytes of a statement's text that reach the log; the rest is cut
// at a character boundary and the line says how long the text was.
const std::string::size_type kMaxLogTextBytes = 4096;

// text cut to at most maxBytes (never inside a UTF-8 sequence), with
// " [cut, N bytes in all]" appended when it was longer.
std::string capLogText(const std::string& text, std::string::size_type maxBytes);

}  // namespace brivane

#endif  // BRIVANE_LOG_LOG_TEXT_ESCAPER_H_
