/*
 * Checks the assembled log text, mostly against exact expected strings. Each fixture test writes
 * its logs into a temporary folder and calls report(), which builds a new delegate on that folder;
 * a log the test does not write counts as missing. The headings are spelled out again here, so a
 * changed word or blank line in the delegate fails these tests.
 */
#include "crash/CrashManagerDelegate.h"

#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;
using bv_test_support::writeFile;

const char kApp[] = "---------------------- bv_app.log ---------------------------\n\n";
const char kTransfers[] = "\n\n---------------------- bv_transfers.log ---------------------------\n\n";
const char kArchive[] = "\n\n---------------------- bv_transfers.log.0 ---------------------------\n\n";
const char kBrowser[] = "\n\n---------------------- cef_browser.log ---------------------------\n\n";

class CrashLogTails : public ::testing::Test {
 protected:
  std::string report() { return CrashManagerDelegate(dir.path() + "/").applicationLogForCrashManager(); }
  TempDir dir{"bvcrashlogs"};
};

TEST_F(CrashLogTails, ShortTransferLogIsWholeAndFollowedByItsArchive) {
  writeFile(dir.file("bv_app.log"), "app line\n");
  writeFile(dir.file("bv_transfers.log"), std::string(100, 't'));
  writeFile(dir.file("bv_transfers.log.0"), std::string(40000, 'o'));
  writeFile(dir.file("cef_browser.log"), "browser line\n");
  // The 40,000-byte archive is cut to the same 30,720 limit as the current log; the 100 bytes
  // already taken from that log do not reduce it.
  EXPECT_EQ(std::string(kApp) + "app line\n" + kTransfers + std::string(100, 't') + kArchive +
                std::string(30720, 'o') + kBrowser + "browser line\n",
            report());
}

TEST_F(CrashLogTails, LongTransferLogGivesItsLastBytesAndNoArchive) {
  // 40,008 bytes in all, so the last 30,720 are 30,716 times x and then TAIL; HEAD lies in the
  // 9,288 bytes cut away.
  std::string transfers = "HEAD" + std::string(40000, 'x') + "TAIL";
  writeFile(dir.file("bv_transfers.log"), transfers);
  writeFile(dir.file("bv_transfers.log.0"), "archive");
  writeFile(dir.file("bv_app.log"), std::string(20000, 'a'));
  writeFile(dir.file("cef_browser.log"), std::string(20000, 'b'));
  EXPECT_EQ(std::string(kApp) + std::string(15360, 'a') + kTransfers + transfers.substr(transfers.size() - 30720) +
                kBrowser + std::string(15360, 'b'),
            report());
}

TEST_F(CrashLogTails, CutInsideACharacterDropsItsTailBytesNotTheArchiveRule) {
  // 30,720 bytes whose first byte is the last one of a two-byte character:
  // the tail is one byte short but the log is not short, so no archive.
  const std::string umlaut = "\xC3\xBC";
  // 100 + 2 + 30,719 = 30,821 bytes, so the cut falls at offset 101, on the second byte of the
  // umlaut.
  std::string transfers = std::string(100, 'a') + umlaut + std::string(30719, 'z');
  writeFile(dir.file("bv_transfers.log"), transfers);
  writeFile(dir.file("bv_transfers.log.0"), "archive");
  const std::string text = report();
  EXPECT_EQ(std::string::npos, text.find("\xEF\xBF\xBD"));
  EXPECT_EQ(std::string::npos, text.find("bv_transfers.log.0"));
  EXPECT_NE(std::string::npos, text.find(std::string(kTransfers) + std::string(30719, 'z') + kBrowser));
}

TEST_F(CrashLogTails, MissingLogsGiveEmptySectionsAndBadBytesDoNotFailTheReport) {
  writeFile(dir.file("cef_browser.log"), "bad \xFF byte");
  // A missing transfer log has size 0, which is below the limit, so the archive heading appears
  // although that file is missing too.
  EXPECT_EQ(std::string(kApp) + kTransfers + kArchive + kBrowser + "bad \xEF\xBF\xBD byte", report());
}

TEST(CrashManagerDelegate, LogPathsLieInTheAppDataFolder) {
  // There is no trailing slash here, unlike in report(), so the constructor has to add it.
  CrashManagerDelegate delegate("/home/u/data");
  EXPECT_EQ("/home/u/data/bv_app.log", delegate.getAppLogPath());
  EXPECT_EQ("/home/u/data/bv_transfers.log", delegate.getBvTransfersLogPath());
  EXPECT_EQ("/home/u/data/bv_transfers.log.0", delegate.getBvTransfersSecondaryLogPath());
  EXPECT_EQ("/home/u/data/cef_browser.log", delegate.getBrowserLogPath());
  EXPECT_EQ("", CrashManagerDelegate::logDataToString("", 10));
}

}  // namespace
}  // namespace brivane
