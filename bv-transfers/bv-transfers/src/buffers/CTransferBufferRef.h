#ifndef BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_REF_H_
#define BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_REF_H_

namespace bv_transfers {

class CTransferBuffer;
class ITransferBufferManager;

// Hands a buffer back to its manager when it goes out of scope. Never
// copied or moved, so the buffer is released exactly once: getBufferRef
// returns one by value (elided), and one that travels to another thread (a
// file writer, a hash stage) is made in a unique_ptr, which moves.
class CTransferBufferRef {
 public:
  // manager may be null (nothing is released then); it must outlive this.
  CTransferBufferRef(ITransferBufferManager* manager, CTransferBuffer& buffer);
  ~CTransferBufferRef();

  CTransferBuffer& get() const { return m_buffer; }
  CTransferBuffer* operator->() const { return &m_buffer; }

 private:
  CTransferBufferRef(const CTransferBufferRef&) = delete;
  CTransferBufferRef& operator=(const CTransferBufferRef&) = delete;

  ITransferBufferManager* m_manager;  // Not owned.
  CTransferBuffer& m_buffer;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_REF_H_
