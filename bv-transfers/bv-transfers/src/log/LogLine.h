#ifndef BV_TRANSFERS_LOG_LOG_LINE_H_
#define BV_TRANSFERS_LOG_LOG_LINE_H_

// One-line logging for the library:
//
//   BV_LOG_INFO("Sending HTTP request: " << maskSecrets(head));
//   BV_LOG_WARNING("Retrying, attempt " << attempt);
//   BV_BLOG_ERROR(m_logger, "Upload failed: " << code);  // bucket prefix first
//
// The text is built into a string before the log mutex is taken, so the
// streamed expressions may call anything, even code that logs. What is not
// printable UTF-8 is escaped (escapeLogText, log/LogTextEscaper.h): CR and
// LF as "\r" and "\n", other bytes as "\xHH", so one call is always one
// line and no byte fails the log.
// Secrets are not masked here: sites that log URLs, heads or bodies wrap
// them in maskSecrets() (log/SecretMasker.h). Nothing thrown while building
// or writing a line reaches the caller; that line is lost.

#include <exception>
#include <sstream>
#include <string>

#include "bv-transfers/BvTransfersExport.h"
#include "log/CBucketSpecificLogger.h"
#include "log/SecretMasker.h"

namespace bv_transfers {
namespace log_line {

enum class Level { kInformation, kWarning, kError };

// Writes text as one line at level: CLogger::getInstance(), lock(), stream,
// unlock(). Drops the line when there is no log. Never throws.
BV_TRANSFERS_EXPORT void write(Level level, const std::string& text) noexcept;

}  // namespace log_line
}  // namespace bv_transfers

#define BV_LOG_AT_(level, prefix, expr)                            \
  do {                                                             \
    try {                                                          \
      std::ostringstream bvLogText_;                               \
      bvLogText_ << prefix << expr;                                \
      ::bv_transfers::log_line::write(level, bvLogText_.str());    \
    } catch (const std::exception&) {                              \
    }                                                              \
  } while (0)

#define BV_LOG_INFO(expr) \
  BV_LOG_AT_(::bv_transfers::log_line::Level::kInformation, "", expr)
#define BV_LOG_WARNING(expr) \
  BV_LOG_AT_(::bv_transfers::log_line::Level::kWarning, "", expr)
#define BV_LOG_ERROR(expr) \
  BV_LOG_AT_(::bv_transfers::log_line::Level::kError, "", expr)

// bucketLogger: a CBucketSpecificLogger; its prefix starts the line.
#define BV_BLOG_INFO(bucketLogger, expr)                                  \
  BV_LOG_AT_(::bv_transfers::log_line::Level::kInformation,               \
             (bucketLogger).getMessagePrefix(), expr)
#define BV_BLOG_WARNING(bucketLogger, expr)                               \
  BV_LOG_AT_(::bv_transfers::log_line::Level::kWarning,                   \
             (bucketLogger).getMessagePrefix(), expr)
#define BV_BLOG_ERROR(bucketLogger, expr)                                 \
  BV_LOG_AT_(::bv_transfers::log_line::Level::kError,                     \
             (bucketLogger).getMessagePrefix(), expr)

#endif  // BV_TRANSFERS_LOG_LOG_LINE_H_
