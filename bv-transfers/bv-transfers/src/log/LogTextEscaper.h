#ifndef BV_TRANSFERS_LOG_LOG_TEXT_ESCAPER_H_
#define BV_TRANSFERS_LOG_LOG_TEXT_ESCAPER_H_

#include <string>

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {

// text as it may stand in a log line: printable UTF-8 passes unchanged,
// everything else is written as an escape, so that any value (a Latin-1
// header, a body byte, a file name in another encoding) stays on its own
// line and never fails the stream behind the log:
//  - CR, LF and TAB as "\r", "\n" and "\t";
//  - every other byte below 0x20, DEL, and each byte of a C1 control
//    (U+0080-U+009F) or of a line or paragraph separator (U+2028, U+2029)
//    as "\xHH" (two upper-case hex digits);
//  - each byte that is not part of a well-formed UTF-8 sequence (stray
//    continuation bytes, overlong forms, surrogates, code points beyond
//    U+10FFFF, truncated sequences, 0xF5-0xFF) as "\xHH".
// A backslash in text is kept as it is.
BV_TRANSFERS_EXPORT std::string escapeLogText(const std::string& text);

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_LOG_LOG_TEXT_ESCAPER_H_
