/*
 * Routes quit requests and file lists from outside the page to the client handler, or parks the
 * files when the page cannot take them yet. File requests pass through handleFilesDropped, which
 * filters the paths and then chooses between the handler and the shared initial files container.
 * The two flags tell the requests apart: open is complete and not deferred, send is incomplete and
 * deferred, share is complete and deferred.
 */
#include "app/BrivaneAppDelegate.h"

#include <list>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "app/BvCefHandler.h"
#include "bridges/InitialFilesContainer.h"
#include "include/cef_app.h"
#include "log/AppLog.h"

namespace brivane {

void BrivaneAppDelegate::tryToTerminateApplication() {
  BvCefHandler* handler = BvCefHandler::getInstance();
  if (!handler) {
    // Nothing was made that a close could go through.
    CefQuitMessageLoop();
    return;
  }
  if (handler->isClosing()) return;
  handler->CloseAllBrowsers(false);
}

void BrivaneAppDelegate::openFiles(const std::vector<std::string>& paths) {
  handleFilesDropped(paths, true, false);
}

void BrivaneAppDelegate::handleServiceSend(const std::vector<std::string>& paths) {
  BRIVANE_LOG_INFO("handleServiceSend");
  // An empty list also skips the page change. A list whose paths are all filtered out later does
  // not: the page is still opened.
  if (paths.empty()) return;
  for (const std::string& path : paths) BRIVANE_LOG_INFO("\tfile: " << path);
  handleFilesDropped(paths, false, true);
  navigateToSendFilesPage();
}

void BrivaneAppDelegate::handleServiceShare(const std::vector<std::string>& paths) {
  BRIVANE_LOG_INFO("handleServiceShare");
  if (paths.empty()) return;
  for (const std::string& path : paths) BRIVANE_LOG_INFO("\tfile: " << path);
  handleFilesDropped(paths, true, true);
  navigateToShareFilesPage();
}

void BrivaneAppDelegate::navigateToSendFilesPage() {
  if (BvCefHandler* handler = BvCefHandler::getInstance()) handler->openSendFilesPage();
}

void BrivaneAppDelegate::navigateToShareFilesPage() {
  if (BvCefHandler* handler = BvCefHandler::getInstance()) handler->openShareFilesPage();
}

void BrivaneAppDelegate::handleFilesDropped(const std::vector<std::string>& paths, bool complete, bool defer) {
  std::list<std::string> kept;
  for (const std::string& path : paths) {
    Poco::Path parsed;
    try {
      // A path that does not parse and one whose check throws are treated like a missing file:
      // only that path is skipped and the rest go on.
      if (!parsed.tryParse(path) || !Poco::File(parsed).exists()) continue;
    } catch (const std::exception&) {
      continue;
    }
    kept.push_back(path);
  }
  // Leaves before the flags are touched, so a request with no usable file cannot alter those of
  // files already waiting.
  if (kept.empty()) return;
  BvCefHandler* handler = BvCefHandler::getInstance();
  if (handler && handler->isAppLoaded()) {
    handler->filesDropped(kept, complete, defer);
    return;
  }
  InitialFilesContainer& container = getInitialFilesContainer();
  // The flags belong to the whole container, so the last request decides for all: opening three
  // files and then sending one leaves four files, incomplete and deferred.
  container.setComplete(complete);
  container.setDefer(defer);
  // Moves the list nodes without copying and leaves kept empty.
  container.getFiles().splice(container.getFiles().end(), kept);
}

void BrivaneAppDelegate::handleRequest(const ServiceRequest& request) {
  switch (request.kind) {
    case ServiceRequest::kOpen:
      openFiles(request.paths);
      break;
    case ServiceRequest::kSend:
      handleServiceSend(request.paths);
      break;
    case ServiceRequest::kShare:
      handleServiceShare(request.paths);
      break;
    case ServiceRequest::kNone:
      break;
  }
}

}  // namespace brivane
