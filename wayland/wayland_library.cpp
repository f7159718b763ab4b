/*
 * Loads libwayland-client and xkbcommon at run time and hands out one table of their functions for
 * the whole process. load() does the work once under a mutex, processWaylandLibrary() keeps its
 * outcome, and wl() is the quick way to the table for the redirected calls. The macro on this line
 * switches that redirection off here: otherwise the member names in load() would themselves expand
 * into calls to wl().
 */
#define KESTROW_WAYLAND_NO_REDIRECT
#include "wayland/wayland_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "wayland/core_interfaces.h"

namespace kestrow::wayland {
namespace {

struct LibraryName {
  const char* soname;
  const char* package;
};

constexpr LibraryName kWaylandClient{"libwayland-client.so.0", "libwayland-client0"};
constexpr LibraryName kXkbCommon{"libxkbcommon.so.0", "libxkbcommon0"};

std::string describe(const LibraryName& library) {
  return std::string(library.soname) + " (Debian package " + library.package + ")";
}

// dlerror() clears the message it returns, so this is called once, right after the dlopen that
// failed.
std::string lastDlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "not found";
}

// Gives dlsym the shape of a callback, for kestrow_fill_core_interfaces.
void* findSymbol(void* handle, const char* symbol) { return dlsym(handle, symbol); }

// Succeeds only with both libraries and the full set of symbols; of several missing symbols the
// first is named in the error.
Result<WaylandLibrary> load() {
  void* handles[2] = {dlopen(kWaylandClient.soname, RTLD_NOW | RTLD_LOCAL), nullptr};
  if (handles[0] == nullptr) {
    return Error::backendUnavailable("the Wayland backend needs " + describe(kWaylandClient) +
                                     ", which cannot be loaded: " + lastDlError());
  }
  handles[1] = dlopen(kXkbCommon.soname, RTLD_NOW | RTLD_LOCAL);
  if (handles[1] == nullptr) {
    return Error::backendUnavailable("the Wayland backend needs " + describe(kXkbCommon) +
                                     ", which cannot be loaded: " + lastDlError());
  }
  const LibraryName* libraries[2] = {&kWaylandClient, &kXkbCommon};
  WaylandLibrary table;
  std::string missing;
  const LibraryName* missingFrom = nullptr;
  // Maps the first macro argument to its place in handles and libraries: wayland is 0, xkb is 1.
  const auto index = [](std::string_view library) { return library == "wayland" ? 0 : 1; };
#define KESTROW_WAYLAND_RESOLVE(library, name)                                           \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(handles[index(#library)], #name)); \
  if (table.name == nullptr && missing.empty()) {                                          \
    missing = #name;                                                                       \
    missingFrom = libraries[index(#library)];                                              \
  }
  KESTROW_WAYLAND_FUNCTIONS(KESTROW_WAYLAND_RESOLVE)
#undef KESTROW_WAYLAND_RESOLVE
  if (missing.empty()) {
    // Copies the core interface descriptions from the client library; a non-null result is the
    // name of one it could not find.
    if (const char* interface = kestrow_fill_core_interfaces(findSymbol, handles[0])) {
      missing = interface;
      missingFrom = &kWaylandClient;
    }
  }
  if (!missing.empty()) {
    return Error::backendUnavailable("the Wayland backend needs " + describe(*missingFrom) + " with " + missing +
                                     ", which this one lacks");
  }
  // The libraries stay loaded for the life of the process.
  return table;
}

// A static inside a function is built on first use, so callers in static initialisers find it
// ready.
std::mutex& processMutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<const WaylandLibrary*>& processTable() {
  static std::atomic<const WaylandLibrary*> table{nullptr};
  return table;
}

}  // namespace

// The first load takes the lock; later calls return from the atomic pointer without it. A failure
// is kept too, so installing the library afterwards does not help until the process restarts.
Result<const WaylandLibrary*> processWaylandLibrary() {
  if (const WaylandLibrary* table = processTable().load(std::memory_order_acquire)) return table;
  std::lock_guard lock(processMutex());
  static std::optional<Result<WaylandLibrary>> slot;
  if (!slot) {
    slot.emplace(load());
    // Stored after the slot is filled, with release order, so a thread that reads the pointer also
    // sees the finished table. The slot is not replaced afterwards, which keeps the pointer valid.
    if (slot->ok()) processTable().store(&slot->value(), std::memory_order_release);
  }
  if (!slot->ok()) return slot->error();
  return &slot->value();
}

const WaylandLibrary& wl() {
  if (const WaylandLibrary* table = processTable().load(std::memory_order_acquire)) return *table;
  // Returned when loading failed; its entries are null, so callers must have seen
  // processWaylandLibrary() succeed first.
  static const WaylandLibrary empty;
  auto loaded = processWaylandLibrary();
  return loaded.ok() ? *loaded.value() : empty;
}

}  // namespace kestrow::wayland
