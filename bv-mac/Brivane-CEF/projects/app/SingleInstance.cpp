/*
 * Turns what reaches the process from outside into calls of two handlers, one for requests and one
 * for quitting. Command lines of later starts, opened files, GApplication actions and Unix signals
 * come in through static callbacks on GLib's default main context; each gets the SingleInstance as
 * its user data and ends in deliverRequest or deliverQuit. These call the handler, or keep the
 * event until setHandlers supplies one. None of the callbacks runs unless that context is
 * iterated, which DefaultContextPump does in short turns posted to the browser's UI thread.
 */
#include "app/SingleInstance.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <Poco/Path.h>

#include "include/wrapper/cef_closure_task.h"
#include "log/AppLog.h"

namespace brivane {

namespace {

const char kApplicationId[] = "com.brivane.Brivane";

// Relative paths of another instance's command line are relative to its
// working folder, not to ours.
ServiceRequest requestFrom(GApplicationCommandLine* commandLine) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(commandLine, &argc);
  ServiceRequest request = parseServiceRequest(argc, argv);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(commandLine);
  if (cwd) {
    for (std::string& path : request.paths) {
      if (!path.empty() && path[0] != '/') path = Poco::Path(std::string(cwd) + "/").resolve(path).toString();
    }
  }
  return request;
}

int onCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer self) {
  static_cast<SingleInstance*>(self)->deliverRequest(requestFrom(commandLine));
  // The 0 travels back to the later start, where g_application_run returns it as that process's
  // exit status.
  return 0;
}

void onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer self) {
  ServiceRequest request;
  request.kind = ServiceRequest::kOpen;
  for (gint i = 0; i < count; ++i) {
    gchar* path = g_file_get_path(files[i]);
    // A GFile without a local path gives null here and is left out; g_free accepts null.
    if (path) request.paths.push_back(path);
    g_free(path);
  }
  static_cast<SingleInstance*>(self)->deliverRequest(request);
}

void onQuitAction(GSimpleAction*, GVariant*, gpointer self) { static_cast<SingleInstance*>(self)->deliverQuit(); }

void onFilesAction(GSimpleAction* action, GVariant* parameter, gpointer self) {
  ServiceRequest request;
  request.kind = std::string(g_action_get_name(G_ACTION(action))) == "send" ? ServiceRequest::kSend
                                                                            : ServiceRequest::kShare;
  if (parameter) {
    gsize n = 0;
    const gchar** paths = g_variant_get_strv(parameter, &n);
    for (gsize i = 0; i < n; ++i) request.paths.push_back(paths[i]);
    // Only the array is freed: the strings belong to the variant, and request.paths already holds
    // copies.
    g_free(paths);
  }
  static_cast<SingleInstance*>(self)->deliverRequest(request);
}

gboolean onSignal(gpointer self) {
  static_cast<SingleInstance*>(self)->deliverQuit();
  // Keeps the source installed, so a second signal is delivered too and the destructor still has a
  // valid id to remove.
  return G_SOURCE_CONTINUE;
}

}  // namespace

SingleInstance::SingleInstance() {
  // The signals are taken before anything else can be asked to quit.
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) m_signalSources[i] = g_unix_signal_add(signals[i], onSignal, this);
}

SingleInstance::~SingleInstance() {
  // The sources carry a raw pointer to this object, so they must go before it does.
  for (unsigned source : m_signalSources) {
    if (source) g_source_remove(source);
  }
  if (m_app) g_object_unref(m_app);
}

bool SingleInstance::becomePrimary(int argc, char** argv, int* exitCode) {
  // Handlers and actions are attached before registering, because from then on other processes can
  // reach this one.
  m_app = g_application_new(kApplicationId,
                            static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN));
  g_signal_connect(m_app, "command-line", G_CALLBACK(onCommandLine), this);
  g_signal_connect(m_app, "open", G_CALLBACK(onOpen), this);
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(onQuitAction), this);
  g_action_map_add_action(G_ACTION_MAP(m_app), G_ACTION(quit));
  g_object_unref(quit);
  for (const char* name : {"send", "share"}) {
    GSimpleAction* action = g_simple_action_new(name, G_VARIANT_TYPE_STRING_ARRAY);
    g_signal_connect(action, "activate", G_CALLBACK(onFilesAction), this);
    g_action_map_add_action(G_ACTION_MAP(m_app), G_ACTION(action));
    g_object_unref(action);
  }
  GError* error = nullptr;
  if (!g_application_register(m_app, nullptr, &error)) {
    // No session bus: this start runs on its own.
    g_clear_error(&error);
    return true;
  }
  if (!g_application_get_is_remote(m_app)) return true;
  // Hands argv to the running instance and returns its answer.
  *exitCode = g_application_run(m_app, argc, argv);
  return false;
}

void SingleInstance::setHandlers(RequestHandler onRequest, QuitHandler onQuit) {
  m_onRequest = std::move(onRequest);
  m_onQuit = std::move(onQuit);
  std::vector<ServiceRequest> pending;
  // The queue is emptied before delivery: with a null handler deliverRequest puts each request
  // back, which would otherwise grow the vector while it is being walked. The quit flag is cleared
  // first for the same reason.
  pending.swap(m_pendingRequests);
  for (const ServiceRequest& request : pending) deliverRequest(request);
  if (m_pendingQuit) {
    m_pendingQuit = false;
    deliverQuit();
  }
}

void SingleInstance::deliverRequest(const ServiceRequest& request) {
  if (request.kind == ServiceRequest::kNone) return;
  if (m_onRequest) {
    m_onRequest(request);
  } else {
    m_pendingRequests.push_back(request);
  }
}

void SingleInstance::deliverQuit() {
  BRIVANE_LOG_INFO("Quit requested");
  if (m_onQuit) {
    m_onQuit();
  } else {
    m_pendingQuit = true;
  }
}

DefaultContextPump::DefaultContextPump() : m_self(std::make_shared<DefaultContextPump*>(this)) { turn(); }

DefaultContextPump::~DefaultContextPump() { m_self.reset(); }

void DefaultContextPump::turn() {
  // Bounded, so that a busy source cannot starve the browser's loop.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  // The posted task holds only a weak pointer. Once the destructor has reset m_self, a task still
  // waiting finds nothing, does nothing and posts no successor.
  std::weak_ptr<DefaultContextPump*> weak = m_self;
  CefPostDelayedTask(TID_UI, base::Closure([weak] {
                       if (auto self = weak.lock()) (*self)->turn();
                     }),
                     kIntervalMs);
}

}  // namespace brivane
