// Every display test program starts one private X server before its tests
// and opens GTK on it.
#include <gtest/gtest.h>

#include "XvfbDisplay.h"
#include "gtk/GtkSession.h"

namespace brivane {
namespace testing {
namespace {

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display = new XvfbDisplay();
    ASSERT_TRUE(gtk::ensureGtk()) << "GTK cannot open " << display->display();
  }

  // The server is left to end with the process (it watches for that): GTK
  // keeps its connection open until exit, and loses it badly when the
  // server goes first.
  static XvfbDisplay* display;
};

XvfbDisplay* DisplayEnvironment::display = nullptr;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment());

}  // namespace
}  // namespace testing
}  // namespace brivane
