#ifndef BRIVANE_PLATFORM_IWINDOW_H_
#define BRIVANE_PLATFORM_IWINDOW_H_

namespace brivane {

class IWindowBounds;

class IWindow {
 public:
  virtual ~IWindow() = default;
  // Moves the window so that its corner is at (x, y), as (left, top) of the
  // last move notice; the size stays. Nothing once the window is gone.
  virtual void setPosition(int x, int y) = 0;
};

// Caller owns the result.
IWindow* createWindow(IWindowBounds* bounds);

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IWINDOW_H_
