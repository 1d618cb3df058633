#include "log/LogLine.h"

#include <Poco/LogStream.h>

#include "log/CLogger.h"

namespace bv_transfers {
namespace log_line {

std::string escapeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void write(Level level, const std::string& text) noexcept {
  try {
    const std::string line = escapeLineBreaks(text);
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
      // The line is lost; the mutex is released below.
    }
    CLogger::unlock();
  } catch (...) {
    // Nothing escapes a log line.
  }
}

}  // namespace log_line
}  // namespace bv_transfers
