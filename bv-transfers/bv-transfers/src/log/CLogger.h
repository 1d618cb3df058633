#ifndef BV_TRANSFERS_LOG_CLOGGER_H_
#define BV_TRANSFERS_LOG_CLOGGER_H_

#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Mutex.h>

#include "bv-transfers/BvTransfersExport.h"

namespace Poco {
class FileChannel;
class FormattingChannel;
class LogStream;
}  // namespace Poco

namespace bv_transfers {

// The library's one log, "bv_transfers.log" in the application files folder
// (or the working folder when none is set when the first line is written).
// Rotates at 2 MiB and keeps 5 numbered archives (.0 newest).
//
// Write lines with the one-line macros of log/LogLine.h; they build the text
// first, then do getInstance(), lock(), getStream().<level>() << text,
// unlock().
//
// The file path is fixed when the first line is written. Tests point it at
// a temp folder first:
//   CBvTransfersGlobalConfig::getInstance()->setAppFilesPath(L"/tmp/...");
//
// m_mtx is the innermost lock of the library: any lock may be held while a
// line is written, and while m_mtx is held the only other lock taken is the
// configuration's mutex, once, when the log is created. Nothing that logs may
// run under m_mtx (it is not recursive).
class BV_TRANSFERS_EXPORT CLogger {
 public:
  // Created on the first call under m_mtx (non-throwing allocation): null
  // when out of memory, and then nothing is logged. An exception while
  // building the log reaches the caller after m_mtx is released.
  static CLogger* getInstance();

  static void lock();
  static void unlock();

  // REQUIRES: m_mtx held. Choose the level (information(), warning(),
  // error()) before inserting text; a newline ends the line. A stream that
  // an earlier line left failed (a byte it read as end-of-file, a write
  // that threw) is replaced by a fresh one first, dropping what that line
  // left in its buffer: one bad line never silences the lines after it.
  Poco::LogStream& getStream();

  // The folder from getAppFilesPathHelper (created if missing) plus
  // "/bv_transfers.log", or the bare name when there is no folder.
  static void getLogFilePath(std::string& path);

  ~CLogger();

 private:
  CLogger();
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  Poco::AutoPtr<Poco::FileChannel> m_fileChannel;
  std::unique_ptr<Poco::LogStream> m_stream;
  Poco::AutoPtr<Poco::FormattingChannel> m_formattingChannel;

  static std::unique_ptr<CLogger> m_instancePtr;  // GUARDED_BY(m_mtx)
  static Poco::FastMutex m_mtx;
  static const std::string m_loggerName;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_LOG_CLOGGER_H_
