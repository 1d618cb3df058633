/*
 * Runs the logging macros against real files and reads the files back to check the line pattern,
 * escaping, capping, locking and rotation, and what happens with an unusable or empty path. The
 * logger is one object for the whole process, so the tests share it, and ScopedAppLog gives each
 * test a writable file to read from. Lines go in through the macros, except for the debug test,
 * which takes the mutex and streams directly. splitLine then takes a line apart where level and
 * text must match exactly.
 */
#include "log/CBrivaneLogger.h"

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "log/AppLog.h"
#include "log/LogLineText.h"

namespace brivane {
namespace {

using testing_support::ScopedAppLog;

// "[M-D-YY hh:mm:ss:mmm] [tid name] [Level] text": the level and the text.
bool splitLine(const std::string& line, std::string& level, std::string& text) {
  // The search for the second "] [" starts past the first, so it lands before the level. The level
  // ends at the next "] ", so brackets later in the text stay part of the text. On false, level
  // and text are left untouched.
  const std::string::size_type first = line.find("] [");
  if (line.empty() || line[0] != '[' || first == std::string::npos) return false;
  const std::string::size_type levelStart = line.find("] [", first + 3);
  if (levelStart == std::string::npos) return false;
  const std::string::size_type levelEnd = line.find("] ", levelStart + 3);
  if (levelEnd == std::string::npos) return false;
  level = line.substr(levelStart + 3, levelEnd - levelStart - 3);
  text = line.substr(levelEnd + 2);
  return true;
}

// A file that cannot be examined gives -1, so a missing log fails the check for a size above 0 in
// the rotation test.
long long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

TEST(CBrivaneLoggerTest, LinesCarryTheirLevelAndTextInThePattern) {
  ScopedAppLog log;
  BRIVANE_LOG_INFO("info line " << 1);
  BRIVANE_LOG_WARNING("warning line " << 2);
  BRIVANE_LOG_ERROR("error line " << 3);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  const char* const levels[] = {"Information", "Warning", "Error"};
  const char* const texts[] = {"info line 1", "warning line 2", "error line 3"};
  for (int i = 0; i < 3; ++i) {
    std::string level;
    std::string text;
    ASSERT_TRUE(splitLine(lines[i], level, text)) << lines[i];
    EXPECT_EQ(level, levels[i]);
    EXPECT_EQ(text, texts[i]);
  }
}

TEST(CBrivaneLoggerTest, DebugLinesAreDiscardedByTheInformationLevel) {
  ScopedAppLog log;
  CBrivaneLogger* logger = CBrivaneLogger::getInstance();
  ASSERT_NE(logger, nullptr);
  // stream() needs the mutex held. It must be released before the macro below, because write()
  // takes the same non-recursive mutex and would block.
  CBrivaneLogger::lock();
  logger->stream().debug() << "debug line" << std::endl;
  CBrivaneLogger::unlock();
  BRIVANE_LOG_INFO("after debug");
  EXPECT_EQ(log.count("debug line"), 0);
  // Shows that the log was working, so the zero count above means the debug line was discarded.
  EXPECT_EQ(log.count("after debug"), 1);
}

TEST(CBrivaneLoggerTest, CarriageReturnsAndLineFeedsStayInsideOneLine) {
  ScopedAppLog log;
  // The text after the line feed imitates a complete log entry. Written raw, it would read as a
  // second line with the level Error.
  BRIVANE_LOG_INFO("Received query: {\"a\":\"x\r\n[1-1-70 00:00:00:000] [1 forged] [Error] y\"}");
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("x\\r\\n[1-1-70 00:00:00:000] [1 forged] [Error] y"), std::string::npos)
      << lines[0];
}

TEST(CBrivaneLoggerTest, ALongStatementIsCappedToOneLine) {
  ScopedAppLog log;
  BRIVANE_LOG_INFO(std::string(100000, 'q'));
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" [cut, 100000 bytes in all]"), std::string::npos);
  // The kept 4096 bytes and the 27-byte cut notice make 4123, which leaves under 173 bytes for the
  // time, thread and level.
  EXPECT_LT(lines[0].size(), kMaxLogTextBytes + 200);
}

TEST(CBrivaneLoggerTest, TwoThreadsGiveWholeLinesOneAfterTheOther) {
  ScopedAppLog log;
  const int kLines = 300;
  // 3000 bytes stay below the 4096-byte cap, so each text comes back whole and can be compared
  // exactly. The 600 lines hold 1,800,000 bytes of text, which leaves about 495 bytes a line for
  // the prefix before the 2 MiB rotation limit.
  const std::string a(3000, 'a');
  const std::string b(3000, 'b');
  std::atomic<int> ready(0);
  auto writer = [&](const std::string& text) {
    // Each thread reports in and waits for the other, so that the two loops really overlap.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kLines; ++i) BRIVANE_LOG_INFO(text);
  };
  std::thread ta(writer, a);
  std::thread tb(writer, b);
  ta.join();
  tb.join();
  int as = 0;
  int bs = 0;
  for (const std::string& line : log.lines()) {
    std::string level;
    std::string text;
    ASSERT_TRUE(splitLine(line, level, text)) << line.substr(0, 80);
    // A line with pieces of both texts equals neither and is reported as mixed.
    if (text == a) {
      ++as;
    } else if (text == b) {
      ++bs;
    } else {
      ADD_FAILURE() << "mixed line: " << text.substr(0, 80);
    }
  }
  EXPECT_EQ(as, kLines);
  EXPECT_EQ(bs, kLines);
}

