// The Brivane application: settings, log, the embedded browser and its
// message loop as the main loop, one instance per session.
#include <iostream>
#include <map>

#include <Poco/Exception.h>
#include <Poco/SharedPtr.h>

#include "app/BrivaneApp.h"
#include "app/BrivaneAppDelegate.h"
#include "app/BvCefHandler.h"
#include "app/SingleInstance.h"
#include "include/cef_app.h"
#include "include/wrapper/cef_closure_task.h"
#include "log/AppLog.h"
#include "log/CBrivaneLogger.h"
#include "platform/CrashReporter.h"
#include "settings/AppGlobalSettings.h"
#include "settings/AppPaths.h"
#include "settings/CAppBundleInfoMac.h"
#include "settings/LocalSettings.h"

using namespace brivane;

int main(int argc, char** argv) {
  int exitCode = 0;
  // Comes first, so that a process started as the crash reporter neither takes over the signals
  // nor registers as an instance.
  if (runCrashReporterIfAsked(argc, argv, &exitCode)) return exitCode;

  SingleInstance instance;
  // Decided before any folder, log or browser is set up: a later start only passes on its command
  // line and leaves with the status it was given.
  if (!instance.becomePrimary(argc, argv, &exitCode)) return exitCode;

  CefMainArgs mainArgs(argc, argv);
  Poco::SharedPtr<IAppBundleInfo> bundleInfo(createAppBundleInfo());
  Poco::SharedPtr<AppGlobalSettings> globalSettings(
      new AppGlobalSettings(bundleInfo, argv[0], std::map<AppGlobalSettings::SettingType, std::string>()));

  std::string dataDir, message;
  globalSettings->getAppDataDir(dataDir);
  // There is no log file yet at this point, so the reason goes to stderr.
  if (!createAppDataDirectory(dataDir, message)) {
    std::cerr << "brivane: " << message << std::endl;
    return 1;
  }
  if (CBrivaneLogger* logger = CBrivaneLogger::getInstance()) {
    std::string logPath;
    globalSettings->getAppLogPath(logPath);
    logger->setLogFilePath(logPath);
  }
  BRIVANE_LOG_INFO("******************* Starting Brivane *******************");

  std::string settingsPath;
  globalSettings->getLocalSettingsPath(settingsPath);
  Poco::SharedPtr<LocalSettings> localSettings(new LocalSettings(settingsPath));
  CefRefPtr<BrivaneApp> app(new BrivaneApp(globalSettings, localSettings));

  CefSettings settings;
  fillCefSettings(globalSettings, settings);
  if (!CefInitialize(mainArgs, settings, app.get(), nullptr)) {
    BRIVANE_LOG_ERROR("Failed to initialize CEF");
    std::cerr << "brivane: the embedded browser could not be started; chromium (/usr/lib/chromium/chromium) "
                 "and the helper beside this program are needed"
              << std::endl;
    return 2;
  }

  // Requests of this start and of later ones reach the page once the loop
  // runs; until the page is ready they are kept.
  ServiceRequest own = parseServiceRequest(argc, argv);
  // The task refers to instance, which outlives the loop, but takes its own copy of the request.
  // Setting the handlers first delivers what was queued meanwhile, so this start's own request
  // comes after it. GApplication does not report the first instance's command line here, since
  // g_application_run is called only in a later start.
  CefPostTask(TID_UI, base::Closure([&instance, own] {
                instance.setHandlers([](const ServiceRequest& r) { BrivaneAppDelegate::handleRequest(r); },
                                     [] { BrivaneAppDelegate::tryToTerminateApplication(); });
                BrivaneAppDelegate::handleRequest(own);
              }));
  {
    // The constructor already turns GLib once, before the task above has run; what arrives then
    // waits in instance. The block ends the pump before CefShutdown, so no further turn is posted
    // into a browser that is closing.
    DefaultContextPump pump;
    try {
      CefRunMessageLoop();
    } catch (const Poco::Exception& e) {
      BRIVANE_LOG_ERROR("Poco Exception caught when executing run loop: " << e.what() << ". Message: " << e.message()
                                                                          << ". Name: " << e.name()
                                                                          << ". Class name: " << e.className());
      throw;
    } catch (const std::exception& e) {
      BRIVANE_LOG_ERROR("Exception caught when executing run loop: " << e.what());
      throw;
    }
  }
  BRIVANE_LOG_INFO("******************* Exiting Brivane *******************");
  // From here on a request or quit is merely queued and no longer reaches the delegate while the
  // browser shuts down.
  instance.setHandlers(nullptr, nullptr);
  CefShutdown();

  // A loop that ended normally can still mean a failed start; the recorded text turns that into
  // exit status 1.
  const std::string& failure = BvCefHandler::startupFailure();
  if (!failure.empty()) {
    std::cerr << "brivane: " << failure << std::endl;
    return 1;
  }
  return 0;
}
