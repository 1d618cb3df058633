/*
 * Builds the process-wide log on demand and hands out the stream its lines go through. Text passes
 * from the stream to a Poco logger that filters by level, then to a formatting channel that adds
 * time, thread and level, then to the file channel. getInstance() takes m_mtx itself, so it must
 * be called before lock(); calling it between lock() and unlock() would hang.
 */
#include "log/CLogger.h"

#include <new>

#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "log/CNumberedArchivesFileChannel.h"

namespace bv_transfers {

namespace {
const char kLogFileName[] = "bv_transfers.log";
}  // namespace

std::unique_ptr<CLogger> CLogger::m_instancePtr;
Poco::FastMutex CLogger::m_mtx;
const std::string CLogger::m_loggerName = "BvTransfersLogger";

CLogger* CLogger::getInstance() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (!m_instancePtr) m_instancePtr.reset(new (std::nothrow) CLogger());
  return m_instancePtr.get();
}

void CLogger::lock() { m_mtx.lock(); }

void CLogger::unlock() { m_mtx.unlock(); }

Poco::LogStream& CLogger::getStream() {
  if (!m_stream->good()) {
    try {
      Poco::Logger& logger = m_stream->rdbuf()->logger();
      // A new stream on the same logger starts with an empty buffer and clean state flags; the
      // channels and the open file stay as they are.
      m_stream.reset(new Poco::LogStream(logger, Poco::Message::PRIO_DEBUG));
    } catch (const std::exception&) {
      m_stream->clear();  // Keep the old one, whatever its buffer holds.
    }
  }
  return *m_stream;
}

void CLogger::getLogFilePath(std::string& path) {
  std::string folder;
  getAppFilesPathHelper(folder);
  path = folder.empty() ? std::string(kLogFileName) : folder + "/" + kLogFileName;
}

// REQUIRES: m_mtx held (called from getInstance only).
CLogger::CLogger() {
  std::string path;
  getLogFilePath(path);

  // Five archives, purged by number (see CNumberedArchivesFileChannel).
  m_fileChannel = new CNumberedArchivesFileChannel(path, 5);
  m_fileChannel->setProperty(Poco::FileChannel::PROP_ROTATION, "2 M");

  Poco::AutoPtr<Poco::PatternFormatter> formatter(
      new Poco::PatternFormatter("[%n-%e-%y %H:%M:%S:%i] [%I %T] [%p] %t"));
  formatter->setProperty(Poco::PatternFormatter::PROP_TIMES, "local");

  m_formattingChannel = new Poco::FormattingChannel(formatter, m_fileChannel);

  // Messages below information stop here. The stream's own default is debug, so text inserted
  // without choosing a level is dropped.
  Poco::Logger& logger =
      Poco::Logger::create(m_loggerName, m_formattingChannel, Poco::Message::PRIO_INFORMATION);
  m_stream.reset(new Poco::LogStream(logger, Poco::Message::PRIO_DEBUG));
}

CLogger::~CLogger() {
  m_formattingChannel.reset();
  m_stream.reset();
  m_fileChannel.reset();
}

}  // namespace bv_transfers
