/*
 * Answers the page's queries for local files with a JSON reply made of a file list and a short
 * summary name. The two chooser queries show a modal dialog, repeat it until the choice is
 * readable, and share one flag so that only one chooser is open per bridge. Dropped items take two
 * steps: onDragEnter or filesDropped stores them in m_pending, then handleDrop describes them and
 * empties it. File details and folder walks come from FileInfoCollector.
 */
#include "bridges/CQueryHandlerFileHandleChooser.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <Poco/File.h>

#include "bridges/FileInfoCollector.h"
#include "bridges/ModalDialogScope.h"
#include "json/JsonText.h"
#include "log/AppLog.h"
#include "platform/FileUrl.h"
#include "platform/IAlertDialog.h"
#include "platform/IFileChooseDialog.h"
#include "platform/IFilePermissionsRetriever.h"
#include "platform/IFolderChooseDialog.h"
#include "platform/PlatformFactory.h"

namespace brivane {

namespace {

// The chooser replies keep their members and send an empty name as JSON null; handleDrop leaves
// the member out instead.
Json::Value textOrNull(const std::string& text) { return text.empty() ? Json::Value() : Json::Value(text); }

std::string pathFromUrl(const std::string& url) {
  std::string path;
  fileUrlToPath(url, path);
  return path;
}

// The name of the folder that holds path.
std::string holderName(const std::string& path) {
  return FileInfoCollector::lastName(FileInfoCollector::parentOf(path));
}

}  // namespace

CQueryHandlerFileHandleChooser::CQueryHandlerFileHandleChooser()
    : CQueryHandlerFileHandleChooser(PlatformFactory::system()) {}

CQueryHandlerFileHandleChooser::CQueryHandlerFileHandleChooser(PlatformFactory& platform) : m_platform(platform) {
  // The page reaches a method by the name given here, so a changed string also needs a change in
  // the page.
  registerMethod("selectFiles", &CQueryHandlerFileHandleChooser::selectFiles);
  registerMethod("selectFolder", &CQueryHandlerFileHandleChooser::selectFolder);
  registerMethod("handleDrop", &CQueryHandlerFileHandleChooser::handleDrop);
}

CQueryHandlerFileHandleChooser::~CQueryHandlerFileHandleChooser() = default;

bool CQueryHandlerFileHandleChooser::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             int64_t queryId, const CefString& request, bool persistent,
                                             CefRefPtr<Callback> callback) {
  // The registries may be cleared inside a chooser's loop; this reference
  // keeps the bridge (and the method running) until the query is answered.
  const Poco::SharedPtr<IQueryHandler> self = findRegisteredBridge(this);
  return CQueryHandlerBase::OnQuery(browser, frame, queryId, request, persistent, callback);
}

void CQueryHandlerFileHandleChooser::setContext(const HandlerContext& context) { m_browser = context.browser; }

Poco::Any CQueryHandlerFileHandleChooser::getInterface(int id) {
  // Poco::Any gives a value back only as the exact type stored. The cast stores an IDragHandler*,
  // already adjusted to that base; a plain this would be stored as the class's own pointer type.
  if (id == kDragHandlerInterface) return Poco::Any(static_cast<IDragHandler*>(this));
  return CQueryHandlerBase::getInterface(id);
}

bool CQueryHandlerFileHandleChooser::onDragEnter(const DragInfo& info) {
  if (info.type != 1) return false;
  // The pointer form of AnyCast yields null for another type instead of throwing, so a wrong
  // payload is just refused.
  const FileData* data = Poco::AnyCast<FileData>(&info.data);
  if (data == nullptr) return false;
  // Replaces the items of an earlier drag, while a refused drag leaves them as they were.
  m_pending = data->files;
  return true;
}

bool CQueryHandlerFileHandleChooser::chooseReadableItems(IFsItemChooseDialog& dialog, std::vector<std::string>& urls,
                                                         const ModalDialogScope& scope) {
  std::unique_ptr<IFilePermissionsRetriever> permissions(m_platform.createFilePermissionsRetriever());
  while (true) {
    // Each round starts empty, so items refused in the last round cannot end up in the next
    // choice.
    urls.clear();
    const bool chosen = dialog.show(urls);
    // Tested before the result: once the bridge is gone, even a confirmed choice is dropped.
    if (scope.bridgeGone()) return false;  // closed while the chooser ran
    if (!chosen) return false;
    bool unreadable = false;
    for (const std::string& url : urls) {
      const std::string path = pathFromUrl(url);
      // Without a permissions retriever the choice is accepted unchecked. The loop goes on after
      // an unreadable item, so three such items give three alerts before the chooser shows again.
      if (permissions && (permissions->getPermissions(path) & IFilePermissionsRetriever::kReadable) == 0) {
        std::unique_ptr<IAlertDialog> alert(m_platform.createAlertDialog());
        if (alert) alert->show("Brivane does not have read permissions to " + path + ". Please select another item.");
        unreadable = true;
      }
    }
    if (!unreadable) return true;
  }
}

