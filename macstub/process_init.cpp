/*
 * Keeps two process-wide flags that go from false to true and are not set back here, and aborts
 * when a call needs the first before it is set or would set the second off the main thread.
 */
#include "macstub/process_init.h"

#include <atomic>

#include "macstub/cf_object.h"
#include "macstub/main_thread.h"

namespace macstub::process {
namespace {

std::atomic<bool> windowServer{false};
std::atomic<bool> keyTranslation{false};

}  // namespace

void connectWindowServer() { windowServer.store(true); }

void requireWindowServer(const char* function) {
  if (!windowServer.load()) {
    cf::abortWithMessage(function, "CGS_REQUIRE_INIT: no display-services call was made in this process yet");
  }
}

void initialiseKeyTranslation(const char* function) {
  // Tested before the thread, so once the main thread has done the set-up, calls from other
  // threads pass.
  if (keyTranslation.load()) return;
  if (pthread_main_np() == 0) {
    cf::abortWithMessage(function,
                         "the first keyboard event of the process asks the input-source service, which asserts the "
                         "main queue (dispatch_assert_queue): made off the main thread");
  }
  keyTranslation.store(true);
}

}  // namespace macstub::process

namespace macstub::control {

bool windowServerConnected() { return process::windowServer.load(); }
bool keyTranslationInitialised() { return process::keyTranslation.load(); }

}  // namespace macstub::control
