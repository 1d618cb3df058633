/*
 * Drives LocalSettings through real files in a temporary folder, usually checking a write by
 * loading the file into a second object. Without a poster each change is written inside the
 * setter. The burst test installs one that only collects tasks, so it decides when, and whether
 * before or after the object's end, each of them runs.
 */
#include "settings/LocalSettings.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bv-test-support/TempDir.h"
#include "json/JsonText.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;
using bv_test_support::readFile;
using bv_test_support::writeFile;

WindowGeometry geometry(int64_t top, int64_t left, int64_t width, int64_t height, bool maximized) {
  WindowGeometry g;
  g.top = top;
  g.left = left;
  g.width = width;
  g.height = height;
  g.maximized = maximized;
  return g;
}

// Spelled out here instead of taken from a default-constructed WindowGeometry, so a changed
// default makes these tests fail.
const WindowGeometry kDefaults = geometry(0, 0, 1400, 900, false);

class LocalSettingsTest : public ::testing::Test {
 protected:
  LocalSettingsTest() : m_dir("brivane-settings"), m_path(m_dir.file("bv_settings.json")) {}

  // The geometry a fresh object reads from a file holding text.
  WindowGeometry load(const std::string& text) {
    writeFile(m_path, text);
    // The geometry is copied out before the temporary object ends. Its destructor leaves the file
    // alone, as nothing changed since loading.
    return LocalSettings(m_path).getWindowGeometry();
  }

  // Must stay declared before m_path, whose initializer asks it for the file name.
  TempDir m_dir;
  std::string m_path;
};

TEST_F(LocalSettingsTest, NoFileGivesTheDefaults) {
  LocalSettings settings(m_path);
  EXPECT_EQ(settings.getWindowGeometry(), kDefaults);
}

TEST_F(LocalSettingsTest, RoundTripThroughTheFile) {
  {
    // Scoped so that the object is gone before the file is examined.
    LocalSettings settings(m_path);
    settings.setWindowPosition(-120, 2000);
    settings.setWindowSize(1024, 700, true);
  }
  Json::Value file;
  ASSERT_TRUE(jsonFromString(readFile(m_path), file));
  EXPECT_EQ(jsonToString(file),
            "{\"window\":{\"height\":700,\"left\":2000,\"maximized\":true,\"top\":-120,\"width\":1024}}\n");
  EXPECT_EQ(LocalSettings(m_path).getWindowGeometry(), geometry(-120, 2000, 1024, 700, true));
}

TEST_F(LocalSettingsTest, FileContentsAndTheGeometryTheyGive) {
  const struct {
    const char* text;
    WindowGeometry expected;
  } cases[] = {
      // A partial file keeps the defaults of what it lacks.
      {"{\"window\": {\"top\": 5}}", geometry(5, 0, 1400, 900, false)},
      {"{\"window\": {\"width\": 800, \"maximized\": true}}", geometry(0, 0, 800, 900, true)},
      {"{\"window\": {\"top\": null, \"left\": 3}}", geometry(0, 3, 1400, 900, false)},
      // Too small a window is raised to the minimum.
      {"{\"window\": {\"width\": 0, \"height\": 0}}",
       geometry(0, 0, kMinWindowWidth, kMinWindowHeight, false)},
      {"{\"window\": {\"width\": -50, \"height\": 10}}",
       geometry(0, 0, kMinWindowWidth, kMinWindowHeight, false)},
      // Nothing usable: the defaults stand.
      {"{\"window\": {}}", kDefaults},
      {"{\"window\": 7}", kDefaults},
      {"{\"other\": {\"top\": 5}}", kDefaults},
      {"[1, 2]", kDefaults},
      {"{\"window\": ", kDefaults},
      // A member that does not convert: no partial update.
      {"{\"window\": {\"top\": \"north\", \"left\": 7}}", kDefaults},
      {"{\"window\": {\"left\": 7, \"width\": 1e12}}", kDefaults},
      {"{\"window\": {\"left\": 7, \"maximized\": \"yes\"}}", kDefaults},
  };
  // Each load() overwrites the file, so the cases do not affect one another. In the 1e12 case
  // asInt() throws for the width, and the left of 7 read before it is dropped as well.
  for (const auto& c : cases) EXPECT_EQ(load(c.text), c.expected) << c.text;
}

