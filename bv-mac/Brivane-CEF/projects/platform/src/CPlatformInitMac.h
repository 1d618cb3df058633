/*
 * Starts crash reporting from a copy of the configuration, so the caller's object need not outlive
 * this one.
 */
#ifndef BRIVANE_PLATFORM_CPLATFORMINITMAC_H_
#define BRIVANE_PLATFORM_CPLATFORMINITMAC_H_

#include "platform/IPlatformInit.h"

namespace brivane {

class CPlatformInitMac : public IPlatformInit {
 public:
  explicit CPlatformInitMac(const PlatformInitConfig& config) : m_config(config) {}
  void init() override;

 private:
  PlatformInitConfig m_config;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CPLATFORMINITMAC_H_
