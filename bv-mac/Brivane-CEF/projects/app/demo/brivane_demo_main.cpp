// brivane-demo: the application's main job on this machine. The service
// emulator serves the fixture web application on 127.0.0.1, the Brivane
// app shows it in a window (on a private Xvfb display when there is no
// display; --headless: without a window), a generated file is handed to it
// as the "send" action does, and the page uploads it to a new bucket and
// downloads the bucket back. Prints the page's progress and the outcome;
// exits 0 only when the downloaded bytes equal the generated ones.
//
//   brivane-demo [--headless] [--size MiB] [--screenshot FILE.png]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "XvfbDisplay.h"
#include "app/test/AppRunner.h"
#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/ChildProcess.h"
#include "bv-test-support/TempDir.h"

namespace fs = std::filesystem;
using brivane::app_test::AppRunner;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool screenshot(const std::string& display, const std::string& png) {
  if (access("/usr/bin/xwd", X_OK) != 0 || access("/usr/bin/xwdtopnm", X_OK) != 0) {
    std::cout << "(no screenshot: xwd and netpbm are not installed)" << std::endl;
    return false;
  }
  std::string cmd = "/usr/bin/xwd -root -silent -display '" + display + "' | /usr/bin/xwdtopnm 2>/dev/null | "
                    "/usr/bin/pnmtopng > '" + png + "'";
  return bv_test_support::runProcess({"/bin/sh", "-c", cmd}) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  long sizeMiB = 64;
  std::string shot;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--headless") {
      headless = true;
    } else if (a == "--size" && i + 1 < argc) {
      sizeMiB = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--screenshot" && i + 1 < argc) {
      shot = argv[++i];
    } else {
      std::cerr << "usage: brivane-demo [--headless] [--size MiB] [--screenshot FILE.png]\n";
      return 2;
    }
  }
  if (sizeMiB <= 0 || sizeMiB > 4096) sizeMiB = 64;

  bv_test_support::TempDir work("brivane-demo");
  bv_emulator::ServiceEmulator emulator;
  bv_emulator::EmulatorOptions options;
  options.dataDir = work.file("storage");
  fs::create_directories(options.dataDir);
  uint16_t port = emulator.start(options);
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::cout << "service emulator with the fixture web application at " << base << "app" << std::endl;

  std::unique_ptr<brivane::testing::XvfbDisplay> xvfb;
  std::vector<std::string> env;
  const char* display = getenv("DISPLAY");
  std::string shownOn;
  if (!headless) {
    if (display && *display) {
      shownOn = display;
    } else {
      xvfb.reset(new brivane::testing::XvfbDisplay());
      shownOn = xvfb->display();
      std::cout << "no display: the window goes to a private Xvfb display " << shownOn << std::endl;
    }
    env.push_back("DISPLAY=" + shownOn);
  }

  // The file to send: pseudo-random bytes, so that nothing compresses them.
  std::string source = work.file("brivane-demo.bin");
  {
    std::ofstream out(source, std::ios::binary);
    std::mt19937_64 rng(20261219);
    std::vector<uint64_t> block(1 << 14);
    for (long done = 0; done < sizeMiB * 1024 * 1024; done += static_cast<long>(block.size() * 8)) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  std::cout << "generated " << sizeMiB << " MiB in " << source << std::endl;

  // With a window, the upload is slowed to take about 5 s, so that the bars
  // can be seen (and pictured) moving.
  if (!headless) {
    emulator.setFixtureScenario("{\"uploadThrottle\":" + std::to_string(sizeMiB * 1024 * 1024 / 5) + "}");
  }
  fs::create_directories(work.file("app"));
  AppRunner app(work.file("app"), base);
  auto started = std::chrono::steady_clock::now();
  app.start({"--send", source}, !headless, env);

  std::set<uint64_t> seen;
  bool uploaded = false, downloaded = false, failed = false, shotTaken = shot.empty();
  auto deadline = started + std::chrono::minutes(10);
  while (!downloaded && !failed && std::chrono::steady_clock::now() < deadline) {
    for (const bv_emulator::LoggedRequest& r : emulator.requests()) {
      if (r.route != "fixture.report" || !seen.insert(r.seq).second) continue;
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::cout << "  [" << static_cast<int>(s * 10) / 10.0 << " s] page: " << r.body << std::endl;
      if (r.body.rfind("upload-group COMPLETED", 0) == 0) uploaded = true;
      if (r.body.rfind("download-group COMPLETED", 0) == 0) downloaded = true;
      if (r.body.rfind("error ", 0) == 0 || r.body.find("ERRORED") != std::string::npos) failed = true;
      if (!shotTaken && !headless && r.body.rfind("upload-group TRANSFERRING", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // half-way through
        shotTaken = true;
        if (screenshot(shownOn, shot)) std::cout << "screenshot of the window: " << shot << std::endl;
      }
    }
    if (!app.running()) {
      std::cout << "the app ended early:\n" << app.output() << std::endl;
      failed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  bool same = false;
  std::string got;
  if (downloaded && fs::exists(app.home() + "/Downloads")) {
    for (auto& e : fs::recursive_directory_iterator(app.home() + "/Downloads")) {
      if (e.path().filename() == "brivane-demo.bin") {
        got = e.path().string();
        same = readAll(got) == readAll(source);
      }
    }
  }
  int rc = app.stop(SIGTERM);
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "upload " << (uploaded ? "completed" : "did not complete") << ", download "
            << (downloaded ? "completed" : "did not complete") << "; " << (same ? "the bytes match" : "no match")
            << (got.empty() ? "" : " (" + got + ")") << "; app exit status " << rc << "; " << total << " s"
            << std::endl;
  if (!same) std::cout << "app log:\n" << app.log() << std::endl;
  return same && rc == 0 ? 0 : 1;
}
