/*
 * Turns a command line into a request kind and a list of paths in a single pass, in which "--"
 * ends the recognition of options.
 */
#include "platform/ServiceActions.h"

#include <cstring>

#include "platform/FileUrl.h"

namespace brivane {

ServiceRequest parseServiceRequest(int argc, const char* const* argv) {
  ServiceRequest request;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsEnded && std::strcmp(arg, "--") == 0) {
      optionsEnded = true;
    } else if (!optionsEnded && std::strcmp(arg, "--send") == 0) {
      // When both "--send" and "--share" are given, the later one wins.
      request.kind = ServiceRequest::kSend;
    } else if (!optionsEnded && std::strcmp(arg, "--share") == 0) {
      request.kind = ServiceRequest::kShare;
    } else if (!optionsEnded && arg[0] == '-') {
      continue;  // the embedded browser's switches
    } else if (std::strncmp(arg, "file://", 7) == 0) {
      std::string path;
      try {
        // A URL that cannot be converted costs only its own entry.
        fileUrlToPath(arg, path);
      } catch (const std::exception&) {
        continue;
      }
      if (!path.empty()) request.paths.push_back(path);
    } else if (arg[0] != '\0') {
      request.paths.push_back(arg);
    }
  }
  // Paths alone mean open; an explicit kind stays even without paths.
  if (request.kind == ServiceRequest::kNone && !request.paths.empty()) request.kind = ServiceRequest::kOpen;
  return request;
}

}  // namespace brivane
