// A second shared library for the singleton test: it includes only the
// public header, as the application does.
#include "bv-transfers/CSingleton.h"

extern "C" __attribute__((visibility("default"))) void* bvSingletonProbeCurlInitializer() {
  return bv_transfers::CSingleton<bv_transfers::CCurlInitializer>::getInstance();
}
