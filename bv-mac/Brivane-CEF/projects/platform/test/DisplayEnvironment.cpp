// Every display test program starts one private X server before its tests
// and opens GTK on it.
#include <gtest/gtest.h>

#include <memory>

#include "XvfbDisplay.h"
#include "gtk/GtkSession.h"

namespace brivane {
namespace testing {
namespace {

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_display.reset(new XvfbDisplay());
    ASSERT_TRUE(gtk::ensureGtk()) << "GTK cannot open " << m_display->display();
  }
  // The server is left to end with the process: GTK keeps its connection
  // open until exit, and loses it badly when the server goes first.
  void TearDown() override { m_display.release(); }

 private:
  std::unique_ptr<XvfbDisplay> m_display;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment());

}  // namespace
}  // namespace testing
}  // namespace brivane