Json::Value CQueryHandlerFileHandleChooser::selectFiles(const Json::Value&) {
  // selectFolder uses the same flag, so either chooser keeps the other from opening while it runs.
  ModalDialogScope scope(this, &m_dialogOpen);
  if (!scope.entered()) {
    BRIVANE_LOG_WARNING("selectFiles: a chooser is already open; the query gets no files");
    return Json::Value();
  }
  std::unique_ptr<IFileChooseDialog> dialog(m_platform.createFileChooseDialog());
  if (!dialog) return Json::Value();
  dialog->setTitle("Choose files");
  std::vector<std::string> urls;
  if (!chooseReadableItems(*dialog, urls, scope)) return Json::Value();

  BRIVANE_LOG_INFO("selectFiles" << ": User selected the following files: ");
  for (const std::string& url : urls) BRIVANE_LOG_INFO("\t" << url);

  Json::Value files(Json::arrayValue);
  std::vector<std::string> paths;
  for (const std::string& url : urls) {
    paths.push_back(pathFromUrl(url));
    Json::Value info;
    // An item that yields no details is left out of files but stays in paths. The summary
    // therefore follows what the user picked, not what could be described.
    if (FileInfoCollector::fillFileInfo(paths.back(), url, nullptr, info)) files.append(info);
  }

  std::string summary;
  if (paths.size() == 1) {
    summary = FileInfoCollector::lastName(paths[0]);
  } else if (paths.size() > 1) {
    // Only the last folder name is compared: /x/one.txt and /y/x/two.txt give "x", while
    // /x/one.txt and /y/two.txt give an empty summary, sent as null.
    summary = holderName(paths[0]);
    for (const std::string& path : paths) {
      if (holderName(path) != summary) summary.clear();
    }
  }
  Json::Value reply(Json::objectValue);
  reply["files"] = files;
  reply["summary"] = textOrNull(summary);
  return reply;
}

Json::Value CQueryHandlerFileHandleChooser::selectFolder(const Json::Value&) {
  ModalDialogScope scope(this, &m_dialogOpen);
  if (!scope.entered()) {
    BRIVANE_LOG_WARNING("selectFolder: a chooser is already open; the query gets no folder");
    return Json::Value();
  }
  std::unique_ptr<IFolderChooseDialog> dialog(m_platform.createFolderChooseDialog());
  if (!dialog) return Json::Value();
  dialog->setTitle("Choose folder");
  std::vector<std::string> urls;
  // An empty choice ends in null here, while selectFiles answers it with an empty list.
  if (!chooseReadableItems(*dialog, urls, scope) || urls.empty()) return Json::Value();

  BRIVANE_LOG_INFO("selectFolder" << ": user selected the following folder: " << urls[0]);
  const std::string folder = FileInfoCollector::withoutTrailingSlash(pathFromUrl(urls[0]));
  Json::Value files(Json::arrayValue);
  // With false the paths in the reply start below the picked folder: sub/b.txt gets the path
  // "sub", without the folder's own name.
  FileInfoCollector::addDirectory(folder, false, files);

  const std::string name = FileInfoCollector::lastName(folder);
  Json::Value reply(Json::objectValue);
  reply["files"] = files;
  reply["directoryName"] = textOrNull(name);
  reply["summary"] = textOrNull(name);
  return reply;
}

