#pragma once

#include <cstdint>
#include <string>

#include "BenchProcess.h"

namespace bv_bench {

// Debian's nginx serving one folder on 127.0.0.1, as a child of the
// benchmark (no daemon, no master process, everything under its own prefix
// in a temporary folder), so that downloads never measure the emulator.
class NginxServer {
 public:
  ~NginxServer() { stop(); }
  // Serves rootDir at http://127.0.0.1:<port>/ ; prefixDir holds the
  // configuration, logs and temporary files. Throws when nginx does not
  // come up.
  uint16_t start(const std::string& rootDir, const std::string& prefixDir);
  void stop();
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  static bool available() { return !findProgram("nginx").empty() || fileExists("/usr/sbin/nginx"); }

 private:
  static bool fileExists(const std::string& path);
  ChildProcess m_process;
  uint16_t m_port = 0;
};

}  // namespace bv_bench
