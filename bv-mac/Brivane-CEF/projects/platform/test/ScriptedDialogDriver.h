#ifndef BRIVANE_PLATFORM_TEST_SCRIPTEDDIALOGDRIVER_H_
#define BRIVANE_PLATFORM_TEST_SCRIPTEDDIALOGDRIVER_H_

#include <deque>
#include <string>
#include <vector>

namespace brivane {
namespace testing {

// Answers real GTK dialogs from inside their own main loops, one scripted
// step per dialog, in order: it looks at the visible top-level windows on a
// short timer of the default main context. Every dialog it answers is
// recorded. A step not taken within the time limit fails the script, and
// then any visible dialog is cancelled so that no test hangs.
class ScriptedDialogDriver {
 public:
  struct Seen {
    std::string kind;   // "chooser" or "message"
    std::string title;  // window title
    std::string text;   // message text
    int messageType = -1;  // GtkMessageType of a message
    bool folderChooser = false;
    bool modal = false;
  };

  ScriptedDialogDriver();
  ~ScriptedDialogDriver();
  ScriptedDialogDriver(const ScriptedDialogDriver&) = delete;
  ScriptedDialogDriver& operator=(const ScriptedDialogDriver&) = delete;

  // Steps, in the order the dialogs will appear.
  void chooseInChooser(const std::string& path);
  // Every file of folder, which holds exactly files.
  void chooseAllInFolder(const std::string& folder, const std::vector<std::string>& files);
  void cancelChooser();
  void answerMessage(int responseId);  // GTK_RESPONSE_YES, _NO, _OK ...

  // Runs the default main context until every step was taken (for dialogs
  // that do not run a loop of their own); false on the time limit.
  bool runUntilDone();
  bool done() const { return m_steps.empty(); }
  bool failed() const { return m_failed; }
  const std::vector<Seen>& seen() const { return m_seen; }

 private:
  struct Step {
    enum Kind { kChoose, kChooseAll, kCancel, kMessage } kind;
    std::vector<std::string> paths;
    std::string folder;
    int response = 0;
  };
  static int onTick(void* self);
  bool tick();
  void giveUp();

  std::deque<Step> m_steps;
  std::vector<Seen> m_seen;
  unsigned m_source;
  int m_ticksLeft;
  bool m_failed;
};

}  // namespace testing
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_TEST_SCRIPTEDDIALOGDRIVER_H_
