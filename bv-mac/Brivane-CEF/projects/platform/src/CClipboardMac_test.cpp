/*
 * Checks the clipboard from outside, through a separate process that asks for the selection. The
 * owner of a selection has to answer such requests from its main loop, so a blocking call to xclip
 * would deadlock; the helper starts it asynchronously and turns the loop until it exits or a time
 * limit passes.
 */
#include "CClipboardMac.h"

#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace brivane {
namespace {

// Runs "xclip -o -selection clipboard" while this process's main loop
// serves the selection, and gives what xclip printed.
std::string readClipboardWithXclip() {
  gchar* argv[] = {const_cast<gchar*>("xclip"), const_cast<gchar*>("-o"), const_cast<gchar*>("-selection"),
                   const_cast<gchar*>("clipboard"), nullptr};
  GPid pid = 0;
  gint out = -1;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD is what allows the child watch below to see the exit.
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                &pid, nullptr, &out, nullptr, &error)) {
    ADD_FAILURE() << "xclip: " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return std::string();
  }
  struct State {
    bool exited = false;
    bool timedOut = false;
  } state;
  g_child_watch_add(pid, [](GPid child, gint, gpointer data) {
    static_cast<State*>(data)->exited = true;
    g_spawn_close_pid(child);
  }, &state);
  const guint timer = g_timeout_add_seconds(20, [](gpointer data) -> gboolean {
    static_cast<State*>(data)->timedOut = true;
    return G_SOURCE_REMOVE;
  }, &state);
  while (!state.exited && !state.timedOut) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself by returning G_SOURCE_REMOVE, and removing it
  // again would make GLib complain.
  if (!state.timedOut) g_source_remove(timer);
  EXPECT_TRUE(state.exited) << "xclip did not finish";
  // Read after xclip has exited: the pipe keeps what was written, and the texts used here are
  // short enough to fit in it.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (state.exited && (n = ::read(out, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(out);
  return text;
}

TEST(Clipboard, TextReadsBackThroughAnotherClientAndIsReplacedByTheNext) {
  std::unique_ptr<IClipboard> clipboard(createClipboard());
  // The literal is split before the last "e" because a hex escape takes in every hex digit that
  // follows it.
  const std::string link = "https://example.com/s/abc?x=1 \xE2\x80\x94 Gr\xC3\xBC\xC3\x9F" "e";
  ASSERT_TRUE(clipboard->setText(link));
  EXPECT_EQ(link, readClipboardWithXclip());

  std::unique_ptr<IClipboard> again(createClipboard());
  ASSERT_TRUE(again->setText("second"));
  EXPECT_EQ("second", readClipboardWithXclip());
}

TEST(Clipboard, InvalidUtf8IsReplacedNotRefused) {
  std::unique_ptr<IClipboard> clipboard(createClipboard());
  ASSERT_TRUE(clipboard->setText("a\xFF" "b"));
  // The lone byte FF comes back as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ("a\xEF\xBF\xBD" "b", readClipboardWithXclip());
}

}  // namespace
}  // namespace brivane
