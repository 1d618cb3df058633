#ifndef BRIVANE_APP_BRIVANE_APP_DELEGATE_H_
#define BRIVANE_APP_BRIVANE_APP_DELEGATE_H_

#include <string>
#include <vector>

#include "platform/ServiceActions.h"

namespace brivane {

// What reaches the running application from outside its page: quit
// requests (signals, the "quit" action), files opened with it (command
// line, file manager), and the "send" and "share" actions. Reaches the
// client handler only through BvCefHandler::getInstance. UI thread only.
class BrivaneAppDelegate {
 public:
  // Closes the browser when there is one; a quit while closing changes
  // nothing; without a client handler or browser the loop ends at once.
  static void tryToTerminateApplication();

  // Files opened with the application: complete, not deferred.
  static void openFiles(const std::vector<std::string>& paths);
  // The "send" and "share" actions: the files, then the matching page.
  static void handleServiceSend(const std::vector<std::string>& paths);
  static void handleServiceShare(const std::vector<std::string>& paths);
  static void navigateToSendFilesPage();
  static void navigateToShareFilesPage();

  // Keeps the paths that parse and exist, in order; hands them to the
  // page when it is ready, else adds them to the initial files container.
  static void handleFilesDropped(const std::vector<std::string>& paths, bool complete, bool defer);

  // One request from a command line, this process's or another's.
  static void handleRequest(const ServiceRequest& request);
};

}  // namespace brivane

#endif  // BRIVANE_APP_BRIVANE_APP_DELEGATE_H_
