#ifndef BRIVANE_APP_SINGLE_INSTANCE_H_
#define BRIVANE_APP_SINGLE_INSTANCE_H_

#include <functional>
#include <memory>

#include "platform/ServiceActions.h"

typedef struct _GApplication GApplication;

namespace brivane {

// The one running application per user session, held by a GApplication on
// the session bus. A later start hands its command line to the running
// instance and ends; the running one hears of it as a ServiceRequest. The
// "quit", "send" and "share" actions and SIGTERM, SIGINT and SIGHUP reach
// the quit and request handlers. Without a session bus every start runs
// on its own. Everything arrives on GLib's default main context, which
// DefaultContextPump turns from the browser's loop. Main thread only.
class SingleInstance {
 public:
  using RequestHandler = std::function<void(const ServiceRequest&)>;
  using QuitHandler = std::function<void()>;

  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process is the running instance (or runs on its own).
  // False when it handed argv to the running one; exitCode is then what
  // the process ends with.
  bool becomePrimary(int argc, char** argv, int* exitCode);

  // Before set, requests and quits are kept (the last quit, all requests)
  // and handed over when the handlers are set.
  void setHandlers(RequestHandler onRequest, QuitHandler onQuit);

  // Exposed for the signal sources and the GApplication callbacks.
  void deliverRequest(const ServiceRequest& request);
  void deliverQuit();

 private:
  GApplication* m_app = nullptr;  // owned (a reference)
  unsigned m_signalSources[3] = {0, 0, 0};
  RequestHandler m_onRequest;
  QuitHandler m_onQuit;
  std::vector<ServiceRequest> m_pendingRequests;
  bool m_pendingQuit = false;
};

// Turns GLib's default main context from the browser's UI loop every
// kIntervalMs while it lives: GApplication, the signal sources, GTK and
// the desktop libraries deliver there. UI thread only.
class DefaultContextPump {
 public:
  static constexpr int kIntervalMs = 20;
  DefaultContextPump();
  ~DefaultContextPump();

 private:
  void turn();
  std::shared_ptr<DefaultContextPump*> m_self;
};

}  // namespace brivane

#endif  // BRIVANE_APP_SINGLE_INSTANCE_H_
