/*
 * Reads three version texts from the porting library once, in the constructor, and shares them
 * through one instance; creation runs under g_creationMtx, so threads racing for the first call
 * get the same object.
 */
#include "CVersionInfo.h"

#include <new>

#include <Poco/Mutex.h>

#include "porting/PortingLib.h"

namespace bv_transfers {

namespace {
Poco::FastMutex g_creationMtx;  // Guards the creation of the instance.
}  // namespace

std::unique_ptr<CVersionInfo> CVersionInfo::m_instance;

CVersionInfo* CVersionInfo::getInstance() {
  Poco::FastMutex::ScopedLock lock(g_creationMtx);
  if (!m_instance) m_instance.reset(new (std::nothrow) CVersionInfo());
  return m_instance.get();
}

CVersionInfo::CVersionInfo() {
  version::getSelfVersion(m_selfVersion);
  version::getOsVersion(m_osVersion);
  version::getOsVersionShort(m_osVersionShort);
}

}  // namespace bv_transfers
