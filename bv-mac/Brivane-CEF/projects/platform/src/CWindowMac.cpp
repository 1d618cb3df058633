/*
 * Moves a window through its bounds and observes them only to learn when they go; after that
 * setPosition does nothing.
 */
#include "CWindowMac.h"

namespace brivane {

CWindowMac::CWindowMac(IWindowBounds* bounds) : m_bounds(bounds) {
  if (m_bounds) m_bounds->addObserver(this);
}

CWindowMac::~CWindowMac() {
  if (m_bounds) m_bounds->removeObserver(this);
}

void CWindowMac::setPosition(int x, int y) {
  if (m_bounds) m_bounds->setPosition(x, y);
}

IWindow* createWindow(IWindowBounds* bounds) { return new CWindowMac(bounds); }

}  // namespace brivane
