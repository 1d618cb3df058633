#include "CPlatformInitMac.h"

#include <iostream>

#include "platform/CrashReporter.h"

namespace brivane {

void CPlatformInitMac::init() {
  std::cerr << "Starting crash reporter" << std::endl;
  CrashReporterConfig crash;
  crash.appDataDir = m_config.appDataDir;
  crash.reportUrl = m_config.crashReportUrl;
  installCrashReporter(crash);
  std::cerr << "Crash reporter started" << std::endl;
  // The send and share services are the installed desktop entry's actions;
  // nothing is registered while running.
  std::cerr << "Initializing Service Provider" << std::endl;
}

IPlatformInit* createPlatformInit(const PlatformInitConfig& config) { return new CPlatformInitMac(config); }

}  // namespace brivane
