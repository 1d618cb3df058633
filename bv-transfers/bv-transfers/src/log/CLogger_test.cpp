/*
 * Checks the log through the text that lands in its files: line form, levels, escaping of odd
 * bytes, recovery of a failed stream, concurrent writers and rotation. The fixture's tests share
 * one process-wide log, so each resets a start mark, writes lines, then searches the lines after
 * that mark or reads the files directly. The unwritable folder needs a log that has not been
 * opened yet, so that case runs in a child process. The last test checks the bucket prefix alone,
 * without writing to the log.
 */
#include "log/CLogger.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <gtest/gtest.h>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"
#include "log/CBucketSpecificLogger.h"
#include "log/LogLine.h"

namespace bv_transfers {
namespace {

// One log per process, in a folder below a fresh temp folder that the
// first line makes.
const ::testing::Environment* const kLibraryEnvironment = ::testing::AddGlobalTestEnvironment(
    new bv_test_support::LibraryTestEnvironment(bv_test_support::kTestInactivityMs, "nested/files", false));

const std::string& logFolder() { return bv_test_support::LibraryTestEnvironment::dir(); }

// Where the running test's lines start: tests count their own lines,
// whatever ran before them in this process.
bv_test_support::LogSince& testStart() { return bv_test_support::LibraryTestEnvironment::testStart(); }

std::string logPath() { return logFolder() + "/bv_transfers.log"; }

// A file that cannot be opened gives an empty list, the same as an empty file.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int countLinesContaining(const std::string& needle) { return testStart().count(needle); }

// Returns the first match since the test began, or an empty string, which parseLine() then
// rejects.
std::string lineContaining(const std::string& needle) {
  for (const std::string& line : testStart().lines()) {
    if (line.find(needle) != std::string::npos) return line;
  }
  return std::string();
}

// -1 means stat failed, as for a missing file, which keeps it apart from an empty file's 0.
long long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Splits a line of the form "[M-D-YY hh:mm:ss:mmm] [tid name] [Level] text"
// (M and D without leading zero); false when the line has another form.
bool parseLine(const std::string& line, std::string& level, std::string& text) {
  std::string::size_type i = 0;
  // Consumes up to max digits at i and fails when there are fewer than min or the value exceeds
  // limit. With digits(1, 2, 12) for the month, "7" passes, "13" is over the limit and "07" is
  // refused for its leading zero.
  auto digits = [&](std::string::size_type min, std::string::size_type max, int limit) {
    std::string::size_type start = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && i - start < max) ++i;
    if (i - start < min) return false;
    // A width range of exactly one marks the month and day fields; the fixed-width fields and the
    // thread id (1 to 10 digits) skip this test.
    if (max - min == 1 && line[start] == '0') return false;  // No leading zero.
    return std::atoi(line.substr(start, i - start).c_str()) <= limit;
  };
  // Moves past the character even on a mismatch, so a false result must end the parse, as it does
  // at every use here.
  auto lit = [&](char c) { return i < line.size() && line[i++] == c; };
  if (!(lit('[') && digits(1, 2, 12) && lit('-') && digits(1, 2, 31) && lit('-') &&
        digits(2, 2, 99) && lit(' ') && digits(2, 2, 23) && lit(':') && digits(2, 2, 59) &&
        lit(':') && digits(2, 2, 59) && lit(':') && digits(3, 3, 999) && lit(']') && lit(' ') &&
        lit('[') && digits(1, 10, 2147483647) && lit(' '))) {
    return false;
  }
  // The thread name may be empty, as in "[1 ]", so the parser looks for the closing bracket
  // instead of expecting characters.
  const std::string::size_type nameEnd = line.find(']', i);
  if (nameEnd == std::string::npos) return false;
  i = nameEnd + 1;
  if (!(lit(' ') && lit('['))) return false;
  const std::string::size_type levelEnd = line.find(']', i);
  if (levelEnd == std::string::npos) return false;
  level = line.substr(i, levelEnd - i);
  i = levelEnd + 1;
  if (!lit(' ')) return false;
  // The rest of the line is the message, taken unchanged, so brackets inside it do no harm.
  text = line.substr(i);
  return true;
}

// Assigning a fresh mark through the reference from testStart() moves the start for all the
// helpers above, so counts do not include lines of earlier tests.
class CLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { testStart() = bv_test_support::LogSince(); }  // also at the first line
};

