#ifndef BRIVANE_PLATFORM_CWINDOWMAC_H_
#define BRIVANE_PLATFORM_CWINDOWMAC_H_

#include "platform/IWindow.h"
#include "platform/IWindowBounds.h"

namespace brivane {

// Moves the browser window through its bounds. Main thread only.
class CWindowMac : public IWindow, private IWindowBounds::IObserver {
 public:
  explicit CWindowMac(IWindowBounds* bounds);
  ~CWindowMac() override;
  CWindowMac(const CWindowMac&) = delete;
  CWindowMac& operator=(const CWindowMac&) = delete;

  void setPosition(int x, int y) override;

 private:
  void onBoundsResized() override {}
  void onBoundsMoved() override {}
  void onBoundsGone() override { m_bounds = nullptr; }

  IWindowBounds* m_bounds;  // not owned; null once gone
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CWINDOWMAC_H_
