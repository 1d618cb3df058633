#include "log/LogLine.h"

#include <Poco/LogStream.h>

#include "log/CLogger.h"
#include "log/LogTextEscaper.h"

namespace bv_transfers {
namespace log_line {

void write(Level level, const std::string& text) noexcept {
  try {
    const std::string line = escapeLogText(text);
    CLogger* logger = CLogger::getInstance();
    if (!logger) return;
    CLogger::lock();
    try {
      Poco::LogStream& stream = logger->getStream();
      switch (level) {
        case Level::kInformation: stream.information(); break;
        case Level::kWarning: stream.warning(); break;
        case Level::kError: stream.error(); break;
      }
      stream << line << std::endl;
    } catch (...) {
      // The line is lost; the mutex is released below, and the next
      // getStream() recovers the stream.
    }
    CLogger::unlock();
  } catch (...) {
    // Nothing escapes a log line.
  }
}

}  // namespace log_line
}  // namespace bv_transfers
