/*
 * Drives the chooser bridge through its queries, with a scripted platform standing in for the
 * dialogs and real files in a temporary folder. A test queues dialog answers or calls drag, sends
 * a query, then checks the JSON reply, the recorded alerts and titles, and the log lines. The
 * first fixture holds the bridge itself; the second hands it to the handlers registry, which the
 * tests of queries and clearing during an open chooser need.
 */
#include "bridges/CQueryHandlerFileHandleChooser.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "BridgeTestSupport.h"
#include "bridge/CQueryHandlersRegistry.h"
#include "bridge/QueryHandlerNames.h"
#include "platform/FileUrl.h"

namespace brivane {
namespace {

using bridges_test::Answer;
using bridges_test::FakeBrowser;
using bridges_test::FakeFrame;
using bridges_test::FakePlatform;
using bridges_test::query;
using bv_test_support::TempDir;
using bv_test_support::writeFile;
using testing_support::ScopedAppLog;

std::string url(const std::string& path) {
  std::string out;
  pathToFileUrl(path, out);
  return out;
}

// "name" or "path/name" of every file of a reply, sorted: the walk lists
// in the file system's order, which a test cannot know.
std::vector<std::string> listed(const Json::Value& reply) {
  std::vector<std::string> names;
  for (const Json::Value& file : reply["files"]) {
    // A null path marks a file without a folder part, as picked files and those directly in a
    // picked folder have.
    names.push_back(file["path"].isNull() ? file["name"].asString()
                                          : file["path"].asString() + "/" + file["name"].asString());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The bridge is declared last and so destroyed first, while the platform it refers to still
// exists.
class ChooserBridge : public ::testing::Test {
 protected:
  // Lets other users enter the folder; the test that forks a child under another user id depends
  // on it.
  void SetUp() override { ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755)); }
  // Creates one level only, so a test makes "tree" before "tree/locked".
  std::string mkdirs(const std::string& relative) {
    const std::string path = dir.file(relative);
    EXPECT_EQ(0, ::mkdir(path.c_str(), 0755)) << path;
    return path;
  }
  std::string file(const std::string& relative, const std::string& text = "data") {
    writeFile(dir.file(relative), text);
    ::chmod(dir.file(relative).c_str(), 0644);
    return dir.file(relative);
  }
  // Stands for a drag entering the window: it fills the bridge's pending items and lists nothing
  // until handleDrop is queried.
  void drag(const std::vector<std::string>& paths) {
    FileData data;
    for (const std::string& p : paths) data.files.emplace_back(p);
    DragInfo info;
    info.type = 1;
    info.data = data;
    ASSERT_TRUE(bridge.onDragEnter(info));
  }

  ScopedAppLog log;
  TempDir dir{"bvchooser"};
  FakePlatform platform;
  CQueryHandlerFileHandleChooser bridge{platform};
};

TEST_F(ChooserBridge, SelectFilesDescribesEachChosenFile) {
  mkdirs("docs");
  const std::string a = file("docs/a.txt", "12345");
  file("docs/b.pdf", "xy");
  platform.script.answer({url(a), url(dir.file("docs/b.pdf"))});
  Answer answer = query(bridge, "selectFiles");
  ASSERT_TRUE(answer.success) << answer.text;
  EXPECT_EQ(std::vector<std::string>{"Choose files"}, platform.script.chooserTitles);
  ASSERT_EQ(2u, answer.reply["files"].size());
  const Json::Value& first = answer.reply["files"][0];
  EXPECT_EQ(url(a), first["fileURL"].asString());
  EXPECT_EQ("a.txt", first["name"].asString());
  // Picked files carry no folder part; only a folder walk or a drop of folders fills it.
  EXPECT_TRUE(first["path"].isNull());
  EXPECT_EQ(5u, first["size"].asUInt64());
  // The bound shows that times are in milliseconds: a current time in seconds is below two billion
  // and would fail.
  EXPECT_GT(first["modified"].asInt64(), 1500000000000);
  EXPECT_GT(first["created"].asInt64(), 1500000000000);
  EXPECT_EQ("docs", answer.reply["summary"].asString());
  EXPECT_EQ(1, log.count("selectFiles: User selected the following files: "));
  EXPECT_EQ(1, log.count(url(a)));  // its own line (the log escapes the tab)
}

// The rows cover one item (its own name), two in one folder (the folder's name), and two in
// folders of different names (null).
TEST_F(ChooserBridge, SelectFilesSummaryByTheFoldersThatHoldTheItems) {
  mkdirs("x");
  mkdirs("y");
  mkdirs("y/x");
  const std::string one = file("x/one.txt"), two = file("x/two.txt"), other = file("y/other.txt"),
                    same = file("y/x/same-name.txt");
  struct Case {
    std::vector<std::string> paths;
    Json::Value summary;
  } cases[] = {
      {{one}, "one.txt"},
      {{one, two}, "x"},
      {{one, other}, Json::Value()},
      {{one, same}, "x"},  // compared by the folders' names only
  };
  for (const Case& c : cases) {
    std::vector<std::string> urls;
    for (const std::string& p : c.paths) urls.push_back(url(p));
    platform.script.answer(urls);
    Answer answer = query(bridge, "selectFiles");
    EXPECT_EQ(c.summary, answer.reply["summary"]) << c.paths.size() << " " << c.paths.back();
  }
}

TEST_F(ChooserBridge, SelectFilesNullWhenCancelledOrNoChooserAndVanishedItemsLeftOut) {
  // A cancelled dialog and an absent one give the same null, so the page cannot tell them apart.
  platform.script.cancel();
  EXPECT_EQ("null\n", query(bridge, "selectFiles").text);
  platform.script.noDialogs = true;
  EXPECT_EQ("null\n", query(bridge, "selectFiles").text);
  EXPECT_EQ("null\n", query(bridge, "selectFolder").text);
  platform.script.noDialogs = false;

  const std::string kept = file("kept.txt");
  // gone.txt is never created. The query still succeeds, and only the file that exists is
  // described.
  platform.script.answer({url(dir.file("gone.txt")), url(kept)});
  Answer answer = query(bridge, "selectFiles");
  ASSERT_EQ(1u, answer.reply["files"].size());
  EXPECT_EQ("kept.txt", answer.reply["files"][0]["name"].asString());
}

TEST_F(ChooserBridge, UnreadableChoiceAlertsAndShowsTheChooserAgain) {
  const std::string locked = file("locked.txt"), open = file("open.txt");
  platform.script.unreadable.insert(locked);
  // One unreadable item rejects the whole choice: open.txt is readable, yet it has to be picked
  // again in the second round.
  platform.script.answer({url(locked), url(open)});
  platform.script.answer({url(open)});
  Answer answer = query(bridge, "selectFiles");
  // A title is recorded for each showing, so two entries mean that the same dialog was shown
  // again.
  EXPECT_EQ(2u, platform.script.chooserTitles.size());
  ASSERT_EQ(1u, platform.script.alerts.size());
  EXPECT_EQ("Brivane does not have read permissions to " + locked + ". Please select another item.",
            platform.script.alerts[0]);
  ASSERT_EQ(1u, answer.reply["files"].size());

  // Unreadable again, then cancelled: null.
  platform.script.answer({url(locked)});
  platform.script.cancel();
  EXPECT_EQ("null\n", query(bridge, "selectFiles").text);
  // The count runs on from the first half: one alert there, one here.
  EXPECT_EQ(2u, platform.script.alerts.size());
}

// Builds a folder with every kind of entry the walk tells apart: plain and hidden files, plain and
// hidden folders, links to a folder and to a file, and a pipe.
TEST_F(ChooserBridge, SelectFolderWalksRegularFilesOnlyWithoutFollowingFolderLinks) {
  const std::string top = mkdirs("picked.folder");
  file("picked.folder/a.txt");
  file("picked.folder/.hidden");
  mkdirs("picked.folder/sub");
  file("picked.folder/sub/b.txt");
  mkdirs("picked.folder/sub/deeper");
  file("picked.folder/sub/deeper/c.txt");
  mkdirs("picked.folder/.cache");
  file("picked.folder/.cache/d.txt");
  // This link leads back to the picked folder, so a walk that followed it would come round to the
  // same files again.
  ASSERT_EQ(0, ::symlink(top.c_str(), dir.file("picked.folder/sub/loop").c_str()));
  ASSERT_EQ(0, ::symlink(dir.file("picked.folder/a.txt").c_str(), dir.file("picked.folder/link-to-a").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir.file("picked.folder/pipe").c_str(), 0644));

  platform.script.answer({url(top)});
  Answer answer = query(bridge, "selectFolder");
  ASSERT_TRUE(answer.success) << answer.text;
  EXPECT_EQ(std::vector<std::string>{"Choose folder"}, platform.script.chooserTitles);
  // The link to a file is listed under its own name, while .hidden, .cache/d.txt, the folder link
  // and the pipe are absent.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "link-to-a", "sub/b.txt", "sub/deeper/c.txt"}), listed(answer.reply));
  EXPECT_EQ("picked.folder", answer.reply["directoryName"].asString());
  EXPECT_EQ("picked.folder", answer.reply["summary"].asString());
  EXPECT_EQ(1, log.count("selectFolder: user selected the following folder: " + url(top)));
  EXPECT_EQ(1, log.count("link to a folder " + dir.file("picked.folder/sub/loop") + " is not followed"));
  EXPECT_EQ(1, log.count(dir.file("picked.folder/pipe") + " is not a regular file; left out"));

  // Depth first: the sub-folder's files come together.
  std::vector<std::string> order;
  for (const Json::Value& f : answer.reply["files"]) order.push_back(f["name"].asString());
  const auto b = std::find(order.begin(), order.end(), "b.txt");
  const auto c = std::find(order.begin(), order.end(), "c.txt");
  ASSERT_NE(order.end(), b);
  ASSERT_NE(order.end(), c);
  // The file system decides which of the two comes first, hence the absolute distance. A file from
  // the top folder listed between them would make it 2 or more.
  EXPECT_EQ(1, std::abs(static_cast<int>(b - c))) << "sub/ holds b.txt and deeper/c.txt only";
}

// Root reads every folder, so the walk runs in a child that has become an
// ordinary user; the reply comes back through a pipe.
TEST_F(ChooserBridge, UnreadableSubFolderIsSkippedWithALogLineNotTheWholeChoice) {
  const uid_t nobody = 65534;
  const std::string top = mkdirs("tree");
  file("tree/a.txt");
  mkdirs("tree/locked");
  file("tree/locked/secret.txt");
  mkdirs("tree/open");
  file("tree/open/b.txt");
  const bool root = ::geteuid() == 0;
  // Mode 0700 shuts out the child once it is no longer root; without root the child keeps the
  // owner's id, so only 0000 locks it out. The mode is set back after the child ends, because an
  // ordinary user cannot empty a folder of mode 0000.
  ASSERT_EQ(0, ::chmod(dir.file("tree/locked").c_str(), root ? 0700 : 0000));
  // The child logs as that user too.
  ASSERT_EQ(0, ::chmod(log.dir().c_str(), 0777));
  ::chown(log.path().c_str(), nobody, nobody);

  // Queued before the fork, since the child works on its own copy of the platform and sees nothing
  // set in the parent later.
  platform.script.answer({url(top)});
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // The group has to change first: after setuid the process no longer has the right to change
    // it. Exit code 3 marks a failure here, 4 an incomplete write.
    if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
    // The child leaves through _exit on each path, so it runs no destructors and cannot remove the
    // temporary folder the parent still uses.
    const std::string text = query(bridge, "selectFolder").text;
    const ssize_t n = ::write(fds[1], text.data(), text.size());
    ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  ::close(fds[1]);
  // The parent has closed its write end, so read reports the end once the child exits. Reading
  // comes before waitpid because a reply larger than the pipe's buffer would block the child, and
  // both would wait forever.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::chmod(dir.file("tree/locked").c_str(), 0755);

  Json::Value reply;
  ASSERT_TRUE(jsonFromString(text, reply)) << text;
  EXPECT_EQ((std::vector<std::string>{"a.txt", "open/b.txt"}), listed(reply));
  EXPECT_EQ(1, log.count("folder " + dir.file("tree/locked") + " cannot be read; its files are left out"));
}

TEST_F(ChooserBridge, DropOfAFolderAndAFileInsideItListsTheFilesOnceAndWarns) {
  const std::string top = mkdirs("drop");
  const std::string inner = file("drop/inner.txt");
  file("drop/.hidden");
  // The file is passed before its folder on purpose: only the sort by depth makes the bridge meet
  // the folder first and recognise the file as its child.
  drag({inner, top});
  Answer answer = query(bridge, "handleDrop");
  EXPECT_EQ(std::vector<std::string>{"inner.txt"}, listed(answer.reply));
  EXPECT_EQ(1, log.count("Handling files drop: Item " + inner + " is a child of another item."));
  // One folder first among several items: no summary.
  EXPECT_FALSE(answer.reply.isMember("summary"));
}

TEST_F(ChooserBridge, DropNamesAndPathsByWhatWasDropped) {
  mkdirs("one");
  file("one/a.txt");
  mkdirs("one/sub");
  file("one/sub/b.txt");
  mkdirs("two");
  file("two/c.txt");
  mkdirs("other");
  // one-file.txt begins with the name of folder "one" without lying in it.
  const std::string loose = file("one-file.txt"), elsewhere = file("other/e.txt"), hidden = file(".lonely");

  drag({dir.file("one")});
  Answer single = query(bridge, "handleDrop");
  EXPECT_EQ((std::vector<std::string>{"a.txt", "sub/b.txt"}), listed(single.reply));
  EXPECT_EQ("one", single.reply["directoryName"].asString());
  EXPECT_EQ("one", single.reply["summary"].asString());

  // With two folders each path starts with its folder's name, and there is no single directoryName
  // to report.
  drag({dir.file("one"), dir.file("two")});
  Answer two = query(bridge, "handleDrop");
  EXPECT_EQ((std::vector<std::string>{"one/a.txt", "one/sub/b.txt", "two/c.txt"}), listed(two.reply));
  EXPECT_FALSE(two.reply.isMember("directoryName"));

  drag({loose});
  Answer file = query(bridge, "handleDrop");
  EXPECT_EQ("one-file.txt", file.reply["summary"].asString());
  EXPECT_FALSE(file.reply.isMember("directoryName"));

  // One file lies in the temporary folder and the other in "other", so the holders differ and the
  // summary is left out.
  drag({loose, elsewhere});
  Answer apart = query(bridge, "handleDrop");
  EXPECT_EQ(2u, apart.reply["files"].size());
  EXPECT_FALSE(apart.reply.isMember("summary"));

  // A hidden file is left out of a folder walk but listed when dropped by itself.
  drag({hidden});
  EXPECT_EQ(std::vector<std::string>{".lonely"}, listed(query(bridge, "handleDrop").reply));
}

TEST_F(ChooserBridge, SecondHandleDropAndOddItemsAreReported) {
  const std::string kept = file("kept.txt");
  ASSERT_EQ(0, ::mkfifo(dir.file("pipe").c_str(), 0644));
  // The existing file goes first because the bridge inspects the first item's type, which throws
  // for a path that is gone. All three have the same depth, so the sort keeps this order.
  drag({kept, dir.file("gone.txt"), dir.file("pipe")});
  Answer answer = query(bridge, "handleDrop");
  EXPECT_EQ(std::vector<std::string>{"kept.txt"}, listed(answer.reply));
  // Logged twice for one drop: once while folders are counted, once while the items are listed.
  EXPECT_EQ(2, log.count("FileHandleChooser: handleDrop is not able to locate file " + dir.file("gone.txt")));
  EXPECT_EQ(1, log.count("handleDrop: file " + dir.file("pipe") + " is nor a regular file or a directory"));

  // The first call used up the pending items, so a second one needs a new drag.
  EXPECT_EQ("null\n", query(bridge, "handleDrop").text);
  EXPECT_EQ(1, log.count("handleDrop method called, but no files where previously dragged!"));
}

TEST_F(ChooserBridge, DragOtherThanFilesIsRefusedAndDragHandlerIsOffered) {
  DragInfo text;
  EXPECT_FALSE(bridge.onDragEnter(text));
  DragInfo wrong;
  wrong.type = 1;
  // The type fits but the payload is a string, so the cast to FileData yields null and the drag is
  // refused.
  wrong.data = std::string("not file data");
  EXPECT_FALSE(bridge.onDragEnter(wrong));
  EXPECT_FALSE(bridge.getInterface(kDragHandlerInterface).empty());
  // An interface the bridge does not offer comes back as an empty Any, not as an error.
  EXPECT_TRUE(bridge.getInterface(kAppLifecycleEventsInterface).empty());
  EXPECT_EQ("[\"handleDrop\",\"selectFiles\",\"selectFolder\",\"supportedMethods\"]\n",
            query(bridge, "supportedMethods").text);
}

TEST_F(ChooserBridge, FilesHandedOverArePushedIntoThePageOnce) {
  const std::string a = file("handed.txt");
  bridge.filesDropped({a}, true, false);  // no browser yet: nothing

  CefRefPtr<FakeFrame> frame(new FakeFrame());
  HandlerContext context;
  context.browser = new FakeBrowser(frame);
  bridge.setContext(context);
  bridge.filesDropped({a}, true, false);
  ASSERT_EQ(1u, frame->scripts.size());
  const std::string& script = frame->scripts[0];
  const std::string head = "setTimeout(function() { window._fileHandleChooser_handleDropFiles(";
  const std::string tail = ")}, 0);";
  // Checks both ends of the script, then parses what lies between them: the argument passed to the
  // page's function must be valid JSON by itself.
  ASSERT_EQ(0u, script.rfind(head, 0)) << script;
  ASSERT_EQ(script.size() - tail.size(), script.rfind(tail)) << script;
  Json::Value result;
  ASSERT_TRUE(jsonFromString(script.substr(head.size(), script.size() - head.size() - tail.size()), result));
  EXPECT_TRUE(result["complete"].asBool());
  EXPECT_FALSE(result["defer"].asBool());
  EXPECT_EQ("handed.txt", result["summary"].asString());
  EXPECT_EQ("https://app.example.com/app", frame->urls[0]);
  EXPECT_EQ(0, frame->lines[0]);
  EXPECT_EQ(1, log.count("The following files have been dropped to app dock icon: "));
  EXPECT_EQ("null\n", query(bridge, "handleDrop").text);  // nothing left pending

  // A browser without a main frame is the other early return; no script is added.
  HandlerContext noFrame;
  noFrame.browser = new FakeBrowser(nullptr);
  bridge.setContext(noFrame);
  bridge.filesDropped({a}, false, true);
  EXPECT_EQ(1u, frame->scripts.size());
}

// The modal rule: one chooser at a time per bridge, and a bridge whose
// registries were cleared while its chooser ran gives up safely.
class ChooserBridgeRegistered : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry takes over this object, so the raw pointer is valid only until the registry
    // lets go of it.
    bridge = new CQueryHandlerFileHandleChooser(platform);
    CQueryHandlersRegistry::getInstance()->registerHandler(kFileHandleChooserBridgeName, bridge);
  }
  // The registry outlives the test. Clearing it here drops the bridge before the fixture's
  // platform, which the bridge refers to, is destroyed.
  void TearDown() override { CQueryHandlersRegistry::getInstance()->clear(); }

