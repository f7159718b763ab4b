/*
 * Pins down how Error and Result behave: the code and text made by the listed factories, the
 * number and name of the listed codes, and an error's survival when it is copied or passed between
 * Result types. The first two tests walk tables, so another factory or code is covered by adding a
 * row. The last one follows an error from failing through passesUp.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/error.h"

namespace kestrow {
namespace {

// One table row: `error` is what the factory returned, the other two are what it must hold.
struct FactoryCase {
  Error error;
  ErrorCode code;
  std::string message;
};

// Some factories put a prefix before the argument, while platform and backendUnavailable pass the
// text through bare. The id 4294967295 is the largest 32-bit unsigned value; formatted as a signed
// number it would print as -1.
TEST(ErrorTest, FactoriesBuildCodeAndExactMessage) {
  const FactoryCase cases[] = {
      {Error::unsupported("event tap"), ErrorCode::Unsupported, "Unsupported operation: event tap"},
      {unsupported("event tap"), ErrorCode::Unsupported, "Unsupported operation: event tap"},
      {Error::permissionDenied("Screen Recording"), ErrorCode::PermissionDenied, "Permission denied: Screen Recording"},
      {Error::invalidArgument("no monitor with id 7"), ErrorCode::InvalidArgument,
       "Invalid argument: no monitor with id 7"},
      {Error::monitorNotFound(0), ErrorCode::MonitorNotFound, "Monitor 0 not found"},
      {Error::monitorNotFound(4294967295u), ErrorCode::MonitorNotFound, "Monitor 4294967295 not found"},
      {Error::windowNotFound(4294967295u), ErrorCode::WindowNotFound,
       "Window 4294967295 no longer exists on screen"},
      {Error::unmappableInput("F13"), ErrorCode::UnmappableInput, "Cannot map input: F13"},
      {Error::captureFailed("captured image is empty"), ErrorCode::CaptureFailed,
       "Screen capture failed: captured image is empty"},
      {Error::encodeFailed("x"), ErrorCode::EncodeFailed, "Encode failed: x"},
      {Error::ioError("failed to open file for writing"), ErrorCode::IoError,
       "I/O error: failed to open file for writing"},
      {Error::platform("no active displays"), ErrorCode::PlatformError, "no active displays"},
      {Error::backendUnavailable("no X server"), ErrorCode::BackendUnavailable, "no X server"},
      // Arguments go in as they are: no trimming, no full stop added.
      {Error::invalidArgument(""), ErrorCode::InvalidArgument, "Invalid argument: "},
      {Error::platform("line\n"), ErrorCode::PlatformError, "line\n"},
  };
  for (const FactoryCase& c : cases) {
    // The expected message is added to the output because a bare code mismatch would not tell
    // which row failed.
    EXPECT_EQ(c.error.code, c.code) << c.message;
    EXPECT_EQ(c.error.message, c.message);
  }
}

// The numbers are written out instead of taken from the enum, so a code inserted in the middle or
// renamed fails here.
TEST(ErrorTest, CodeNumbersAndNamesAreFixed) {
  const struct {
    ErrorCode code;
    std::uint16_t number;
    const char* name;
  } table[] = {
      {ErrorCode::Unsupported, 0, "Unsupported"},       {ErrorCode::PermissionDenied, 1, "PermissionDenied"},
      {ErrorCode::BackendUnavailable, 2, "BackendUnavailable"}, {ErrorCode::InvalidArgument, 3, "InvalidArgument"},
      {ErrorCode::MonitorNotFound, 4, "MonitorNotFound"}, {ErrorCode::WindowNotFound, 5, "WindowNotFound"},
      {ErrorCode::UnmappableInput, 6, "UnmappableInput"}, {ErrorCode::CaptureFailed, 7, "CaptureFailed"},
      {ErrorCode::EncodeFailed, 8, "EncodeFailed"},     {ErrorCode::IoError, 9, "IoError"},
      {ErrorCode::PlatformError, 10, "PlatformError"}, {ErrorCode::Timeout, 11, "Timeout"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(static_cast<std::uint16_t>(row.code), row.number);
    EXPECT_EQ(errorCodeName(row.code), row.name);
  }
  // 12 is the first number after Timeout, so a new named code with that number fails this line
  // until the check is moved on.
  EXPECT_EQ(errorCodeName(static_cast<ErrorCode>(12)), "Unknown");
  EXPECT_EQ(errorCodeName(static_cast<ErrorCode>(0xFFFF)), "Unknown");
}

Result<void> failing() { return Error::captureFailed("CGDisplayCreateImage"); }

// Carries an error from a Result<void> into a Result<int> by returning the bare Error. The 1 is
// not reached, as failing has no successful path.
Result<int> passesUp() {
  Result<void> inner = failing();
  if (!inner.ok()) return inner.error();
  return 1;
}

TEST(ErrorTest, FailedResultsKeepTheirErrorThroughCopiesAndPassingUp) {
  const Result<void> failed = failing();
  const Result<void> copy = failed;  // NOLINT(performance-unnecessary-copy-initialization)
  // Asserted, not just expected: the lines below read error(), which has a meaning only on a
  // failed result.
  ASSERT_FALSE(copy.ok());
  EXPECT_FALSE(static_cast<bool>(copy));
  EXPECT_EQ(copy.error().code, ErrorCode::CaptureFailed);
  EXPECT_EQ(copy.error().message, "Screen capture failed: CGDisplayCreateImage");

  const Result<int> up = passesUp();
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().code, ErrorCode::CaptureFailed);
  // The prefix appears once, which shows that passing the error up does not wrap it again.
  EXPECT_EQ(up.error().message, "Screen capture failed: CGDisplayCreateImage");

  // A default-constructed Result<void> is a success; functions that end in `return {};` rely on
  // this.
  const Result<void> success;
  EXPECT_TRUE(success.ok());
}

}  // namespace
}  // namespace kestrow
