// bv-emulator: the service emulator as a program of its own.
//   bv-emulator [--port N] [--port-file PATH] [--cert PEM --key PEM] [--data-dir DIR]
//               [--seed JSON-FILE] [--fault JSON]... [--log-file PATH]
//               [--url-lifetime-ms N] [--discard-uploads] [--storage-redirect URL]
// Prints "listening on 127.0.0.1:<port>" and runs until SIGTERM or SIGINT, or
// until its standard input closes when that is a pipe, socket or terminal
// (a parent that dies takes the emulator with it; /dev/null is ignored).
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <json/json.h>

#include "bv-emulator/ServiceEmulator.h"

namespace {

std::atomic<bool> g_quit{false};

void onSignal(int) { g_quit = true; }

int usage() {
  std::cerr << "usage: bv-emulator [--port N] [--port-file PATH] [--cert PEM --key PEM] [--data-dir DIR]\n"
               "                   [--seed JSON-FILE] [--fault JSON]... [--log-file PATH]\n"
               "                   [--url-lifetime-ms N] [--discard-uploads] [--storage-redirect URL]\n";
  return 2;
}

bool parseJson(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder b;
  std::string errs;
  std::istringstream in(text);
  return Json::parseFromStream(b, in, &out, &errs);
}

bool stdinWatched() {
  struct stat st;
  if (::fstat(0, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(0);
}

}  // namespace

int main(int argc, char** argv) {
  bv_emulator::EmulatorOptions options;
  std::string portFile, seedFile, logFile;
  std::vector<std::string> faults;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument("missing value for " + a);
      return argv[++i];
    };
    try {
      if (a == "--port") options.port = static_cast<uint16_t>(std::stoi(next()));
      else if (a == "--port-file") portFile = next();
      else if (a == "--cert") options.certFile = next();
      else if (a == "--key") options.keyFile = next();
      else if (a == "--data-dir") options.dataDir = next();
      else if (a == "--seed") seedFile = next();
      else if (a == "--fault") faults.push_back(next());
      else if (a == "--log-file") logFile = next();
      else if (a == "--url-lifetime-ms") options.urlLifetimeMs = std::stoll(next());
      else if (a == "--discard-uploads") options.keepUploads = false;
      else if (a == "--storage-redirect") options.storageRedirectBase = next();
      else return usage();
    } catch (const std::exception& e) {
      std::cerr << "bv-emulator: " << e.what() << "\n";
      return usage();
    }
  }
  if (options.certFile.empty() != options.keyFile.empty()) {
    std::cerr << "bv-emulator: --cert and --key go together\n";
    return 2;
  }

  bv_emulator::ServiceEmulator emulator;
  try {
    // Before seeding, so seeded content lands in the data folder.
    if (!options.dataDir.empty()) emulator.model().setStorageDir(options.dataDir);
    if (!seedFile.empty()) {
      std::ifstream in(seedFile);
      std::stringstream text;
      text << in.rdbuf();
      Json::Value seed;
      if (!in || !parseJson(text.str(), seed)) throw std::runtime_error("cannot read seed file " + seedFile);
      emulator.model().seedFromJson(seed);
    }
    for (const auto& f : faults) {
      Json::Value v;
      if (!parseJson(f, v)) throw std::runtime_error("fault is not JSON: " + f);
      emulator.addFault(bv_emulator::FaultScript::fromJson(v));
    }
    if (!logFile.empty()) emulator.setLogFile(logFile);
    emulator.start(options);
  } catch (const std::exception& e) {
    std::cerr << "bv-emulator: " << e.what() << "\n";
    return 1;
  }

  if (!portFile.empty()) {
    // Written whole under another name, then renamed, so a reader never sees half a number.
    const std::string tmp = portFile + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << emulator.port() << "\n";
    }
    if (std::rename(tmp.c_str(), portFile.c_str()) != 0) {
      std::cerr << "bv-emulator: cannot write " << portFile << "\n";
      return 1;
    }
  }
  std::cout << "listening on 127.0.0.1:" << emulator.port() << (emulator.tls() ? " (https)" : "") << std::endl;

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  const bool watchStdin = stdinWatched();
  while (!g_quit) {
    if (watchStdin) {
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[256];
        if (::read(0, buf, sizeof buf) <= 0) break;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  emulator.stop();
  return 0;
}
