// The desktop libraries (GLib, GTK, fontconfig, D-Bus) are not built with
// the sanitizers. Nothing here names GLib, GObject, GIO, GTK or libnotify as
// a whole: our own callbacks run with their frames on the stack, and a leak
// or race of ours there must still be reported.
//  - Leaks: fontconfig's caches, kept for the life of the process, and the
//    drawing libraries below GTK, which never call back into our code.
//  - ThreadSanitizer cannot see the futex-based locks of GLib, so what the
//    desktop libraries do inside themselves (their memory calls, their own
//    locks) is not watched at all (called_from_lib), while every access of
//    our code, callbacks included, still is. Races whose stack reaches the
//    drawing libraries, and lock order inside X11, GLib and fontconfig, are
//    not about our code.
// Linked into the test programs that use them; the sanitizers ask for these
// lists at start-up.
extern "C" {

const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libX11.so\n"
         "leak:libatk-1.0.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libgdk_pixbuf-2.0.so\n"
         "leak:libepoxy.so\n"
         "leak:libxkbcommon.so\n";
}

const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libpango-1.0.so\n"
         "race:libpangoft2-1.0.so\n"
         "race:libpangocairo-1.0.so\n"
         "race:libcairo.so\n"
         "race:libharfbuzz.so\n"
         "race:libX11.so\n"
         "race:libxcb.so\n"
         "race:libatk-bridge-2.0.so\n"
         "race:libatspi.so\n"
         "deadlock:libglib-2.0.so\n"
         "deadlock:libgio-2.0.so\n"
         "deadlock:libfontconfig.so\n"
         "deadlock:libX11.so\n"
         "called_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libgmodule-2.0.so.0\n"
         "called_from_lib:libgtk-3.so.0\n"
         "called_from_lib:libgdk-3.so.0\n"
         "called_from_lib:libdbus-1.so.3\n"
         "called_from_lib:libnotify.so.4\n"
         "called_from_lib:libgdk_pixbuf-2.0.so.0\n"
         "called_from_lib:libpango-1.0.so.0\n"
         "called_from_lib:libpangoft2-1.0.so.0\n"
         "called_from_lib:libpangocairo-1.0.so.0\n"
         "called_from_lib:libcairo.so.2\n"
         "called_from_lib:libcairo-gobject.so.2\n"
         "called_from_lib:libharfbuzz.so.0\n"
         "called_from_lib:libatk-1.0.so.0\n"
         "called_from_lib:libatk-bridge-2.0.so.0\n"
         "called_from_lib:libatspi.so.0\n"
         "called_from_lib:libepoxy.so.0\n";
}

}  // extern "C"
