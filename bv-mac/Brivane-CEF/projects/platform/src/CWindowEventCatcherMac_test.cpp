/*
 * Drives catchers through a fake window and records what reaches the handler. The first test pins
 * down the argument order of resizes and moves; the others destroy handler, catcher or window
 * first, or remove an observer during a notice, and check that nothing is called that should not
 * be.
 */
#include "CWindowEventCatcherMac.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "CWindowMac.h"

namespace brivane {
namespace {

// A window of the test's own behind the bounds interface.
class FakeWindow : public WindowBoundsSource {
 public:
  bool getBounds(Rect* out) const override {
    *out = m_rect;
    return true;
  }
  // Stores the position before notifying, since the catcher reads it back through getBounds()
  // instead of getting it with the notice.
  void setPosition(int x, int y) override {
    m_rect.x = x;
    m_rect.y = y;
    notifyMoved();
  }
  void resize(int width, int height) {
    m_rect.width = width;
    m_rect.height = height;
    notifyResized();
  }
  Rect m_rect;
};

// One recorded call: a and b are width and height for a resize, top and left for a move.
struct Event {
  bool moved;
  int a, b;
  bool maximized;
};

class RecordingHandler : public IWindowEventCatcher::IEventHanlder {
 public:
  void onWindowResized(int width, int height, bool maximized) override {
    events.push_back({false, width, height, maximized});
  }
  void onWindowMoved(int top, int left) override { events.push_back({true, top, left, false}); }
  std::vector<Event> events;
};

TEST(CWindowEventCatcherMac, MovesSaveTopAsYAndLeftAsXResizesSaveSizeNotMaximized) {
  FakeWindow window;
  std::unique_ptr<IWindowEventCatcher> catcher(createWindowEventCatcher(&window));
  std::unique_ptr<IWindow> mover(createWindow(&window));
  RecordingHandler handler;
  window.resize(10, 10);  // no handler yet: nothing recorded
  catcher->setEventHandler(&handler);

  window.resize(800, 600);
  mover->setPosition(40, 25);  // (left, top)
  ASSERT_EQ(2u, handler.events.size());
  EXPECT_FALSE(handler.events[0].moved);
  EXPECT_EQ(800, handler.events[0].a);
  EXPECT_EQ(600, handler.events[0].b);
  EXPECT_FALSE(handler.events[0].maximized);
  EXPECT_TRUE(handler.events[1].moved);
  EXPECT_EQ(25, handler.events[1].a);  // top
  EXPECT_EQ(40, handler.events[1].b);  // left

  // What a move notice saved puts the window back where it was.
  const Event saved = handler.events[1];
  mover->setPosition(0, 0);
  // The saved pair is (top, left) but setPosition takes (x, y), so b goes first: top 25 and left
  // 40 become setPosition(40, 25).
  mover->setPosition(saved.b, saved.a);
  EXPECT_EQ(40, window.m_rect.x);
  EXPECT_EQ(25, window.m_rect.y);
  EXPECT_EQ(800, window.m_rect.width);
}

TEST(CWindowEventCatcherMac, HandlerDestroyedFirstIsNeverCalledAgain) {
  FakeWindow window;
  std::unique_ptr<IWindowEventCatcher> first(createWindowEventCatcher(&window));
  std::unique_ptr<IWindowEventCatcher> second(createWindowEventCatcher(&window));
  {
    RecordingHandler handler;
    first->setEventHandler(&handler);
    second->setEventHandler(&handler);
    window.resize(1, 2);
    // One resize gives two events because both catchers forward to the same handler.
    EXPECT_EQ(2u, handler.events.size());
  }
  // Under AddressSanitizer a call into the gone handler would be reported.
  window.resize(3, 4);
  window.setPosition(5, 6);
  RecordingHandler next;
  first->setEventHandler(&next);
  window.resize(7, 8);
  // Only one event: the old handler's destructor cleared second as well, and just first was given
  // the new handler.
  EXPECT_EQ(1u, next.events.size());
}

TEST(CWindowEventCatcherMac, CatcherDestroyedFirstDetachesFromHandlerAndWindow) {
  FakeWindow window;
  RecordingHandler handler;
  {
    std::unique_ptr<IWindowEventCatcher> catcher(createWindowEventCatcher(&window));
    catcher->setEventHandler(&handler);
  }
  window.resize(3, 4);
  EXPECT_TRUE(handler.events.empty());
}  // the handler's destructor must not reach the gone catcher

// The window leaves scope while catcher and mover still refer to it. Moving, changing the handler
// and both destructors must then do without it, and its end must not show up as a resize or move.
TEST(CWindowEventCatcherMac, WindowGoneFirstLeavesCatcherAndMoverHarmless) {
  RecordingHandler handler;
  std::unique_ptr<IWindowEventCatcher> catcher;
  std::unique_ptr<IWindow> mover;
  {
    FakeWindow window;
    catcher.reset(createWindowEventCatcher(&window));
    mover.reset(createWindow(&window));
    catcher->setEventHandler(&handler);
  }
  mover->setPosition(1, 2);
  catcher->setEventHandler(nullptr);
  EXPECT_TRUE(handler.events.empty());
}

TEST(CWindowEventCatcherMac, ObserverRemovingItselfWhileToldIsSafe) {
  FakeWindow window;
  RecordingHandler handler;
  std::unique_ptr<IWindowEventCatcher> catcher(createWindowEventCatcher(&window));
  // Unregisters from inside its own callback, which changes the window's observers while they are
  // being told.
  class SelfRemover : public IWindowBounds::IObserver {
   public:
    explicit SelfRemover(IWindowBounds* b) : bounds(b) {}
    void onBoundsResized() override { bounds->removeObserver(this); ++calls; }
    void onBoundsMoved() override {}
    void onBoundsGone() override {}
    IWindowBounds* bounds;
    int calls = 0;
  } remover(&window);
  window.addObserver(&remover);
  catcher->setEventHandler(&handler);
  window.resize(1, 1);
  window.resize(2, 2);
  EXPECT_EQ(1, remover.calls);
  // The catcher got both resizes, so the removal during the first one did not cost it a notice.
  EXPECT_EQ(2u, handler.events.size());
}

}  // namespace
}  // namespace brivane
