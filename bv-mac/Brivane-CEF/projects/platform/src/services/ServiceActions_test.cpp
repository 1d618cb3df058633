/*
 * Table test of parseServiceRequest, each row giving the arguments, the expected kind and the
 * expected paths.
 */
#include "platform/ServiceActions.h"

#include <gtest/gtest.h>

namespace brivane {
namespace {

// "--send" after "--" is a path and so gives kOpen; a bad file URL and an empty argument leave
// kShare without paths.
TEST(ServiceActions, DesktopEntryActionsAndOpenedFiles) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    ServiceRequest::Kind kind;
    std::vector<std::string> paths;
  } cases[] = {
      {{}, ServiceRequest::kNone, {}},
      {{"--enable-logging", "--v=1"}, ServiceRequest::kNone, {}},
      {{"/a/b.txt", "/c d.pdf"}, ServiceRequest::kOpen, {"/a/b.txt", "/c d.pdf"}},
      {{"--send", "/a/b.txt"}, ServiceRequest::kSend, {"/a/b.txt"}},
      {{"--share", "file:///x%20y/z", "/w"}, ServiceRequest::kShare, {"/x y/z", "/w"}},
      {{"--send"}, ServiceRequest::kSend, {}},
      {{"--", "--send"}, ServiceRequest::kOpen, {"--send"}},
      {{"--share", "file://[bad", ""}, ServiceRequest::kShare, {}},
  };
  for (const Case& c : cases) {
    // The parser starts at index 1, so a name has to fill slot 0.
    std::vector<const char*> argv{"brivane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ServiceRequest request = parseServiceRequest(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.kind, request.kind) << argv.size();
    EXPECT_EQ(c.paths, request.paths) << argv.size();
  }
}

}  // namespace
}  // namespace brivane
