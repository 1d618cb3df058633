#ifndef BRIVANE_LOG_LOG_LINE_TEXT_H_
#define BRIVANE_LOG_LOG_LINE_TEXT_H_

#include <string>

namespace brivane {

// The most bytes of a statement's text that reach the log; the rest is cut
// at a character boundary and the line says how long the text was.
const std::string::size_type kMaxLogTextBytes = 4096;

// text cut to at most maxBytes (never inside a UTF-8 sequence), with
// " [cut, N bytes in all]" appended when it was longer.
std::string capLogText(const std::string& text, std::string::size_type maxBytes);

// The one step between a statement's text and the application log: capped
// to kMaxLogTextBytes, then escaped with the library's rule
// (bv_transfers::escapeLogText: every byte that is not printable UTF-8
// becomes an escape, CR and LF as "\r" and "\n"), so that one statement is
// always one line of valid text.
std::string appLogLineText(const std::string& text);

}  // namespace brivane

#endif  // BRIVANE_LOG_LOG_LINE_TEXT_H_
