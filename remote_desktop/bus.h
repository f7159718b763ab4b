// Small helpers over sd-bus shared by the two ways to the compositor (its own
// services, and the desktop portal): owners of an error or a reply for the
// length of a call, the reading of a{sv} dictionaries, and what a failed call
// means.
#pragma once

#include <cstdint>
#include <string>

#include "remote_desktop/library.h"

namespace kestrow::remote_desktop {

// Owns one sd_bus_error or message for the length of a call.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { lib().sd_bus_error_free(&error); }
};
struct Message {
  sd_bus_message* message = nullptr;
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() {
    if (message != nullptr) lib().sd_bus_message_unref(message);
  }
};

// The connection itself is gone (the bus went away).
bool connectionGone(int status);
// Answers that mean the other side or its session is gone (it quit, or
// closed the session itself).
bool sessionGone(const sd_bus_error* error);
// "name: message", or the errno text.
std::string describeBusError(int status, const sd_bus_error* error);
// Whether the call failed because nobody owns the name called.
bool serviceUnknown(const sd_bus_error& error);

// Skips a{sv} entries (the array already entered) until `key`, entering its
// variant when it holds `contents`; returns 1 when found (the caller reads
// the value and calls exitEntry), 0 when absent, -1 on a malformed message.
int skipToVariant(sd_bus_message* m, const char* key, const char* contents);
// After a value read inside a variant found by skipToVariant: the variant,
// the entry, then the rest of the array.
int exitEntry(sd_bus_message* m);

// One a{sv} (not yet entered) looked through for a key of a basic type;
// the value is left as it was when the key is absent.
int readBoolProperty(sd_bus_message* m, const char* key, bool& value);
int readStringProperty(sd_bus_message* m, const char* key, std::string& value);
int readUintProperty(sd_bus_message* m, const char* key, std::uint32_t& value);

// Calls sent without waiting between them, whose answers are then awaited
// together: pass onReply and the batch to sd_bus_call_method_async, count
// each call sent, then wait(). The batch must outlive answers that come
// after a wait that gave up (keep it in the session).
struct ReplyBatch {
  std::size_t outstanding = 0;
  std::string errorName;  // of the first error answer
  std::string errorMessage;
  static int onReply(sd_bus_message* m, void* batch, sd_bus_error*);
  // 0 once every answer came; a negative errno when the connection failed,
  // -ETIMEDOUT when nothing came for `silenceUs`.
  int wait(sd_bus* bus, std::uint64_t silenceUs);
};

// Is `name` owned on the bus (NameHasOwner)? False when the call fails.
bool nameHasOwner(sd_bus* bus, const char* name);

}  // namespace kestrow::remote_desktop
