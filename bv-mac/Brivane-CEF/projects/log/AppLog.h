#ifndef BRIVANE_LOG_APP_LOG_H_
#define BRIVANE_LOG_APP_LOG_H_

// One-line logging for the application:
//
//   BRIVANE_LOG_INFO("Registering query handler for name " << name);
//   BRIVANE_LOG_ERROR("Failed to parse JSON!");
//
// The text is built before the log mutex is taken, so the streamed
// expressions may call anything, even code that logs. Every line is capped
// and escaped by CBrivaneLogger::write. Secrets are not masked here: sites
// that log page or server text mask it first. Nothing thrown while building
// or writing a line reaches the caller; that line is lost.

#include <exception>
#include <sstream>

#include "log/CBrivaneLogger.h"

#define BRIVANE_LOG_AT_(level, expr)                            \
  do {                                                          \
    try {                                                       \
      std::ostringstream brivaneLogText_;                       \
      brivaneLogText_ << expr;                                  \
      ::brivane::CBrivaneLogger::write(level, brivaneLogText_.str()); \
    } catch (const std::exception&) {                           \
    }                                                           \
  } while (0)

#define BRIVANE_LOG_INFO(expr) \
  BRIVANE_LOG_AT_(::brivane::CBrivaneLogger::Level::kInformation, expr)
#define BRIVANE_LOG_WARNING(expr) \
  BRIVANE_LOG_AT_(::brivane::CBrivaneLogger::Level::kWarning, expr)
#define BRIVANE_LOG_ERROR(expr) \
  BRIVANE_LOG_AT_(::brivane::CBrivaneLogger::Level::kError, expr)

#endif  // BRIVANE_LOG_APP_LOG_H_