Json::Value CQueryHandlerFileHandleChooser::handleDrop(const Json::Value&) {
  if (m_pending.empty()) {
    BRIVANE_LOG_ERROR("FileHandleChooser: handleDrop method called, but no files where previously dragged!");
    return Json::Value();
  }
  std::vector<Poco::Path> items = m_pending;
  // Puts a folder ahead of what lies inside it, which the check against added below relies on. For
  // /t/drop/a.txt and /t/drop the folder (depth 1) comes before the file (depth 2). Items of equal
  // depth keep their dropped order.
  std::stable_sort(items.begin(), items.end(),
                   [](const Poco::Path& a, const Poco::Path& b) { return a.depth() < b.depth(); });

  bool severalFolders = false;
  int folders = 0;
  for (const Poco::Path& item : items) {
    Poco::File file(item);
    if (!file.exists()) {
      BRIVANE_LOG_ERROR("FileHandleChooser: handleDrop is not able to locate file " << item.toString());
    } else if (file.isDirectory() && ++folders == 2) {
      severalFolders = true;
      break;
    }
  }

  // Poco::File throws here when the first item has gone; the query then
  // fails and the items stay pending.
  const std::string first = items[0].toString();
  const Poco::File firstFile(items[0]);
  std::string directoryName;
  std::string summary;
  bool comparing = false;
  if (m_pending.size() == 1) {
    if (firstFile.isDirectory()) directoryName = FileInfoCollector::lastName(first);
    summary = FileInfoCollector::lastName(first);
  } else if ((severalFolders && firstFile.isDirectory()) || firstFile.isFile()) {
    summary = holderName(first);
    comparing = true;
  }

  Json::Value files(Json::arrayValue);
  std::vector<std::string> added;  // folders walked in this drop
  for (const Poco::Path& item : items) {
    const std::string path = FileInfoCollector::withoutTrailingSlash(item.toString());
    struct stat st;
    // stat follows links, so a dropped link to a folder is walked as a folder.
    if (::stat(path.c_str(), &st) != 0) {
      BRIVANE_LOG_ERROR("FileHandleChooser: handleDrop is not able to locate file " << path);
      continue;
    }
    // Searching backwards from position 0 tests the first character only.
    const bool hidden = FileInfoCollector::lastName(path).rfind('.', 0) == 0;
    const bool inside = std::any_of(added.begin(), added.end(), [&path](const std::string& folder) {
      // The added slash keeps siblings apart: /t/one-file.txt is not inside /t/one, but
      // /t/one/a.txt is.
      return path.compare(0, folder.size() + 1, folder + "/") == 0;
    });
    // The folder walk leaves hidden files out, so a hidden item dropped along with its folder is
    // not a duplicate and is still handled by itself.
    if (!hidden && inside) {
      BRIVANE_LOG_WARNING("Handling files drop: Item " << path << " is a child of another item.");
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      added.push_back(path);
      FileInfoCollector::addDirectory(path, severalFolders, files);
    } else if (S_ISREG(st.st_mode)) {
      Json::Value info;
      if (FileInfoCollector::fillFileInfo(path, std::string(), nullptr, info)) files.append(info);
    } else {
      BRIVANE_LOG_ERROR("handleDrop: file " << path << " is nor a regular file or a directory");
    }
    // Once cleared, the summary stays empty for the rest of the loop. Items skipped above take no
    // part in the comparison.
    if (comparing && !summary.empty() && holderName(path) != summary) summary.clear();
  }

  Json::Value reply(Json::objectValue);
  reply["files"] = files;
  if (!directoryName.empty()) reply["directoryName"] = directoryName;
  if (!summary.empty()) reply["summary"] = summary;
  m_pending.clear();
  return reply;
}

void CQueryHandlerFileHandleChooser::filesDropped(const std::list<std::string>& paths, bool complete, bool defer) {
  // Returning here, before m_pending is touched, keeps the items of a drag in progress.
  if (!m_browser) return;
  CefRefPtr<CefFrame> frame = m_browser->GetMainFrame();
  if (!frame) return;
  m_pending.clear();
  for (const std::string& path : paths) m_pending.emplace_back(path);
  BRIVANE_LOG_INFO("The following files have been dropped to app dock icon: ");
  for (const std::string& path : paths) BRIVANE_LOG_INFO("\t" << path);

  Json::Value result = handleDrop(Json::Value());
  // With an empty list handleDrop returns null; JsonCpp turns that into an object on the first
  // assignment, so the page still gets both flags.
  result["complete"] = complete;
  result["defer"] = defer;
  // The zero timeout lets this script return first; the page's function then runs as a task of its
  // own.
  frame->ExecuteJavaScript(
      "setTimeout(function() { window._fileHandleChooser_handleDropFiles(" + jsonToStyledString(result) + ")}, 0);",
      frame->GetURL(), 0);
}

}  // namespace brivane
