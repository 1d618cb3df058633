/*
 * Runs a private nginx on the loopback address as a child process. start() picks a port, writes a
 * full configuration under prefixDir, launches the program and polls until a TCP connection
 * succeeds; stop() ends the child. The port ties the steps together: it goes into the
 * configuration, is polled, and stays in m_port, from which baseUrl() builds its address, so
 * baseUrl() has a real port only once start() has returned.
 */
#include "NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bv_bench {

namespace {

// A port the kernel just handed out and let go; nginx binds it right after.
uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is still 0, which makes bind() choose a free one; getsockname() then
  // reads back which.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

bool NginxServer::fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

uint16_t NginxServer::start(const std::string& rootDir, const std::string& prefixDir) {
  std::string nginx = findProgram("nginx");
  if (nginx.empty() && fileExists("/usr/sbin/nginx")) nginx = "/usr/sbin/nginx";
  if (nginx.empty()) throw std::runtime_error("nginx not installed (scripts/install-deps installs nginx-light)");
  // Each attempt takes a new port and rewrites the configuration, since another process can grab
  // the port before nginx binds it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = freePort();
    const std::string conf = prefixDir + "/nginx.conf";
    {
      // The inner block closes the stream, and so flushes the file, before nginx reads it.
      std::ofstream out(conf, std::ios::trunc);
      // One worker, in the foreground: its CPU is not ours and is not counted.
      out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
          << "pid " << prefixDir << "/nginx.pid;\n"
          << "error_log " << prefixDir << "/error.log warn;\n"
          << "events { worker_connections 256; }\n"
          << "http {\n"
          << "  access_log off;\n"
          << "  sendfile on;\n  tcp_nopush on;\n  sendfile_max_chunk 0;\n"
          << "  keepalive_requests 100000;\n"
          << "  client_body_temp_path " << prefixDir << "/body;\n"
          << "  proxy_temp_path " << prefixDir << "/proxy;\n"
          << "  fastcgi_temp_path " << prefixDir << "/fastcgi;\n"
          << "  types { }\n  default_type application/octet-stream;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << m_port << ";\n"
          << "    root " << rootDir << ";\n"
          << "    location / { }\n"
          << "  }\n}\n";
    }
    m_process.start({nginx, "-c", conf, "-p", prefixDir + "/", "-e", prefixDir + "/error.log"},
                    prefixDir + "/stdout.log");
    // 100 polls 20 ms apart give nginx about 2 s per attempt, so about 10 s over five attempts.
    for (int i = 0; i < 100; ++i) {
      if (accepts(m_port)) return m_port;
      if (m_process.exited()) break;  // port raced away, or a bad configuration
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_process.stop();
  }
  throw std::runtime_error("nginx did not start; see " + prefixDir + "/error.log");
}

void NginxServer::stop() { m_process.stop(); }

}  // namespace bv_bench
