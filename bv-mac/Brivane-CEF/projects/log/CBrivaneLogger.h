#ifndef BRIVANE_LOG_CBRIVANE_LOGGER_H_
#define BRIVANE_LOG_CBRIVANE_LOGGER_H_

#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Mutex.h>

namespace Poco {
class FormattingChannel;
class LogStream;
}  // namespace Poco

namespace brivane {

class CAppLogFileChannel;

// The application's one log, "bv_app.log" (the path is set once by main;
// a process that never sets it, the helper, writes nothing). Rotates at
// 2 MiB and keeps 5 numbered archives (".0" newest).
//
// Write lines with the macros of log/AppLog.h; they build the text first,
// then call write(), which caps and escapes it (log/LogLineText.h) and
// streams it under the global mutex. A line that cannot be written is lost
// and the stream is made usable again for the next one.
//
// The global mutex is not recursive, and nothing that logs may run under it.
class CBrivaneLogger {
 public:
  enum class Level { kInformation, kWarning, kError };

  // Created on the first call under the global mutex (non-throwing
  // allocation): null when out of memory, and then nothing is logged.
  static CBrivaneLogger* getInstance();

  // An empty path changes nothing. A new path closes the file in use, so
  // the next line opens the new one.
  void setLogFilePath(const std::string& path);

  static void lock();
  static void unlock();

  // REQUIRES: the global mutex held. Choose the level (information(),
  // warning(), error()) first; std::endl ends the line. Text streamed here
  // directly is neither escaped nor capped: use write().
  Poco::LogStream& stream();

  // One line at level: getInstance(), cap and escape, lock(), stream,
  // unlock(). Never throws.
  static void write(Level level, const std::string& text) noexcept;

  ~CBrivaneLogger();

 private:
  CBrivaneLogger();
  CBrivaneLogger(const CBrivaneLogger&) = delete;
  CBrivaneLogger& operator=(const CBrivaneLogger&) = delete;

  Poco::AutoPtr<CAppLogFileChannel> m_fileChannel;
  std::unique_ptr<Poco::LogStream> m_stream;
  Poco::AutoPtr<Poco::FormattingChannel> m_formattingChannel;
  bool m_hasPath = false;  // GUARDED_BY(global mutex)
};

}  // namespace brivane

#endif  // BRIVANE_LOG_CBRIVANE_LOGGER_H_
