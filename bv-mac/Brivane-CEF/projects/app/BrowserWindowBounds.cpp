/*
 * Keeps a cached copy of the window's bounds by asking the browser host at intervals, and tells
 * observers what changed between two answers. The constructor starts the polling, each poll posts
 * the next one, and onAnswer compares the reply with the cache. Callbacks and posted tasks can
 * outlive the object, so they reach it only through a weak reference to m_self.
 */
#include "app/BrowserWindowBounds.h"

#include "include/wrapper/cef_closure_task.h"

namespace brivane {

namespace {

class BoundsAnswer : public CefWindowBoundsCallback {
 public:
  explicit BoundsAnswer(std::weak_ptr<BrowserWindowBounds*> target) : m_target(target) {}
  void OnWindowBounds(bool success, const CefRect& bounds) override {
    // The lock fails once the object is destroyed, and a late answer is then dropped.
    if (auto target = m_target.lock()) (*target)->onAnswer(success, bounds);
  }

 private:
  std::weak_ptr<BrowserWindowBounds*> m_target;
  IMPLEMENT_REFCOUNTING(BoundsAnswer);
};

}  // namespace

BrowserWindowBounds::BrowserWindowBounds(CefRefPtr<CefBrowserHost> host)
    : m_host(host), m_self(std::make_shared<BrowserWindowBounds*>(this)) {
  poll();
}

BrowserWindowBounds::~BrowserWindowBounds() { m_self.reset(); }

bool BrowserWindowBounds::getBounds(Rect* out) const {
  if (!m_host || !m_known) return false;
  *out = m_rect;
  return true;
}

void BrowserWindowBounds::setPosition(int x, int y) {
  if (!m_host) return;
  if (m_known) {
    // The cache takes the new place at once, so an answer that confirms it is not reported as a
    // move.
    m_rect.x = x;
    m_rect.y = y;
    m_host->SetWindowBounds(CefRect(x, y, m_rect.width, m_rect.height));
  } else {
    // The size comes with the first answer; the move waits for it.
    m_pendingMove = true;
    m_pendingX = x;
    m_pendingY = y;
  }
}

void BrowserWindowBounds::detach() { m_host = nullptr; }

void BrowserWindowBounds::poll() {
  // After detach this returns without posting again, which ends the chain of polls.
  if (!m_host) return;
  m_host->GetWindowBounds(new BoundsAnswer(m_self));
  std::weak_ptr<BrowserWindowBounds*> weak = m_self;
  CefPostDelayedTask(TID_UI, base::Closure([weak] {
                       if (auto target = weak.lock()) (*target)->poll();
                     }),
                     kPollMs);
}

void BrowserWindowBounds::onAnswer(bool success, const CefRect& bounds) {
  if (!m_host || !success || bounds.width <= 0 || bounds.height <= 0) return;
  Rect next;
  next.x = bounds.x;
  next.y = bounds.y;
  next.width = bounds.width;
  next.height = bounds.height;
  bool first = !m_known;
  bool moved = first || next.x != m_rect.x || next.y != m_rect.y;
  bool resized = first || next.width != m_rect.width || next.height != m_rect.height;
  // Stored before the observers are told, so getBounds already gives them the new values.
  m_rect = next;
  m_known = true;
  // The first answer is where the window was put: nothing moved yet.
  if (first) {
    // m_known is already true here, so setPosition takes its direct branch and uses the size just
    // received.
    if (m_pendingMove) {
      m_pendingMove = false;
      setPosition(m_pendingX, m_pendingY);
    }
    return;
  }
  if (resized) notifyResized();
  if (moved) notifyMoved();
}

}  // namespace brivane
