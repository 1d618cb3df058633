/*
 * Checks the confirm dialog's answers, levels and text through a scripted driver. The answer must
 * be queued before confirm is called, because confirm does not return until the dialog is
 * answered.
 */
#include "CConfirmDialogMac.h"

#include <memory>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "ScriptedDialogDriver.h"

namespace brivane {
namespace {

using testing::ScriptedDialogDriver;

TEST(ConfirmDialog, AnswersAndLevelsByKind) {
  struct Case {
    int kind;
    int response;
    bool result;
    GtkMessageType type;
  } cases[] = {
      {0, GTK_RESPONSE_YES, true, GTK_MESSAGE_WARNING},
      {1, GTK_RESPONSE_NO, false, GTK_MESSAGE_ERROR},
      {2, GTK_RESPONSE_YES, true, GTK_MESSAGE_OTHER},
      {7, GTK_RESPONSE_NO, false, GTK_MESSAGE_ERROR},
      {-1, GTK_RESPONSE_DELETE_EVENT, false, GTK_MESSAGE_ERROR},  // window closed
  };
  for (const Case& c : cases) {
    // A new driver for each case, so that seen() holds that case's dialog alone.
    ScriptedDialogDriver driver;
    driver.answerMessage(c.response);
    std::unique_ptr<IConfirmDialog> dialog(createConfirmDialog());
    // GTK_RESPONSE_YES is the one response in the table that gives true; a closed window counts as
    // no.
    EXPECT_EQ(c.result, dialog->confirm("Cancel 3 transfers?", c.kind)) << c.kind;
    ASSERT_FALSE(driver.failed()) << c.kind;
    ASSERT_EQ(1u, driver.seen().size());
    EXPECT_EQ("Cancel 3 transfers?", driver.seen()[0].text);
    EXPECT_EQ(c.type, driver.seen()[0].messageType) << c.kind;
    EXPECT_TRUE(driver.seen()[0].modal);
  }
}

TEST(ConfirmDialog, MessageIsShownAsTextNeverAsAFormat) {
  ScriptedDialogDriver driver;
  driver.answerMessage(GTK_RESPONSE_YES);
  std::unique_ptr<IConfirmDialog> dialog(createConfirmDialog());
  // Taken as a printf format, %s and %n would reach for arguments that were never passed. The
  // stray byte FF is replaced by U+FFFD and the rest stays as typed.
  EXPECT_TRUE(dialog->confirm("100% sure? %s %n \xFF", 0));
  ASSERT_EQ(1u, driver.seen().size());
  EXPECT_EQ("100% sure? %s %n \xEF\xBF\xBD", driver.seen()[0].text);
}

}  // namespace
}  // namespace brivane
