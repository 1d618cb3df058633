/*
 * Feeds answers to BrowserWindowBounds by hand and checks what it tells its observer and what it
 * asks of the host. The fake host records requests without replying, so the tests alone decide
 * when an answer arrives and what it says.
 */
#include "app/BrowserWindowBounds.h"

#include <gtest/gtest.h>

#include "include/cef_client.h"

#include <vector>

namespace brivane {
namespace {

// A host that keeps the bounds it was given and tells of none by itself.
class FakeHost : public CefBrowserHost {
 public:
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void CloseBrowser(bool) override {}
  CefWindowHandle GetWindowHandle() override { return 1; }
  CefRefPtr<CefClient> GetClient() override { return nullptr; }
  void SetFocus(bool) override {}
  void SetWindowBounds(const CefRect& bounds) override { set.push_back(bounds); }
  // Counts the request and drops the callback; the tests call onAnswer themselves.
  void GetWindowBounds(CefRefPtr<CefWindowBoundsCallback>) override { ++asked; }
  std::vector<CefRect> set;
  int asked = 0;
  IMPLEMENT_REFCOUNTING(FakeHost);
};

class Observer : public IWindowBounds::IObserver {
 public:
  void onBoundsResized() override { events.push_back("resized"); }
  void onBoundsMoved() override { events.push_back("moved"); }
  void onBoundsGone() override { events.push_back("gone"); }
  std::vector<std::string> events;
};

TEST(BrowserWindowBounds, ChangedAnswersAreToldAsMovesAndResizes) {
  CefRefPtr<FakeHost> host(new FakeHost);
  // Declared outside the inner block because the bounds object still reports to it while being
  // destroyed.
  Observer observer;
  {
    BrowserWindowBounds bounds(host.get());
    // The constructor asks once right away, without waiting for the first interval.
    EXPECT_EQ(1, host->asked);
    bounds.addObserver(&observer);
    IWindowBounds::Rect rect;
    EXPECT_FALSE(bounds.getBounds(&rect));

    bounds.onAnswer(true, CefRect(10, 20, 800, 600));  // where it was put: no change
    ASSERT_TRUE(bounds.getBounds(&rect));
    EXPECT_EQ(10, rect.x);
    EXPECT_EQ(600, rect.height);
    EXPECT_TRUE(observer.events.empty());

    bounds.onAnswer(true, CefRect(10, 20, 800, 600));
    // Against the cached (10, 20, 800, 600) only x differs, which gives one move; the next answer
    // changes only the width, from 800 to 900, which gives one resize. The repeated answer before
    // them gives nothing.
    bounds.onAnswer(true, CefRect(30, 20, 800, 600));
    bounds.onAnswer(true, CefRect(30, 20, 900, 600));
    bounds.onAnswer(false, CefRect());                // no answer: nothing changes
    bounds.onAnswer(true, CefRect(0, 0, 0, 0));       // a window without size is no answer
    EXPECT_EQ((std::vector<std::string>{"moved", "resized"}), observer.events);

    bounds.setPosition(5, 6);
    ASSERT_EQ(1u, host->set.size());
    // The size is that of the last usable answer, 900 by 600, so the two rejected answers did not
    // overwrite it.
    EXPECT_EQ(CefRect(5, 6, 900, 600), host->set[0]);

    bounds.detach();
    EXPECT_FALSE(bounds.getBounds(&rect));
    bounds.setPosition(1, 1);
    // The count stays at one: after detach a move is dropped, not kept for later.
    EXPECT_EQ(1u, host->set.size());
  }
  EXPECT_EQ("gone", observer.events.back());
}

TEST(BrowserWindowBounds, APositionSetBeforeTheFirstAnswerWaitsForTheSize) {
  CefRefPtr<FakeHost> host(new FakeHost);
  BrowserWindowBounds bounds(host.get());
  bounds.setPosition(100, 80);
  EXPECT_TRUE(host->set.empty());
  // The answer's own position (0, 0) gives way to the waiting one, while its size completes the
  // request: (100, 80, 1400, 900).
  bounds.onAnswer(true, CefRect(0, 0, 1400, 900));
  ASSERT_EQ(1u, host->set.size());
  EXPECT_EQ(CefRect(100, 80, 1400, 900), host->set[0]);
}

}  // namespace
}  // namespace brivane