TEST(CBrivaneLoggerTest, RotationKeepsFiveArchivesByNumberNewestFirst) {
  ScopedAppLog log;
  const std::string filler(4000, 'r');
  // Each generation is 2 MiB and a bit: one rotation per generation.
  const int kGenerations = 8;
  // 2097152 / 4000 is 524, plus 2 gives 526 lines, or 2,104,000 bytes of filler alone, just over
  // the limit.
  const int kLinesPerGeneration = 2 * 1024 * 1024 / 4000 + 2;
  for (int g = 0; g < kGenerations; ++g) {
    BRIVANE_LOG_INFO("generation " << g);
    for (int i = 0; i < kLinesPerGeneration; ++i) BRIVANE_LOG_INFO(filler);
  }
  BRIVANE_LOG_INFO("the last line");
  EXPECT_GT(fileSize(log.path()), 0);
  // The extra 8192 bytes leave room for the line that crosses the limit.
  EXPECT_LT(fileSize(log.path()), 2 * 1024 * 1024 + 8192);
  for (int n = 0; n < 5; ++n) {
    EXPECT_TRUE(Poco::File(log.path() + "." + std::to_string(n)).exists()) << n;
  }
  EXPECT_FALSE(Poco::File(log.path() + ".5").exists());
  EXPECT_EQ(log.count("the last line"), 1);
  // Newer archives hold later generations.
  int previous = kGenerations;
  for (int n = 0; n < 5; ++n) {
    int newest = -1;
    for (const std::string& line : testing_support::readLines(log.path() + "." + std::to_string(n))) {
      const std::string::size_type at = line.find("generation ");
      // The digits start 11 characters in, after "generation ". An archive may hold more than one
      // marker, so the highest counts.
      if (at != std::string::npos) newest = std::max(newest, std::stoi(line.substr(at + 11)));
    }
    ASSERT_GE(newest, 0) << n;
    // Strictly falling numbers from ".0" to ".4" prove the order of the archives.
    EXPECT_LT(newest, previous) << n;
    previous = newest;
  }
}

TEST(CBrivaneLoggerTest, TheFirstLineAfterStartRotatesAndPurgesTooLargeALog) {
  ScopedAppLog log;
  // Left by an earlier run: a full log and all five archives.
  bv_test_support::writeFile(log.path(), std::string(2 * 1024 * 1024 + 100, 'o') + "\n");
  for (int n = 0; n < 5; ++n) {
    const std::string name = log.path() + "." + std::to_string(n);
    bv_test_support::writeFile(name, "old " + std::to_string(n) + "\n");
  }
  // The old files must be in place before this line, since it is the first to open the log. The
  // full log becomes an archive, which makes six, so one has to go.
  BRIVANE_LOG_INFO("first line of this run");
  EXPECT_EQ(log.count("first line of this run"), 1);
  // A small file shows that the old content was moved away and not appended to.
  EXPECT_LT(fileSize(log.path()), 4096);
  for (int n = 0; n < 5; ++n) {
    EXPECT_TRUE(Poco::File(log.path() + "." + std::to_string(n)).exists()) << n;
  }
  EXPECT_FALSE(Poco::File(log.path() + ".5").exists());
}

TEST(CBrivaneLoggerTest, AFileThatCannotBeWrittenLosesItsLinesButNotTheLog) {
  CBrivaneLogger* logger = CBrivaneLogger::getInstance();
  ASSERT_NE(logger, nullptr);
  bv_test_support::TempDir dir("brivane-log");
  // The folder is never created, so the file cannot be opened.
  logger->setLogFilePath(dir.file("missing-folder/bv_app.log"));
  BRIVANE_LOG_INFO("lost line");
  BRIVANE_LOG_ERROR("lost too");
  ScopedAppLog log;  // A writable file again.
  BRIVANE_LOG_INFO("written line");
  EXPECT_EQ(log.count("written line"), 1);
  // Matches both earlier texts: lost lines are not kept and written later.
  EXPECT_EQ(log.count("lost"), 0);
}

TEST(CBrivaneLoggerTest, AnEmptyPathLeavesTheEarlierOneInForce) {
  ScopedAppLog log;
  CBrivaneLogger::getInstance()->setLogFilePath("");
  BRIVANE_LOG_INFO("still here");
  EXPECT_EQ(log.count("still here"), 1);
}

}  // namespace
}  // namespace brivane
