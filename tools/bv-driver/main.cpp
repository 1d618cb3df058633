// bv-driver: drives the library's two transfer managers. See README.md.
//
//   bv-driver --files-dir D --endpoint URL [--script FILE|-]
//   bv-driver --demo [--size N[KiB|MiB|GiB]] [--dir D]

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include "DriverSession.h"
#include "LibraryRun.h"
#include "bv-emulator/ServiceEmulator.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-transfers/CBvTransfersInitializer.h"

namespace {

// Prints the help to standard error, because standard output carries the JSON events or the demo's
// figures. It returns 2 so that callers can write "return usage()" and end the process with that
// status. The other statuses are 0 for success, 1 for a failed demo and 3 for a failed script.
int usage() {
  std::cerr << "usage: bv-driver --files-dir D --endpoint URL [--script FILE|-] [--extra-ca PEM]\n"
               "                 [--inactivity-ms N]\n"
               "       bv-driver --demo [--size N[KiB|MiB|GiB]] [--dir D]\n"
               "  script: one JSON command per line (README.md); events go to standard output.\n"
               "  --demo: a generated file up and down through the managers against the local\n"
               "          emulator, with progress and figures; exit 0 only when the bytes match.\n";
  return 2;
}

// stoull stops at the first character that is not a digit and leaves its index in end, so the rest
// of the text is the unit. "64MiB" gives n = 64 and end = 2, hence 64 << 20 = 67108864, while a
// plain "100" means bytes. Units are case-sensitive, and an unknown one such as "64M" throws. Text
// without digits makes stoull itself throw. main() catches both and shows the usage.
uint64_t parseSize(const std::string& s) {
  size_t end = 0;
  const uint64_t n = std::stoull(s, &end);
  const std::string unit = s.substr(end);
  if (unit.empty()) return n;
  if (unit == "KiB") return n << 10;
  if (unit == "MiB") return n << 20;
  if (unit == "GiB") return n << 30;
  throw std::invalid_argument("bad size " + s);
}

// Incompressible, seeded bytes.
void generateFile(const std::string& path, uint64_t size) {
  // trunc replaces a payload left by an earlier run in the same --dir.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The seed is fixed, so the same size gives the same bytes on every run. It must not be zero,
  // because the shifts and xors below would then yield zero for ever. x lives outside the loop, so
  // each block continues the sequence instead of repeating the one before.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  std::string block(1 << 20, '\0');
  while (size > 0) {
    // The block length is a multiple of 8, so these steps fill it to the last byte.
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    // Only the last block is cut short: 2.5 MiB is written as 1 MiB, 1 MiB and 0.5 MiB. As n is
    // never more than size, the subtraction below ends exactly at zero. A size of 0 skips the loop
    // and leaves an empty file.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// Generates the payload, starts an emulator in this process, moves the file up and down through
// runThroughManagers() and prints the figures. The return value becomes the exit status: it starts
// as 1 and turns 0 only when the run reports ok.
int runDemo(uint64_t size, std::string dir) {
  // Noted before dir is filled in, since it decides the clean-up at the end: a temporary directory
  // is removed, one named with --dir stays with its contents.
  const bool own = dir.empty();
  if (own) dir = Poco::TemporaryFile::tempName() + "-bv-driver";
  // This also creates dir itself, which must exist before generateFile() opens payload.bin in it.
  Poco::File(dir + "/app").createDirectories();
  const std::string source = dir + "/payload.bin";
  generateFile(source, size);
  bv_emulator::ServiceEmulator emu;
  // The emulator is started before the session, which is built with its base URL.
  emu.start();
  int rc = 1;
  {
    // The inner block ends the session's life before emu.stop() and before the directory is
    // removed, so neither is taken away while the session exists. Locals are destroyed in reverse
    // order, so the sink outlives the session that was given it.
    bv_driver::EventSink sink(stdout);
    bv_driver::DriverSession session(dir + "/app", emu.baseUrl(), sink);
    // The sink and the progress line share standard output, so events printed there would break up
    // the line that is being redrawn.
    session.setPrintEvents(false);
    // runThroughManagers() requires both managers to be started already.
    session.upload().startup();
    session.download().startup();
    bv_driver::LibraryRunOptions options;
    options.sourcePath = source;
    options.downloadDir = dir + "/down";
    options.concurrency = 2;
    // Above 8 MiB the part size is half the file, rounded up, so that two parts of that size cover
    // an odd length too: 8388609 bytes give 4194305, leaving 4194304 for the second. Smaller files
    // get 50 MiB, which they cannot reach.
    options.partSize = size > (8u << 20) ? (size + 1) / 2 : 52428800;
    options.progress = [](const char* direction, uint64_t done, uint64_t total) {
      // Static, so it lasts from call to call. When the direction changes, a newline is printed
      // first and the finished line of the previous transfer stays on the screen, while calls for
      // the same direction overwrite their line through the carriage return.
      static std::string last;
      if (!last.empty() && last != direction) std::printf("\n");
      last = direction;
      // The total is tested first to avoid dividing by zero. Multiplying by 100.0 makes the sum
      // floating point, so 16 of 64 bytes shows 25.0 rather than a truncated integer quotient.
      std::printf("\r%-8s %6.1f %% (%llu of %llu bytes)", direction, total ? done * 100.0 / total : 0.0,
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
      // The line has no newline at its end, so without the flush it could stay in the buffer and
      // not show.
      std::fflush(stdout);
    };
    std::printf("Moving %llu bytes through the upload and download managers against the emulator on %s\n",
                static_cast<unsigned long long>(size), emu.baseUrl().c_str());
    const bv_driver::LibraryRunResult r = bv_driver::runThroughManagers(session, emu, options);
    std::printf("\n");
    if (r.ok) {
      const double mib = r.bytes / 1048576.0;
      std::printf("upload:   %.1f MiB in %.2f s, %.1f MiB/s, %u parts, every part's MD5 matched\n", mib,
                  r.uploadSeconds, mib / r.uploadSeconds, r.parts);
      std::printf("download: %.1f MiB in %.2f s, %.1f MiB/s, %u ranges, bytes identical\n", mib, r.downloadSeconds,
                  mib / r.downloadSeconds, r.ranges);
      rc = 0;
    } else {
      std::printf("FAILED: %s\n", r.error.c_str());
    }
  }
  emu.stop();
  // The argument true removes the directory with all its contents.
  if (own) Poco::File(dir).remove(true);
  return rc;
}

}  // namespace

// Reads the options, initializes the transfer library, then runs either the demo or a script
// session. With --demo only --size and --dir have an effect; otherwise --files-dir and --endpoint
// are both required. The script defaults to "-", which is standard input, and the demo size to 64
// MiB.
int main(int argc, char** argv) {
  std::string filesDir, endpoint, script = "-", extraCa, dir;
  bool demo = false;
  long inactivityMs = 0;
  uint64_t size = 64ull << 20;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // Captures i by reference, so taking a value also moves the loop past it and the value is
      // not read as an option. The value is taken as it stands, even if it begins with dashes. An
      // option at the very end without its value throws and leads to the usage text.
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument("missing value of " + a);
        return argv[++i];
      };
      if (a == "--files-dir") filesDir = next();
      else if (a == "--endpoint") endpoint = next();
      else if (a == "--script") script = next();
      else if (a == "--extra-ca") extraCa = next();
      else if (a == "--inactivity-ms") inactivityMs = std::stol(next());
      else if (a == "--demo") demo = true;
      else if (a == "--size") size = parseSize(next());
      else if (a == "--dir") dir = next();
      else return usage();
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return usage();
  }
  // Initialization comes before any use of the managers or the global configuration. Its
  // counterpart at the end runs after the sessions of either branch have been destroyed.
  bv_transfers::CBvTransfersInitializer::initialize();
  int rc = 0;
  if (demo) {
    rc = runDemo(size, dir);
  } else {
    if (filesDir.empty() || endpoint.empty()) return usage();
    // The global settings are made before the session is constructed, so they are in place when it
    // starts. An --inactivity-ms of zero or less leaves the library's own timeout untouched.
    if (!extraCa.empty()) bv_transfers::CBvTransfersGlobalConfig::getInstance()->setExtraCaFile(extraCa);
    if (inactivityMs > 0)
      bv_transfers::CBvTransfersGlobalConfig::getInstance()->setNetworkInactivityTimeoutMs(inactivityMs);
    // The sink is declared outside the block below, so it is still there for the "exit" event
    // after the session has gone. Whatever the session writes while it is being destroyed
    // therefore comes before that event.
    bv_driver::EventSink sink(stdout);
    std::string error;
    {
      bv_driver::DriverSession session(filesDir, endpoint, sink);
      bool ok;
      if (script == "-") {
        ok = session.runScript(std::cin, error);
      } else {
        std::ifstream in(script);
        // The stream is tested first, so a script that cannot be opened never reaches runScript().
        ok = in && session.runScript(in, error);
        if (!in) error = "cannot read " + script;
      }
      if (!ok) {
        Json::Value e;
        e["event"] = "error";
        e["text"] = error;
        sink.write(e);
        // The same 3 is reported in the "exit" event and returned as the process status.
        rc = 3;
      }
    }
    Json::Value e;
    e["event"] = "exit";
    e["code"] = rc;
    sink.write(e);
  }
  bv_transfers::CBvTransfersInitializer::unitialize();
  return rc;
}
