#pragma once

// Runs bv-driver as a child process on a script and reads its JSON events
// from the file its standard output goes to.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "bv-test-support/ChildProcess.h"

namespace bv_driver_test {

inline Json::Value cmd(const std::string& name, Json::Value fields = Json::Value(Json::objectValue)) {
  fields["cmd"] = name;
  return fields;
}

class DriverChild {
 public:
  // filesDir, endpoint: the driver's; work: a folder of its own for the
  // script and the output.
  DriverChild(std::string exe, std::string filesDir, std::string endpoint, std::string work)
      : m_exe(std::move(exe)), m_filesDir(std::move(filesDir)), m_endpoint(std::move(endpoint)),
        m_work(std::move(work)) {}
  ~DriverChild() { kill(); }
  DriverChild(const DriverChild&) = delete;
  DriverChild& operator=(const DriverChild&) = delete;

  void start(const std::vector<Json::Value>& script, long inactivityMs = 3000) {
    kill();
    ++m_runs;
    m_script = m_work + "/script" + std::to_string(m_runs) + ".jsonl";
    m_out = m_work + "/out" + std::to_string(m_runs) + ".jsonl";
    std::ofstream s(m_script, std::ios::trunc);
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    for (const Json::Value& c : script) s << Json::writeString(b, c) << "\n";
    s.close();
    m_pid = bv_test_support::spawnProcess({m_exe, "--files-dir", m_filesDir, "--endpoint", m_endpoint, "--script",
                                           m_script, "--inactivity-ms", std::to_string(inactivityMs)},
                                          m_out);
    m_exitCode = -2;
  }
  // The events printed so far (a line being written is left out).
  std::vector<Json::Value> events() const {
    std::ifstream in(m_out);
    std::string line;
    std::vector<Json::Value> out;
    Json::CharReaderBuilder b;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // no line feed yet
      Json::Value v;
      std::istringstream text(line);
      std::string errs;
      if (Json::parseFromStream(b, text, &v, &errs)) out.push_back(v);
    }
    return out;
  }
  // Waits (bounded) for an event that satisfies pred.
  bool waitFor(const std::function<bool(const Json::Value&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(120)) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      for (const Json::Value& e : events())
        if (pred(e)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits for the child's end; its exit code, -1 when killed or timed out.
  int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(180)) {
    if (m_pid <= 0) return m_exitCode;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        m_pid = 0;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_exitCode;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
    return -1;
  }
  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = 0;
    m_exitCode = -1;
  }
  std::string output() const {
    std::ifstream in(m_out);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string m_exe, m_filesDir, m_endpoint, m_work, m_script, m_out;
  pid_t m_pid = 0;
  int m_exitCode = -2;
  int m_runs = 0;
};

// Predicates over events.
inline std::function<bool(const Json::Value&)> groupEvent(const std::string& direction, const std::string& bucketId,
                                                          int status) {
  return [=](const Json::Value& e) {
    return e["event"] == "group" && e["direction"] == direction && e["bucketId"] == bucketId &&
           e["status"].asInt() == status;
  };
}
inline bool isExit(const Json::Value& e) { return e["event"] == "exit"; }

}  // namespace bv_driver_test
