#include "config/CCryptoEngineInitializer.h"

#include "bv-transfers/CSingletonImpl.h"
#include "porting/ICryptoInitializer.h"

BV_INSTANTIATE_SINGLETON(bv_transfers::CCryptoEngineInitializer);

namespace bv_transfers {

CCryptoEngineInitializer::CCryptoEngineInitializer()
    : m_initializer(ICryptoInitializer::create()) {}

CCryptoEngineInitializer::~CCryptoEngineInitializer() {
  m_initializer->uninit();
  delete m_initializer;
}

void CCryptoEngineInitializer::initialize() { m_initializer->init(); }

}  // namespace bv_transfers
