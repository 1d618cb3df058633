#ifndef BRIVANE_PLATFORM_SERVICEACTIONS_H_
#define BRIVANE_PLATFORM_SERVICEACTIONS_H_

#include <string>
#include <vector>

namespace brivane {

// The desktop entry's "send" and "share" actions start the application with
// "--send" or "--share" followed by the chosen files; plain file arguments
// are files opened with the application.
struct ServiceRequest {
  enum Kind { kNone, kOpen, kSend, kShare };
  Kind kind = kNone;
  std::vector<std::string> paths;  // as given: local paths or file URLs made paths
};

// Reads the request from the command line (argv[0] is the program). Options
// the embedded browser uses ("--name" or "--name=value") are passed over.
ServiceRequest parseServiceRequest(int argc, const char* const* argv);

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_SERVICEACTIONS_H_
