// The desktop libraries (GLib, GTK, fontconfig, D-Bus) are not built with
// the sanitizers: they keep memory for the life of the process, and their
// own threads meet in ways ThreadSanitizer cannot see the locks of. Reports
// from inside them are not about our code. Linked into the test programs
// that use them; the sanitizers ask for these lists at start-up.
extern "C" {

const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libX11.so\n"
         "leak:libatk-1.0.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libgdk_pixbuf-2.0.so\n"
         "leak:libnotify.so\n"
         "leak:libepoxy.so\n"
         "leak:libxkbcommon.so\n";
}

const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libglib-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgmodule-2.0.so\n"
         "race:libgtk-3.so\n"
         "race:libgdk-3.so\n"
         "race:libpango-1.0.so\n"
         "race:libpangoft2-1.0.so\n"
         "race:libpangocairo-1.0.so\n"
         "race:libcairo.so\n"
         "race:libharfbuzz.so\n"
         "race:libX11.so\n"
         "race:libxcb.so\n"
         "race:libdbus-1.so\n"
         "race:libnotify.so\n"
         "race:libatk-bridge-2.0.so\n"
         "race:libatspi.so\n"
         "deadlock:libglib-2.0.so\n"
         "deadlock:libgio-2.0.so\n"
         "deadlock:libfontconfig.so\n"
         "called_from_lib:libfontconfig.so.1\n";
}

}  // extern "C"
