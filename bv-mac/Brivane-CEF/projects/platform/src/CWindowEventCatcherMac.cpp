/*
 * Forwards window resizes and moves to an event handler, and keeps window, catcher and handler
 * from calling one another once one is destroyed. The catcher observes the bounds, and the handler
 * lists the catchers that point at it. Whichever of handler and catcher goes first undoes that
 * link.
 */
#include "CWindowEventCatcherMac.h"

#include <algorithm>

namespace brivane {

IWindowEventCatcher::IEventHanlder::~IEventHanlder() {
  std::vector<IWindowEventCatcher*> catchers;
  // Emptied before the loop because setEventHandler(nullptr) comes back through detach(), which
  // erases from m_catchers and would invalidate the iterators of a loop over it.
  catchers.swap(m_catchers);
  for (IWindowEventCatcher* catcher : catchers) {
    catcher->setEventHandler(nullptr);
  }
}

void IWindowEventCatcher::attach(IEventHanlder* handler, IWindowEventCatcher* catcher) {
  auto& list = handler->m_catchers;
  if (std::find(list.begin(), list.end(), catcher) == list.end()) list.push_back(catcher);
}

void IWindowEventCatcher::detach(IEventHanlder* handler, IWindowEventCatcher* catcher) {
  auto& list = handler->m_catchers;
  list.erase(std::remove(list.begin(), list.end(), catcher), list.end());
}

CWindowEventCatcherMac::CWindowEventCatcherMac(IWindowBounds* bounds) : m_bounds(bounds), m_handler(nullptr) {
  if (m_bounds) m_bounds->addObserver(this);
}

CWindowEventCatcherMac::~CWindowEventCatcherMac() {
  setEventHandler(nullptr);
  if (m_bounds) m_bounds->removeObserver(this);
}

void CWindowEventCatcherMac::setEventHandler(IEventHanlder* handler) {
  if (m_handler == handler) return;
  if (m_handler) detach(m_handler, this);
  m_handler = handler;
  if (m_handler) attach(m_handler, this);
}

IWindowBounds::Rect CWindowEventCatcherMac::currentBounds() const {
  IWindowBounds::Rect rect;
  if (m_bounds && !m_bounds->getBounds(&rect)) rect = IWindowBounds::Rect();
  return rect;
}

void CWindowEventCatcherMac::onBoundsResized() {
  IWindowBounds::Rect rect = currentBounds();
  if (m_handler) m_handler->onWindowResized(rect.width, rect.height, false);
}

void CWindowEventCatcherMac::onBoundsMoved() {
  IWindowBounds::Rect rect = currentBounds();
  if (m_handler) m_handler->onWindowMoved(rect.y, rect.x);
}

// With the pointer cleared, the destructor no longer calls removeObserver on a window that has
// gone.
void CWindowEventCatcherMac::onBoundsGone() { m_bounds = nullptr; }

IWindowEventCatcher* createWindowEventCatcher(IWindowBounds* bounds) { return new CWindowEventCatcherMac(bounds); }

}  // namespace brivane
