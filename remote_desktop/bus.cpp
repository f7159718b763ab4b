#include "remote_desktop/bus.h"

#include <cerrno>
#include <cstring>

namespace kestrow::remote_desktop {

bool connectionGone(int status) {
  return status == -ECONNRESET || status == -ENOTCONN || status == -EPIPE || status == -ESHUTDOWN;
}

bool sessionGone(const sd_bus_error* error) {
  if (error == nullptr || error->name == nullptr) return false;
  for (const char* name : {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_UNKNOWN_OBJECT,
                           SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_DISCONNECTED}) {
    if (std::strcmp(error->name, name) == 0) return true;
  }
  return false;
}

std::string describeBusError(int status, const sd_bus_error* error) {
  if (error != nullptr && error->name != nullptr) {
    std::string text = error->name;
    if (error->message != nullptr) text += std::string(": ") + error->message;
    return text;
  }
  return std::strerror(-status);
}

bool serviceUnknown(const sd_bus_error& error) {
  return error.name != nullptr && std::strcmp(error.name, SD_BUS_ERROR_SERVICE_UNKNOWN) == 0;
}

int skipToVariant(sd_bus_message* m, const char* key, const char* contents) {
  const Library& sd = lib();
  while (sd.sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd.sd_bus_message_read_basic(m, 's', &name) < 0) return -1;
    if (name != nullptr && std::strcmp(name, key) == 0) {
      char type = 0;
      const char* inner = nullptr;
      if (sd.sd_bus_message_peek_type(m, &type, &inner) < 0) return -1;
      if (inner != nullptr && std::strcmp(inner, contents) == 0) {
        if (sd.sd_bus_message_enter_container(m, 'v', contents) < 0) return -1;
        return 1;
      }
    }
    if (sd.sd_bus_message_skip(m, "v") < 0) return -1;
    if (sd.sd_bus_message_exit_container(m) < 0) return -1;
  }
  return 0;
}

int exitEntry(sd_bus_message* m) {
  const Library& sd = lib();
  if (sd.sd_bus_message_exit_container(m) < 0) return -1;  // variant
  if (sd.sd_bus_message_exit_container(m) < 0) return -1;  // dict entry
  while (sd.sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    if (sd.sd_bus_message_skip(m, "sv") < 0) return -1;
    if (sd.sd_bus_message_exit_container(m) < 0) return -1;
  }
  return 0;
}

namespace {

template <typename Read>
int readProperty(sd_bus_message* m, const char* key, const char* contents, Read read) {
  const Library& sd = lib();
  if (sd.sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -1;
  const int found = skipToVariant(m, key, contents);
  if (found < 0) return -1;
  if (found == 1) {
    if (read() < 0) return -1;
    if (exitEntry(m) < 0) return -1;
  }
  return sd.sd_bus_message_exit_container(m);
}

}  // namespace

int readBoolProperty(sd_bus_message* m, const char* key, bool& value) {
  return readProperty(m, key, "b", [&] {
    int b = 0;
    const int status = lib().sd_bus_message_read_basic(m, 'b', &b);
    value = b != 0;
    return status;
  });
}

int readStringProperty(sd_bus_message* m, const char* key, std::string& value) {
  return readProperty(m, key, "s", [&] {
    const char* s = nullptr;
    const int status = lib().sd_bus_message_read_basic(m, 's', &s);
    value = s != nullptr ? s : "";
    return status;
  });
}

int readUintProperty(sd_bus_message* m, const char* key, std::uint32_t& value) {
  return readProperty(m, key, "u", [&] { return lib().sd_bus_message_read_basic(m, 'u', &value); });
}

int ReplyBatch::onReply(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& batch = *static_cast<ReplyBatch*>(data);
  if (batch.outstanding > 0) --batch.outstanding;
  const sd_bus_error* e = lib().sd_bus_message_get_error(m);
  if (e != nullptr && e->name != nullptr && batch.errorName.empty()) {
    batch.errorName = e->name;
    batch.errorMessage = e->message != nullptr ? e->message : "";
  }
  return 0;
}

int ReplyBatch::wait(sd_bus* bus, std::uint64_t silenceUs) {
  while (outstanding > 0) {
    const int processed = lib().sd_bus_process(bus, nullptr);
    if (processed < 0) return processed;
    if (processed > 0) continue;
    const int waited = lib().sd_bus_wait(bus, silenceUs);
    if (waited < 0) return waited;
    if (waited == 0) return -ETIMEDOUT;
  }
  return 0;
}

bool nameHasOwner(sd_bus* bus, const char* name) {
  BusError error;
  Message reply;
  int owned = 0;
  const int status = lib().sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", &error.error, &reply.message,
                                              "s", name);
  if (status >= 0) lib().sd_bus_message_read_basic(reply.message, 'b', &owned);
  return status >= 0 && owned != 0;
}

}  // namespace kestrow::remote_desktop