  ScopedAppLog log;
  TempDir dir{"bvchooser"};
  FakePlatform platform;
  CQueryHandlerFileHandleChooser* bridge = nullptr;  // owned by the registry
};

TEST_F(ChooserBridgeRegistered, QueriesDuringAnOpenChooserGetNullAndOpenNoSecondOne) {
  writeFile(dir.file("a.txt"), "a");
  platform.script.answer({url(dir.file("a.txt"))});
  std::vector<Answer> inner;
  bool once = false;
  platform.script.duringShow = [&] {
    // The hook runs at each showing, so without this guard the selectFolder query at the end would
    // send the three inner queries again.
    if (once) return;
    once = true;
    inner.push_back(query(*bridge, "selectFiles"));
    inner.push_back(query(*bridge, "selectFolder"));
    inner.push_back(query(*bridge, "handleDrop"));  // needs no dialog: answered as ever
  };
  Answer outer = query(*bridge, "selectFiles");
  ASSERT_EQ(3u, inner.size());
  EXPECT_EQ("null\n", inner[0].text);
  EXPECT_EQ("null\n", inner[1].text);
  EXPECT_TRUE(inner[2].success);
  // The two inner chooser queries were turned away before a dialog was shown; only the outer one
  // recorded a title.
  EXPECT_EQ(1u, platform.script.chooserTitles.size());
  ASSERT_EQ(1u, outer.reply["files"].size());
  EXPECT_EQ(1, outer.answers);
  // The chooser is closed again: the next query opens one.
  platform.script.cancel();
  query(*bridge, "selectFolder");
  EXPECT_EQ(2u, platform.script.chooserTitles.size());
}

TEST_F(ChooserBridgeRegistered, RegistriesClearedUnderTheChooserEndTheQuerySafely) {
  writeFile(dir.file("a.txt"), "a");
  platform.script.answer({url(dir.file("a.txt"))});
  // Clears the registry from inside the dialog's own loop, while selectFiles is still on the
  // stack.
  platform.script.duringShow = [] { CQueryHandlersRegistry::getInstance()->clear(); };
  // The bridge outlives the clear until its query is answered; under
  // AddressSanitizer a use of the freed bridge would be reported.
  Answer answer = query(*bridge, "selectFiles");
  EXPECT_EQ(1, answer.answers);
  // The dialog did return a file, but the check for a gone bridge comes before the result is used,
  // so the reply is null.
  EXPECT_EQ("null\n", answer.text);
  EXPECT_TRUE(CQueryHandlersRegistry::getInstance()->getHandlers().empty());
  EXPECT_TRUE(platform.script.alerts.empty());
}

}  // namespace
}  // namespace brivane