TEST_F(LocalSettingsTest, ValuesBeyond32BitsAreWrittenClamped) {
  {
    LocalSettings settings(m_path);
    // Top and left lie far outside the 32-bit range, while the width is just one above its
    // maximum; the height fits and must come back unchanged.
    settings.setWindowGeometry(-5000000000LL, 3000000000LL, 2147483648LL, 900);
  }
  EXPECT_EQ(load(readFile(m_path)), geometry(-2147483647 - 1, 2147483647, 2147483647, 900, false));
}

TEST_F(LocalSettingsTest, OnlyChangesAreWritten) {
  LocalSettings settings(m_path);
  settings.setWindowSize(1400, 900, false);  // The defaults again.
  EXPECT_FALSE(Poco::File(m_path).exists());
  settings.setWindowPosition(10, 20);
  EXPECT_TRUE(Poco::File(m_path).exists());
  // With the file removed, any further write would show by making it reappear. The object still
  // remembers 10, 20 as saved, so repeating them must not write.
  Poco::File(m_path).remove();
  settings.setWindowPosition(10, 20);
  settings.setMaximized(false);
  EXPECT_FALSE(Poco::File(m_path).exists());
}

TEST_F(LocalSettingsTest, ABurstOfNoticesIsWrittenOnceAfterTheDelay) {
  std::vector<std::pair<std::function<void()>, int>> posted;
  std::unique_ptr<LocalSettings> settings(new LocalSettings(m_path));
  settings->setDelayedPoster(
      [&posted](std::function<void()> task, int delayMs) { posted.emplace_back(task, delayMs); });
  // The first pass sets 0, 0, which equals the defaults and posts nothing. The pass with i = 1
  // posts the task, and later ones only update the geometry, ending at top 49 and left 98.
  for (int i = 0; i < 50; ++i) settings->setWindowPosition(i, 2 * i);
  settings->setWindowSize(1000, 800, false);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].second, LocalSettings::kSaveDelayMs);
  EXPECT_FALSE(Poco::File(m_path).exists());
  // Stands in for the delay running out: the task writes the latest geometry, not the one current
  // when it was posted.
  posted[0].first();
  EXPECT_EQ(LocalSettings(m_path).getWindowGeometry(), geometry(49, 98, 1000, 800, false));
  // The next change posts again; a task that outlives the object does
  // nothing, and the object writes what waits when it goes.
  settings->setWindowPosition(1, 2);
  ASSERT_EQ(posted.size(), 2u);
  // The destructor writes 1, 2 itself, which is checked before the leftover task runs.
  settings.reset();
  EXPECT_EQ(LocalSettings(m_path).getWindowGeometry(), geometry(1, 2, 1000, 800, false));
  // The weak pointer no longer locks, so the task must return without touching the destroyed
  // object.
  posted[1].first();
}

TEST_F(LocalSettingsTest, AFailedWriteKeepsTheOldFileAndTriesAgain) {
  {
    LocalSettings settings(m_path);
    settings.setWindowPosition(1, 1);
  }
  const std::string before = readFile(m_path);
  // Loads 1, 1 from the file, so the move to 2, 2 below is a real change.
  LocalSettings settings(m_path);
  {
    testing_support::ScopedFileSizeLimit limit(10);  // As on a full disk.
    ASSERT_TRUE(limit.ok());
    // No poster is set, so the write is tried here and fails: the JSON text is longer than 10
    // bytes. The setter reports nothing, hence the explicit save() below.
    settings.setWindowPosition(2, 2);
    EXPECT_EQ(readFile(m_path), before);
    EXPECT_FALSE(settings.save());
  }
  // With the limit lifted, the waiting change is written without another setter call.
  EXPECT_TRUE(settings.save());
  EXPECT_EQ(LocalSettings(m_path).getWindowGeometry(), geometry(2, 2, 1400, 900, false));
}

}  // namespace
}  // namespace brivane
