// Notifications on a private session bus, received by a recording
// notification service that the test runs on a thread of its own with its
// own bus connection. The program starts itself again under
// dbus-run-session, so that it never reaches the user's session bus; the
// no-bus case runs in a child of its own without any bus.
#include "CUserNotificationHandlerMac.h"

#include <gio/gio.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brivane {
namespace {

// "private": under dbus-run-session; "private-empty": the same, for the
// case without a notification service; "none": no bus at all.
const char kBusMode[] = "BV_NOTIFY_TEST_BUS";
// Path of this executable, read in main. runChild executes it, and main skips the restart under a
// private bus while it is empty.
std::string g_self;

// An unset variable matches no mode, so a process that main could not put on a private bus fails
// the busMode checks of the bus cases.
bool busMode(const char* mode) {
  const char* value = std::getenv(kBusMode);
  return value && std::strcmp(value, mode) == 0;
}

// Gio checks incoming calls against this description before onCall sees them. The in arguments of
// Notify add up to (susssasa{sv}i), the type that the g_variant_get format there unpacks, so the
// two must change together.
const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

struct Received {
  std::string appName, summary, body;
};

// Owns the notification name on the bus and stores what arrives. It runs its own main loop on its
// own thread because the tests block in notify() until the answer comes; a service on the test's
// thread could never give it.
class RecordingNotificationService {
 public:
  // The thread is started in the body, not in the initializer list: m_thread is declared before
  // the mutex, the condition variable and the flags, and run() uses all of them.
  RecordingNotificationService() : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
    m_thread = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(m_mtx);
    // The predicate is tested before waiting, so an outcome set before this point is not missed.
    // After 20 seconds without one, construction ends anyway and ready() returns false.
    m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_ready || m_failed; });
  }
  ~RecordingNotificationService() {
    // Queues the quit on the service's own context, which also wakes a loop that is asleep waiting
    // for messages.
    g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, m_loop);
    // run() uses the loop and the context until it returns, so both are released only after the
    // join.
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }
  bool ready() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_ready;
  }
  // Hands out a copy made under the lock, so a test can go through it while the service thread
  // goes on recording.
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_received;
  }
  // Whether the service says it reads markup in bodies ("body-markup").
  void setBodyMarkup(bool markup) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bodyMarkup = markup;
  }

 private:
  void run() {
    // Must come before the registrations below: Gio delivers their callbacks to the context that
    // is the thread's default at the time of the call. Without it they would go to the global
    // context, which no thread runs here.
    g_main_context_push_thread_default(m_context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A connection of its own, not the one Gio shares within the process, so that calls really
    // travel over the bus. The message bus flag makes it register with the bus, without which it
    // could not own a name.
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    if (!connection) {
      if (error) g_error_free(error);
      fail();
      g_main_context_pop_thread_default(m_context);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&RecordingNotificationService::onCall, nullptr, nullptr, {}};
    const guint object = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                           node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The captureless lambdas convert to plain C callbacks and get this object as user data. The
    // second one runs when the name is lost or could not be had at all, and so ends the
    // constructor's wait early.
    const guint owner = g_bus_own_name_on_connection(
        connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* service = static_cast<RecordingNotificationService*>(self);
          std::lock_guard<std::mutex> lock(service->m_mtx);
          service->m_ready = true;
          service->m_cv.notify_all();
        },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<RecordingNotificationService*>(self)->fail(); },
        this, nullptr);
    // Blocks until the destructor quits the loop. After that the name is given up first, so that
    // no new caller finds the service while its object and connection are taken down.
    g_main_loop_run(m_loop);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(connection, object);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_context_pop_thread_default(m_context);
  }

  // Wakes the constructor at once instead of letting it sit out its timeout. m_ready stays as it
  // was, so a failure before the name was acquired leaves ready() false.
  void fail() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_failed = true;
    m_cv.notify_all();
  }

  // Runs on the service thread, while the tests read the same records and markup flag from theirs;
  // hence the short locks, released before each answer is sent.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<RecordingNotificationService*>(self);
    const std::string name = method;
    if (name == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // The &s items point into parameters and are not freed; push_back copies them into strings
      // while parameters is still alive. The null pointers skip the actions, the hints and the
      // timeout.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                    nullptr);
      {
        std::lock_guard<std::mutex> lock(service->m_mtx);
        // Recorded before the answer goes out: a test whose notify() has returned may then count
        // on finding its record.
        service->m_received.push_back({app, summary, body});
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (name == "GetCapabilities") {
      bool markup = false;
      {
        std::lock_guard<std::mutex> lock(service->m_mtx);
        markup = service->m_bodyMarkup;
      }
      // The list ends at its first null, so without markup it is just body, and with markup it is
      // body and body-markup.
      const gchar* caps[] = {"body", markup ? "body-markup" : nullptr, nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "test", "1", "1.2"));
    } else {
      // Reached by CloseNotification only, since Gio itself refuses methods that the description
      // lacks. A null value sends an empty answer.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GMainContext* m_context;
  GMainLoop* m_loop;
  std::thread m_thread;
  std::mutex m_mtx;  // guards everything below
  std::condition_variable m_cv;
  bool m_ready = false;
  bool m_failed = false;
  bool m_bodyMarkup = false;
  std::vector<Received> m_received;
};

// Runs this program again with one test and the environment changes
// given; true when that child passed.
bool runChild(const char* filter, const std::vector<std::pair<const char*, const char*>>& env) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // A null value removes the variable. Removing the bus mode makes the child's main start a
    // fresh private bus; setting it to none keeps the child off that path.
    for (const auto& var : env) {
      if (var.second) {
        ::setenv(var.first, var.second, 1);
      } else {
        ::unsetenv(var.first);
      }
    }
    const std::string option = std::string("--gtest_filter=") + filter;
    ::execl(g_self.c_str(), g_self.c_str(), option.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  // Death by a signal counts as failure too, as does the 127 of a child that could not be
  // executed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One service for the whole process: libnotify follows a service that
// comes and goes only through signals on the main loop, which these tests
// do not run.
RecordingNotificationService& service() {
  // Never deleted, so its thread keeps answering until the process ends and the destructor does
  // not run for it.
  static RecordingNotificationService* const instance = new RecordingNotificationService();
  return *instance;
}

// The first pass only starts a child, whose main sees BV_NOTIFY_EMPTY and picks private-empty; the
// second pass, in that child, does the work. There is nothing to compare: an exception or crash in
// notify() fails the child and with it the parent's expectation.
TEST(PrivateBus, NoNotificationServiceShowsNothingAndFailsNothing) {
  if (!busMode("private-empty")) {
    // A bus of its own, where no service ever ran.
    EXPECT_TRUE(runChild("PrivateBus.NoNotificationService*", {{kBusMode, nullptr}, {"BV_NOTIFY_EMPTY", "1"}}));
    return;
  }
  std::unique_ptr<IUserNotificationHandler> handler(createUserNotificationHandler());
  handler->notify({"Upload complete", "2 files were sent", "https://example.com/t/1"});
}

TEST(PrivateBus, TitleAndMessageReachTheNotificationService) {
  ASSERT_TRUE(busMode("private"));
  ASSERT_TRUE(service().ready());
  // The service and its records are shared by the tests of this process, so each one looks only at
  // what was added after this count.
  const size_t before = service().received().size();
  std::unique_ptr<IUserNotificationHandler> handler(createUserNotificationHandler());
  // The call waits for the service's answer, so the record is there after it.
  handler->notify({"Upload complete", "2 files were sent to ann@example.com", "https://example.com/t/1"});
  handler->notify({"", "", ""});
  // The byte FF is never valid UTF-8, which D-Bus strings have to be. It is expected to arrive as
  // the replacement character U+FFFD, the bytes EF BF BD.
  handler->notify({"Bad \xFF title", "ok", ""});
  std::vector<Received> all = service().received();
  ASSERT_EQ(before + 3, all.size());
  std::vector<Received> got(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ("Brivane", got[0].appName);
  EXPECT_EQ("Upload complete", got[0].summary);
  EXPECT_EQ("2 files were sent to ann@example.com", got[0].body);
  EXPECT_EQ("", got[1].summary);
  EXPECT_EQ("", got[1].body);
  EXPECT_EQ("Bad \xEF\xBF\xBD title", got[2].summary);
}

TEST(PrivateBus, BodyIsEscapedForAServiceThatReadsMarkupOnly) {
  ASSERT_TRUE(busMode("private"));
  ASSERT_TRUE(service().ready());
  const size_t before = service().received().size();
  std::unique_ptr<IUserNotificationHandler> handler(createUserNotificationHandler());
  const std::string name = "<a href='https://evil.example'>a&b</a>.txt";
  // The flag changes between two calls of the same handler, so the test also requires the second
  // call to go by the new answer, not by a remembered one.
  service().setBodyMarkup(true);
  handler->notify({"Sent " + name, name + " was sent", ""});
  service().setBodyMarkup(false);
  handler->notify({"Sent", name + " was sent", ""});
  std::vector<Received> all = service().received();
  ASSERT_EQ(before + 2, all.size());
  // The summary is never markup.
  EXPECT_EQ("Sent " + name, all[before].summary);
  EXPECT_EQ("&lt;a href=&apos;https://evil.example&apos;&gt;a&amp;b&lt;/a&gt;.txt was sent", all[before].body);
  EXPECT_EQ(name + " was sent", all[before + 1].body);
}

// The child gets no bus address, and without a display and with a runtime directory that does not
// exist, the usual fallbacks for finding a bus lead nowhere either.
TEST(NoBus, WithoutASessionBusNothingFails) {
  if (busMode("none")) {
    std::unique_ptr<IUserNotificationHandler> handler(createUserNotificationHandler());
    handler->notify({"Download complete", "1 file", ""});
    // A second call shows that the first failure leaves nothing behind that breaks later ones.
    handler->notify({"Again", "", ""});
    return;
  }
  // This process has a bus already: run the case in a child without one.
  EXPECT_TRUE(runChild("NoBus.*", {{kBusMode, "none"},
                                   {"DBUS_SESSION_BUS_ADDRESS", nullptr},
                                   {"DISPLAY", nullptr},
                                   {"XDG_RUNTIME_DIR", "/nonexistent"}}));
}

}  // namespace
}  // namespace brivane

int main(int argc, char** argv) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) brivane::g_self.assign(self, static_cast<size_t>(length));
  // A mode already set means this process was started under dbus-run-session or by the no-bus
  // case. Without this check the program would restart itself forever.
  if (std::getenv(brivane::kBusMode) == nullptr && !brivane::g_self.empty()) {
    ::setenv(brivane::kBusMode, std::getenv("BV_NOTIFY_EMPTY") ? "private-empty" : "private", 1);
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                            const_cast<char*>(brivane::g_self.c_str())};
    // Passes the arguments on, so that a --gtest_filter given by the user or by runChild still
    // holds after the restart.
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", args.data());
    ::unsetenv(brivane::kBusMode);  // no dbus-run-session: the bus cases fail, saying so
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
