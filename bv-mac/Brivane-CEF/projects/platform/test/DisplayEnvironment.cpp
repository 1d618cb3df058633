// Every display test program starts one private X server before its tests
// and opens GTK on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "XvfbDisplay.h"
#include "gtk/GtkSession.h"

namespace brivane {
namespace testing {
namespace {

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display = new XvfbDisplay();
    // The display object is never destroyed, so its home folder would stay
    // behind in the temporary folder: remove it when the process ends.
    s_home = display->home();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(s_home, ignored);
    });
    ASSERT_TRUE(gtk::ensureGtk()) << "GTK cannot open " << display->display();
  }

  // The server is left to end with the process (it watches for that): GTK
  // keeps its connection open until exit, and loses it badly when the
  // server goes first.
  static XvfbDisplay* display;
  static std::string s_home;
};

std::string DisplayEnvironment::s_home;

XvfbDisplay* DisplayEnvironment::display = nullptr;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment());

}  // namespace
}  // namespace testing
}  // namespace brivane