// The path is asked for before this test writes; the line that follows must then end up in a
// folder that exists.
TEST_F(CLoggerTest, FileLivesInTheConfiguredFolderWhichIsCreated) {
  std::string path;
  CLogger::getLogFilePath(path);
  EXPECT_EQ(path, logPath());
  BV_LOG_INFO("first line " << 42);
  struct stat st;
  ASSERT_EQ(stat(logFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(countLinesContaining("first line 42"), 1);
}

TEST_F(CLoggerTest, LinesFollowThePatternWithTheirLevel) {
  BV_LOG_INFO("pattern-info");
  BV_LOG_WARNING("pattern-warning");
  BV_LOG_ERROR("pattern-error");
  const struct {
    const char* text;
    const char* level;
  } cases[] = {{"pattern-info", "Information"},
               {"pattern-warning", "Warning"},
               {"pattern-error", "Error"}};
  for (const auto& c : cases) {
    // Comparing the parsed text for equality, not just containment, also shows that nothing was
    // added to the message.
    const std::string line = lineContaining(c.text);
    std::string level;
    std::string text;
    ASSERT_TRUE(parseLine(line, level, text)) << line;
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(CLoggerTest, DebugAndUnlevelledTextNeverReachTheFile) {
  CLogger* logger = CLogger::getInstance();
  ASSERT_NE(logger, nullptr);
  // Written by hand, since the stream may be used only while the mutex is held, and getInstance()
  // has to come before lock().
  CLogger::lock();
  logger->getStream().debug() << "dropped-debug-line" << std::endl;
  CLogger::unlock();
  // A line that does arrive shows that the debug line was filtered out and the log was not simply
  // dead.
  BV_LOG_INFO("after-debug");
  EXPECT_EQ(countLinesContaining("dropped-debug-line"), 0);
  EXPECT_EQ(countLinesContaining("after-debug"), 1);
}

// The value imitates a complete log line after a line break. It must arrive as one line in which
// each break is spelled out as a backslash and a letter.
TEST_F(CLoggerTest, LineBreaksInsideValuesCannotSplitOrForgeLines) {
  const std::string value = "abc\r\n[1-1-26 00:00:00:000] [1 ] [Error] forged\nmore\rtail";
  BV_LOG_INFO("value: " << value);
  EXPECT_EQ(countLinesContaining("value: abc\\r\\n[1-1-26 00:00:00:000] [1 ] [Error] forged\\nmore\\rtail"), 1);
  for (const std::string& line : readLines(logPath())) {
    // rfind with position 0 can match only at the very start, so this asks whether a line begins
    // with the forged text.
    EXPECT_NE(line.rfind("[1-1-26", 0), 0u) << line;
    EXPECT_NE(line.rfind("more", 0), 0u) << line;
  }
}

// Every line holds only printable text: bytes below 0x20, DEL and bytes
// that are no valid UTF-8 never reach the file raw.
bool isPrintableUtf8Line(const std::string& line) {
  for (std::string::size_type i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) continue;
    // The lead byte decides how many continuation bytes must follow: 0xC2 to 0xDF take one, 0xE0
    // to 0xEF two, 0xF0 and up three. 0x80 to 0xC1 cannot start a character and give -1.
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
    if (more < 0 || c > 0xF4) return false;
    for (; more > 0; --more) {
      // Each continuation byte must have 10 as its top bits. For E2 82 followed by '>', 0x82
      // passes, but 0x3E & 0xC0 is 0, so the line is refused.
      if (++i >= line.size() || (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

TEST_F(CLoggerTest, NoByteSilencesTheLog) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases;
  auto addByte = [&](int b) {
    char name[8];
    std::snprintf(name, sizeof(name), "%02X", b);
    // The count-and-character constructor keeps a zero byte, which a C string would lose. The name
    // is the byte in hex, such as "0A", so the searched text itself stays printable.
    cases.push_back({name, std::string(1, static_cast<char>(b))});
  };
  for (int b = 0x00; b <= 0x1F; ++b) addByte(b);
  addByte(0x7F);
  for (int b = 0x80; b <= 0xFF; ++b) addByte(b);
  cases.push_back({"overlong", "\xC0\xAF"});
  cases.push_back({"overlong3", "\xE0\x80\xAF"});
  cases.push_back({"surrogate", "\xED\xA0\x80"});
  cases.push_back({"beyond-max", "\xF4\x90\x80\x80"});
  cases.push_back({"truncated", "\xE2\x82"});
  cases.push_back({"lone-continuation", "\x80\x80"});
  cases.push_back({"five-bytes", "\xF8\x88\x80\x80\x80"});

  // Each odd line is followed by a plain one, so a byte that stopped the stream would show up as a
  // missing follower.
  for (const Case& c : cases) {
    BV_LOG_INFO("odd-" << c.name << " <" << c.bytes << "> end");
    BV_LOG_INFO("after-odd-" << c.name << ".");
  }
  const std::vector<std::string> lines = readLines(logPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The closing dot keeps names apart: "after-odd-overlong." does not match the line of
    // "overlong3". The " <" in the search below does the same.
    EXPECT_EQ(countLinesContaining("after-odd-" + c.name + "."), 1);
    const std::string line = lineContaining("odd-" + c.name + " <");
    // Finding the tail shows that the text after the odd byte was kept, not only the part before
    // it.
    EXPECT_NE(line.find("> end"), std::string::npos) << line;
  }
  // Checks the whole current file, including lines that earlier tests left in it.
  for (const std::string& line : lines) EXPECT_TRUE(isPrintableUtf8Line(line)) << line;
}

TEST_F(CLoggerTest, AFailedStreamIsRecoveredByTheNextLine) {
  CLogger* logger = CLogger::getInstance();
  ASSERT_NE(logger, nullptr);
  // A writer that went past the line helpers and left the stream failed,
  // here with a raw 0xFF (which the stream buffer reads as end-of-file).
  CLogger::lock();
  logger->getStream().information() << "raw-write \xFF tail" << std::endl;
  CLogger::unlock();
  BV_LOG_INFO("after-raw-write");
  CLogger::lock();
  // Sets the failure directly, without any odd byte, so recovery is shown to depend on the
  // stream's state and not on what was written.
  logger->getStream().setstate(std::ios::badbit);
  CLogger::unlock();
  BV_LOG_INFO("after-bad-stream");
  EXPECT_EQ(countLinesContaining("after-raw-write"), 1);
  EXPECT_EQ(countLinesContaining("after-bad-stream"), 1);
  // The failed line's text never runs into the next line.
  EXPECT_EQ(lineContaining("after-raw-write").find("raw-write \xFF"), std::string::npos);
}

TEST_F(CLoggerTest, BucketLinesStartWithThePrefix) {
  CBucketSpecificLogger bucket("b1", 3, "f9", 2);
  BV_BLOG_WARNING(bucket, "bucket-line " << 7);
  const std::string line = lineContaining("bucket-line 7");
  // Searching for level, prefix and text as one string also proves that the prefix comes straight
  // after the level.
  EXPECT_NE(line.find("[Warning] [b1[3]: f9: 2] bucket-line 7"), std::string::npos) << line;
}

TEST_F(CLoggerTest, TextIsBuiltBeforeTheLogMutexIsTaken) {
  // A streamed value that itself logs would hang if it ran under the mutex.
  auto inner = [] {
    BV_LOG_INFO("inner-line");
    return std::string("outer-value");
  };
  // inner() writes its own line while the outer text is still being put together. Both lines must
  // arrive, and the outer one must carry the returned value.
  BV_LOG_INFO("outer " << inner());
  EXPECT_EQ(countLinesContaining("inner-line"), 1);
  EXPECT_EQ(countLinesContaining("outer outer-value"), 1);
}

// Two threads write lines of a known shape, and each line is then taken apart: a torn line fails
// the parse or the payload check, and a lost one makes the count fall short of 1000.
TEST_F(CLoggerTest, ConcurrentWritersProduceWholeLines) {
  const int kLines = 500;
  const std::string payload(200, 'x');
  auto writer = [&](char id) {
    for (int i = 0; i < kLines; ++i) BV_LOG_INFO("concurrent-" << id << "-" << i << "-" << payload << "-end");
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  int seen = 0;
  for (const std::string& line : testStart().lines()) {
    if (line.find("concurrent-") == std::string::npos) continue;
    ++seen;
    std::string level;
    std::string text;
    ASSERT_TRUE(parseLine(line, level, text)) << line;
    EXPECT_EQ(level, "Information");
    // Starts the search just before the dash of "-end", so it finds the dash in front of the
    // payload. "concurrent-a-12-" plus 200 characters plus "-end" is 220 long; the search runs
    // back from 215 to 15, and the payload starts at 16.
    const std::string::size_type tail = text.rfind('-', text.size() - 5);
    ASSERT_NE(tail, std::string::npos) << line;
    EXPECT_EQ(text.substr(tail + 1), payload + "-end") << line;
    // A second marker in the same text would mean that two writers' lines had run together.
    EXPECT_EQ(text.find("concurrent-", 1), std::string::npos) << line;
  }
  EXPECT_EQ(seen, 2 * kLines);
}

TEST_F(CLoggerTest, RotatesAtTwoMebibytesKeepingFiveArchives) {
  const long long kLimit = 2 * 1024 * 1024;
  const std::string payload(1000, 'r');
  // Enough for seven rotations; bounded.
  for (int i = 0; i < 16000; ++i) BV_LOG_INFO("rot " << i << " " << payload);

  std::vector<std::string> names;
  DIR* dir = opendir(logFolder().c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);

  // The current file plus archives .0 to .4; any other file left in the folder would also break
  // this count.
  EXPECT_EQ(names.size(), 6u);
  EXPECT_LE(fileSize(logPath()), kLimit + 1200);
  for (int n = 0; n < 5; ++n) {
    const std::string archive = logPath() + "." + std::to_string(n);
    const long long size = fileSize(archive);
    // A file is archived only once it has reached the limit, and the line that took it there is
    // written whole. It can therefore exceed the limit by up to one line, for which 1200 bytes
    // leave room.
    EXPECT_GE(size, kLimit) << archive;
    EXPECT_LT(size, kLimit + 1200) << archive;
  }
  EXPECT_EQ(fileSize(logPath() + ".5"), -1);
  // ".0" is the newest archive.
  auto firstNumber = [](const std::string& path) {
    const std::vector<std::string> lines = readLines(path);
    if (lines.empty()) return -1;
    const std::string::size_type at = lines.front().find("rot ");
    return at == std::string::npos ? -1 : std::atoi(lines.front().c_str() + at + 4);
  };
  for (int n = 0; n < 4; ++n) {
    EXPECT_GT(firstNumber(logPath() + "." + std::to_string(n)),
              firstNumber(logPath() + "." + std::to_string(n + 1)));
  }
  // The newest lines are in the current file, the oldest were purged.
  EXPECT_EQ(countLinesContaining("rot 15999 "), 1);
}

// Four writers cross several rotations: every line lands whole, once, in
// the current file or an archive, each writer's lines in their order.
TEST_F(CLoggerTest, RotationUnderConcurrentWritersLosesAndSplitsNoLine) {
  const int kWriters = 4;
  const int kLines = 2000;  // 4 x 2000 x ~1 KB: three or four rotations, all kept
  const std::string payload(960, 'c');
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because the loop changes w while the threads run; the
    // rest outlives them, as they are joined below.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) BV_LOG_INFO("conc-rot " << w << " " << i << " " << payload << " end");
    });
  }
  for (std::thread& t : writers) t.join();

  // Holds the number expected next from each writer. A lost, repeated or reordered line makes the
  // number read differ from it.
  std::vector<int> next(kWriters, 0);
  int total = 0;
  // This test's lines, oldest archive first, across the rotations.
  for (const std::string& line : testStart().lines()) {
    const std::string::size_type at = line.find("conc-rot ");
    if (at == std::string::npos) continue;
    ++total;
    std::string level, text;
    ASSERT_TRUE(parseLine(line, level, text)) << line.substr(0, 80);
    int w = -1, i = -1;
    ASSERT_EQ(2, std::sscanf(line.c_str() + at, "conc-rot %d %d ", &w, &i)) << line.substr(0, 80);
    ASSERT_TRUE(w >= 0 && w < kWriters) << line.substr(0, 80);
    EXPECT_EQ(next[w], i) << "writer " << w;
    // Continues from the number just read, so one gap is reported once: if 2 is missing, 3 fails,
    // and then 4 is expected and passes.
    next[w] = i + 1;
    // From the start of the payload to the end of the line there must be exactly 964 characters:
    // 960 of payload and the 4 of " end".
    EXPECT_EQ(line.size() - line.rfind(payload), payload.size() + 4) << "line cut: " << line.substr(0, 80);
  }
  EXPECT_EQ(kWriters * kLines, total);
  // Each writer's lines are all there, up to its last.
  EXPECT_EQ(std::vector<int>(kWriters, kLines), next);
}

// A files folder that cannot be made: lines are lost, nothing escapes and
// the process goes on. In a fresh process, so that this is where its log
// is opened.
TEST_F(CLoggerTest, UnwritableFolderLosesLinesQuietly) {
  // The threadsafe style runs the test binary again for the child instead of only forking, so the
  // child does not inherit a log that is already open.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 1 when an exception escaped, 2 when a log file
  // appeared below the plain file, 0 when the lines were just lost. The alarm ends a child that
  // hangs, which then fails the exit check. The path is set before the first line because opening
  // the log fixes it.
  EXPECT_EXIT(
      {
        alarm(30);
        const std::string root = bv_test_support::LibraryTestEnvironment::dir();
        const std::string base = root.substr(0, root.rfind("/nested/files"));
        bv_test_support::writeFile(base + "/plain", "x");  // a file where a folder should be
        std::wstring wide;
        string_convert::StringToWstring(base + "/plain/below", wide);
        CBvTransfersGlobalConfig::getInstance()->setAppFilesPath(wide);
        bool threw = false;
        try {
          // Repeated so that writes after the first failed one are covered too.
          for (int i = 0; i < 100; ++i) BV_LOG_ERROR("lost line " << i);
        } catch (...) {
          threw = true;
        }
        const bool wroteSomewhere = Poco::File(base + "/plain/below/bv_transfers.log").exists();
        Poco::File(base).remove(true);  // The child skips every clean-up.
        std::_Exit(threw ? 1 : wroteSomewhere ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Only an empty file id and the channel -1 drop their parts: channel 0 and even -7 are printed.
// The group is unsigned, so its "none" value appears as 4294967295.
TEST(CBucketSpecificLoggerTest, PrefixTable) {
  const struct {
    CBucketSpecificLogger logger;
    const char* prefix;
  } cases[] = {
      {CBucketSpecificLogger(), "[[4294967295]] "},
      {CBucketSpecificLogger("b1", 3, "f9", 2), "[b1[3]: f9: 2] "},
      {CBucketSpecificLogger("b1", 3, "", -1), "[b1[3]] "},
      {CBucketSpecificLogger("b1", 3, "", 0), "[b1[3]: 0] "},
      {CBucketSpecificLogger("b1", 3, "f9", -1), "[b1[3]: f9] "},
      {CBucketSpecificLogger("b", 0xFFFFFFFFu, "f", -7), "[b[4294967295]: f: -7] "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.logger.getMessagePrefix(), c.prefix);

  // configure() on a default object must replace all four values, so none of the defaults may show
  // in the prefix.
  CBucketSpecificLogger configured;
  configured.configure("u", 12, "id", 1);
  EXPECT_EQ(configured.getMessagePrefix(), "[u[12]: id: 1] ");
}

}  // namespace
}  // namespace bv_transfers
