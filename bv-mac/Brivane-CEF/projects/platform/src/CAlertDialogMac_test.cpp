/*
 * Checks that an alert neither blocks its caller nor stays after it is dismissed. The scripted
 * driver gets its answers first, then show is called, and the driver meets the dialogs once
 * runUntilDone turns the main loop.
 */
#include "CAlertDialogMac.h"

#include <memory>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "ScriptedDialogDriver.h"

namespace brivane {
namespace {

using testing::ScriptedDialogDriver;

TEST(AlertDialog, ReturnsAtOnceAndGoesWhenDismissed) {
  ScriptedDialogDriver driver;
  driver.answerMessage(GTK_RESPONSE_OK);
  std::unique_ptr<IAlertDialog> alert(createAlertDialog());
  const std::string message = "Brivane does not have read permissions to /x. Please select another item.";
  alert->show(message);
  // No loop ran inside show: the driver has not met the dialog yet.
  EXPECT_TRUE(driver.seen().empty());
  ASSERT_TRUE(driver.runUntilDone());
  ASSERT_EQ(1u, driver.seen().size());
  EXPECT_EQ(message, driver.seen()[0].text);
  EXPECT_EQ(GTK_MESSAGE_OTHER, driver.seen()[0].messageType);
  EXPECT_FALSE(driver.seen()[0].modal);

  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    EXPECT_FALSE(GTK_IS_MESSAGE_DIALOG(item->data)) << "the dismissed alert is still there";
  }
  // Frees the list alone; the windows in it belong to GTK.
  g_list_free(windows);
}

// Both alerts are shown before the loop runs, so the second cannot be waiting for the first to be
// dismissed. Each needs its own queued answer.
TEST(AlertDialog, SeveralAlertsStandTogether) {
  ScriptedDialogDriver driver;
  driver.answerMessage(GTK_RESPONSE_OK);
  driver.answerMessage(GTK_RESPONSE_OK);
  std::unique_ptr<IAlertDialog> alert(createAlertDialog());
  alert->show("first");
  alert->show("second");
  ASSERT_TRUE(driver.runUntilDone());
  ASSERT_EQ(2u, driver.seen().size());
}

}  // namespace
}  // namespace brivane
