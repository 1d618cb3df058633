/*
 * Writes the application's log through Poco: text goes from the stream to a logger, then to a
 * formatter that adds time, thread and level, and ends in a rotating file. One mutex guards the
 * single instance, its path and its stream. Until setLogFilePath has supplied a path, write drops
 * its lines. stream() takes no lock itself, so callers hold lock() while they use it.
 */
#include "log/CBrivaneLogger.h"

#include <new>

#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include "log/CAppLogFileChannel.h"
#include "log/LogLineText.h"

namespace brivane {

namespace {

// Built before main and destroyed at exit; the holder goes before the mutex.
Poco::FastMutex g_mutex;
std::unique_ptr<CBrivaneLogger> g_instance;  // GUARDED_BY(g_mutex)
const char kLoggerName[] = "BrivaneLogger";
// Archives .0 to .4 stay; with rotation at 2 MB, the log takes about 12 MB with the current file.
const int kArchivesKept = 5;

}  // namespace

CBrivaneLogger* CBrivaneLogger::getInstance() {
  Poco::FastMutex::ScopedLock lock(g_mutex);
  // Null when memory runs out, and the next call tries again. nothrow covers only the allocation;
  // exceptions from the constructor still come out.
  if (!g_instance) g_instance.reset(new (std::nothrow) CBrivaneLogger());
  return g_instance.get();
}

void CBrivaneLogger::setLogFilePath(const std::string& path) {
  if (path.empty()) return;
  Poco::FastMutex::ScopedLock lock(g_mutex);
  if (m_hasPath && m_fileChannel->path() == path) return;
  // Poco opens the file at the next line, so the old one has to be closed for the new path to take
  // effect. The same path again returns above and keeps the file open.
  m_fileChannel->close();
  m_fileChannel->setProperty(Poco::FileChannel::PROP_PATH, path);
  m_hasPath = true;
}

void CBrivaneLogger::lock() { g_mutex.lock(); }

void CBrivaneLogger::unlock() { g_mutex.unlock(); }

Poco::LogStream& CBrivaneLogger::stream() { return *m_stream; }

void CBrivaneLogger::write(Level level, const std::string& text) noexcept {
  try {
    const std::string line = appLogLineText(text);
    // Must come before lock(): getInstance takes the same mutex, which is not meant to be locked
    // twice by one thread.
    CBrivaneLogger* logger = getInstance();
    if (!logger) return;
    lock();
    try {
      if (logger->m_hasPath) {
        Poco::LogStream& out = logger->stream();
        // A line lost earlier left the stream failed; this one must not be.
        out.clear();
        switch (level) {
          case Level::kInformation: out.information(); break;
          case Level::kWarning: out.warning(); break;
          case Level::kError: out.error(); break;
        }
        // The line feed is what makes the stream hand the collected text to the logger as one
        // message.
        out << line << std::endl;
        out.clear();
      }
    } catch (...) {
      // The line is lost; the mutex is released below.
    }
    unlock();
  } catch (...) {
    // Nothing escapes a log line.
  }
}

// REQUIRES: g_mutex held (called from getInstance only).
CBrivaneLogger::CBrivaneLogger() {
  m_fileChannel = new CAppLogFileChannel(kArchivesKept);
  m_fileChannel->setProperty(Poco::FileChannel::PROP_ROTATION, "2 M");
  m_fileChannel->setProperty(Poco::FileChannel::PROP_FLUSH, "true");

  Poco::AutoPtr<Poco::PatternFormatter> formatter(
      new Poco::PatternFormatter("[%n-%e-%y %H:%M:%S:%i] [%I %T] [%p] %t"));
  // Poco's formatter prints UTC unless told otherwise.
  formatter->setProperty(Poco::PatternFormatter::PROP_TIMES, "local");

  m_formattingChannel = new Poco::FormattingChannel(formatter, m_fileChannel);

  Poco::Logger& logger =
      Poco::Logger::create(kLoggerName, m_formattingChannel, Poco::Message::PRIO_INFORMATION);
  // Debug is below the logger's information level, so text streamed before a level is chosen is
  // not logged.
  m_stream.reset(new Poco::LogStream(logger, Poco::Message::PRIO_DEBUG));
}

CBrivaneLogger::~CBrivaneLogger() {
  m_formattingChannel.reset();
  m_stream.reset();
  m_fileChannel.reset();
}

}  // namespace brivane
