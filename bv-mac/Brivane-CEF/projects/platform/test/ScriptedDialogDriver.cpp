/*
 * Plays a queue of scripted answers against real GTK dialogs from a repeating timer, which also
 * fires inside a dialog's own nested loop. Each tick looks at the front step only, finds a visible
 * dialog of the matching type, records what it shows, removes the step and then sends the
 * response. A file chooser may take several ticks, since its selection has to show up before it is
 * accepted. When the tick budget runs out, the script is marked as failed and open dialogs are
 * dismissed.
 */
#include "ScriptedDialogDriver.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace brivane {
namespace testing {

namespace {

const int kTickMs = 20;
// 20000 / 20 gives 1000 ticks for the whole script. The budget is not refilled between steps, but
// ticks with an empty queue do not use it up.
const int kLimitMs = 20000;

// The first visible top-level window of type, or null.
GtkWidget* visibleToplevel(GType type) {
  GtkWidget* found = nullptr;
  // The caller owns the list but not the widgets in it, so only the list is freed.
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item && !found; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_mapped(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

std::string windowTitle(GtkWidget* widget) {
  const gchar* title = gtk_window_get_title(GTK_WINDOW(widget));
  return title ? title : "";
}

}  // namespace

ScriptedDialogDriver::ScriptedDialogDriver() : m_ticksLeft(kLimitMs / kTickMs), m_failed(false) {
  // The source keeps a bare pointer to this object, so the object must stay at its address until
  // the destructor removes the source.
  m_source = g_timeout_add(kTickMs, reinterpret_cast<GSourceFunc>(&ScriptedDialogDriver::onTick), this);
}

ScriptedDialogDriver::~ScriptedDialogDriver() {
  if (m_source) g_source_remove(m_source);
}

void ScriptedDialogDriver::chooseInChooser(const std::string& path) {
  m_steps.push_back(Step{Step::kChoose, {path}, "", 0});
}

// The files must be full paths, as they are compared with the names the chooser reports.
void ScriptedDialogDriver::chooseAllInFolder(const std::string& folder, const std::vector<std::string>& files) {
  m_steps.push_back(Step{Step::kChooseAll, files, folder, 0});
}

void ScriptedDialogDriver::cancelChooser() { m_steps.push_back(Step{Step::kCancel, {}, "", 0}); }

void ScriptedDialogDriver::answerMessage(int responseId) {
  m_steps.push_back(Step{Step::kMessage, {}, "", responseId});
}

// Each iteration may block, but the timer wakes it, so the loop still notices the time limit when
// no dialog appears.
bool ScriptedDialogDriver::runUntilDone() {
  while (!m_steps.empty() && !m_failed) g_main_context_iteration(nullptr, TRUE);
  return !m_failed;
}

int ScriptedDialogDriver::onTick(void* self) { return static_cast<ScriptedDialogDriver*>(self)->tick() ? 1 : 0; }

bool ScriptedDialogDriver::tick() {
  if (m_steps.empty()) return true;
  if (--m_ticksLeft <= 0) {
    giveUp();
    return true;
  }
  Step& step = m_steps.front();
  if (step.kind == Step::kMessage) {
    GtkWidget* dialog = visibleToplevel(GTK_TYPE_MESSAGE_DIALOG);
    if (!dialog) return true;
    Seen seen;
    seen.kind = "message";
    seen.title = windowTitle(dialog);
    gchar* text = nullptr;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    // The text comes back as a newly allocated copy, hence the g_free below.
    g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
    seen.text = text ? text : "";
    g_free(text);
    seen.messageType = type;
    seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    m_seen.push_back(seen);
    // Copied first, because step refers into the queue and dangles after pop_front. The step is
    // removed before the response is sent, since response handlers run inside that call and may
    // destroy the dialog or run the main loop again.
    const int response = step.response;
    m_steps.pop_front();
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    return true;
  }

  GtkWidget* dialog = visibleToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
  if (!dialog) return true;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (step.kind == Step::kChoose || step.kind == Step::kChooseAll) {
    // A folder chooser reports its current folder while nothing is
    // selected, so the choice counts only once it is exactly the items.
    std::vector<std::string> selected;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next) selected.emplace_back(static_cast<const char*>(item->data));
    g_slist_free_full(names, g_free);
    std::vector<std::string> wanted = step.paths;
    // The order in which the chooser lists its files is not relied on, so both sides are sorted
    // before they are compared.
    std::sort(selected.begin(), selected.end());
    std::sort(wanted.begin(), wanted.end());
    if (selected != wanted) {
      // The chooser loads a folder asynchronously, and a selection asked for
      // before that is lost: ask again on every tick until it shows. Each
      // select_filename replaces the selection, so several files are chosen
      // as all the files of their folder.
      if (step.kind == Step::kChoose) {
        gtk_file_chooser_select_filename(chooser, step.paths[0].c_str());
      } else {
        gchar* current = gtk_file_chooser_get_current_folder(chooser);
        // Choosing a whole folder typically goes over several ticks: one switches the folder, a
        // later one selects everything, and the one that sees the exact selection accepts it.
        const bool there = current && step.folder == current;
        g_free(current);
        if (there) {
          gtk_file_chooser_select_all(chooser);
        } else {
          gtk_file_chooser_set_current_folder(chooser, step.folder.c_str());
        }
      }
      return true;
    }
  }
  Seen seen;
  seen.kind = "chooser";
  seen.title = windowTitle(dialog);
  seen.folderChooser = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  m_seen.push_back(seen);
  const bool accept = step.kind != Step::kCancel;
  m_steps.pop_front();
  gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  return true;
}

// Clearing the queue makes done() true as well, so only failed() tells this end from success. It
// also makes later ticks return early, so the dialogs are dismissed once.
void ScriptedDialogDriver::giveUp() {
  m_failed = true;
  m_steps.clear();
  if (GtkWidget* chooser = visibleToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  }
  if (GtkWidget* message = visibleToplevel(GTK_TYPE_MESSAGE_DIALOG)) {
    gtk_dialog_response(GTK_DIALOG(message), GTK_RESPONSE_NO);
  }
}

}  // namespace testing
}  // namespace brivane

