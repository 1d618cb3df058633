// The two choosers on a private display, answered by the scripted driver.
#include <memory>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "ScriptedDialogDriver.h"
#include "bv-test-support/TempDir.h"
#include "platform/FileUrl.h"
#include "platform/IFileChooseDialog.h"
#include "platform/IFolderChooseDialog.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;
using bv_test_support::writeFile;
using testing::ScriptedDialogDriver;

// Turns the URLs from index from onward back into paths, so that a test can pass over entries its
// list held before show.
std::vector<std::string> pathsOf(const std::vector<std::string>& urls, size_t from) {
  std::vector<std::string> paths;
  for (size_t i = from; i < urls.size(); ++i) {
    // rfind with position 0 can match nowhere but at the start, so 0 means the prefix is there.
    EXPECT_EQ(0u, urls[i].rfind("file:///", 0)) << urls[i];
    std::string path;
    fileUrlToPath(urls[i], path);
    paths.push_back(path);
  }
  return paths;
}

TEST(FileChooser, CancelledGivesFalseAndLeavesTheListAsItWas) {
  ScriptedDialogDriver driver;
  // Queued before show, which does not return until the chooser has been answered.
  driver.cancelChooser();
  std::unique_ptr<IFileChooseDialog> dialog(createFileChooseDialog());
  ASSERT_TRUE(dialog);
  dialog->setTitle("Choose files");
  // Stands for an earlier result: show adds to the caller's list, so a cancel must neither clear
  // it nor add to it.
  std::vector<std::string> urls{"kept"};
  EXPECT_FALSE(dialog->show(urls));
  EXPECT_EQ(std::vector<std::string>{"kept"}, urls);
  ASSERT_FALSE(driver.failed());
  ASSERT_EQ(1u, driver.seen().size());
  EXPECT_EQ("Choose files", driver.seen()[0].title);
  EXPECT_FALSE(driver.seen()[0].folderChooser);
  EXPECT_TRUE(driver.seen()[0].modal);
}

TEST(FileChooser, TwoChosenFilesAreAppendedAsFileUrlsInChooserOrder) {
  TempDir dir("bvchoose");
  // A space and a non-ASCII letter in the names make the test depend on URL encoding and decoding
  // agreeing with each other.
  writeFile(dir.file("a one.txt"), "1");
  writeFile(dir.file("b\xC3\xA9.txt"), "2");
  ScriptedDialogDriver driver;
  driver.chooseAllInFolder(dir.path(), {dir.file("a one.txt"), dir.file("b\xC3\xA9.txt")});
  std::unique_ptr<IFileChooseDialog> dialog(createFileChooseDialog());
  dialog->setTitle("Choose files");
  std::vector<std::string> urls{"earlier"};
  ASSERT_TRUE(dialog->show(urls));
  ASSERT_FALSE(driver.failed());
  // The entry from before plus the two chosen files.
  ASSERT_EQ(3u, urls.size());
  EXPECT_EQ("earlier", urls[0]);
  // Starting at 1 skips "earlier", which is no file URL and would fail the prefix check in
  // pathsOf.
  EXPECT_EQ((std::vector<std::string>{dir.file("a one.txt"), dir.file("b\xC3\xA9.txt")}), pathsOf(urls, 1));
}

TEST(FolderChooser, OneChosenFolderComesBackAsItsFileUrl) {
  TempDir dir("bvchoose");
  ASSERT_EQ(0, ::mkdir(dir.file("target").c_str(), 0755));
  ScriptedDialogDriver driver;
  driver.chooseInChooser(dir.file("target"));
  std::unique_ptr<IFolderChooseDialog> dialog(createFolderChooseDialog());
  dialog->setTitle("Choose folder");
  std::vector<std::string> urls;
  ASSERT_TRUE(dialog->show(urls));
  ASSERT_FALSE(driver.failed());
  // Must stop the test on a mismatch, since the first element is taken right below.
  ASSERT_EQ(1u, urls.size());
  std::string path = pathsOf(urls, 0)[0];
  // A folder's URL may end in a slash: "/x/target/" is cut to "/x/target" before comparing, while
  // a lone "/" would be left whole.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  EXPECT_EQ(dir.file("target"), path);
  ASSERT_EQ(1u, driver.seen().size());
  EXPECT_TRUE(driver.seen()[0].folderChooser);
  EXPECT_EQ("Choose folder", driver.seen()[0].title);
}

TEST(FolderChooser, CancelledGivesFalse) {
  ScriptedDialogDriver driver;
  driver.cancelChooser();
  // No setTitle call here, so this also shows that a title is not required before show.
  std::unique_ptr<IFolderChooseDialog> dialog(createFolderChooseDialog());
  std::vector<std::string> urls;
  EXPECT_FALSE(dialog->show(urls));
  EXPECT_TRUE(urls.empty());
  EXPECT_FALSE(driver.failed());
}

}  // namespace
}  // namespace brivane
