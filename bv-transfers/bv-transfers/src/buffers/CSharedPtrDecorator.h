#ifndef BV_TRANSFERS_BUFFERS_CSHARED_PTR_DECORATOR_H_
#define BV_TRANSFERS_BUFFERS_CSHARED_PTR_DECORATOR_H_

namespace bv_transfers {

// Marks T as held through Poco::SharedPtr<T>. Adds no members and no virtual
// operations.
template <class T>
class CSharedPtrDecorator {};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_CSHARED_PTR_DECORATOR_H_
