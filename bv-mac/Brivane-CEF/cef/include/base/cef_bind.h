#ifndef BV_CEF_INCLUDE_BASE_CEF_BIND_H_
#define BV_CEF_INCLUDE_BASE_CEF_BIND_H_

#include <tuple>
#include <type_traits>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_base.h"

namespace base {
namespace bind_internal {

// A reference-counted receiver is held by a CefRefPtr for the closure's
// life; any other receiver is held as a raw pointer (the caller keeps it
// alive).
template <class C, bool = std::is_base_of<CefBaseRefCounted, C>::value>
struct Receiver {
  explicit Receiver(C* p) : ptr(p) {}
  C* get() const { return ptr; }
  C* ptr;
};
template <class C>
struct Receiver<C, true> {
  explicit Receiver(C* p) : ptr(p) {}
  C* get() const { return ptr.get(); }
  CefRefPtr<C> ptr;
};

}  // namespace bind_internal

// Binds a member function to its object and copies of the arguments.
template <class R, class C, class... Params, class P, class... Args>
Closure Bind(R (C::*method)(Params...), P* object, Args&&... args) {
  bind_internal::Receiver<C> receiver(object);
  auto bound = std::make_tuple(typename std::decay<Args>::type(std::forward<Args>(args))...);
  return Closure([method, receiver, bound]() mutable {
    C* self = receiver.get();
    std::apply([&](auto&... a) { (self->*method)(a...); }, bound);
  });
}

template <class R, class C, class... Params, class P, class... Args>
Closure Bind(R (C::*method)(Params...) const, P* object, Args&&... args) {
  bind_internal::Receiver<C> receiver(const_cast<C*>(static_cast<const C*>(object)));
  auto bound = std::make_tuple(typename std::decay<Args>::type(std::forward<Args>(args))...);
  return Closure([method, receiver, bound]() mutable {
    const C* self = receiver.get();
    std::apply([&](auto&... a) { (self->*method)(a...); }, bound);
  });
}

template <class R, class C, class... Params, class P, class... Args>
Closure Bind(R (C::*method)(Params...), const CefRefPtr<P>& object, Args&&... args) {
  return Bind(method, object.get(), std::forward<Args>(args)...);
}

// Binds a free function to copies of its arguments.
template <class R, class... Params, class... Args>
Closure Bind(R (*function)(Params...), Args&&... args) {
  auto bound = std::make_tuple(typename std::decay<Args>::type(std::forward<Args>(args))...);
  return Closure([function, bound]() mutable {
    std::apply([&](auto&... a) { function(a...); }, bound);
  });
}

}  // namespace base

#endif  // BV_CEF_INCLUDE_BASE_CEF_BIND_H_
