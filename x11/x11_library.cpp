#define KESTROW_X11_NO_REDIRECT
#include "x11/x11_library.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace kestrow::x11 {
namespace {

struct LibraryName {
  X11Lib id;
  const char* soname;
  const char* package;
};

constexpr std::array kLibraries = {
#define KESTROW_X11_LIBRARY_ROW(id, soname, package) LibraryName{X11Lib::id, soname, package},
    KESTROW_X11_LIBRARIES(KESTROW_X11_LIBRARY_ROW)
#undef KESTROW_X11_LIBRARY_ROW
};

constexpr std::size_t kLibraryCount = kLibraries.size();

std::string describe(const LibraryName& library) {
  return std::string(library.soname) + " (Debian package " + library.package + ")";
}

// Stand-ins for the query functions of a missing optional library: each
// answers as a server without the extension does.
Bool noXTest(Display*, int*, int*, int*, int*) { return False; }
Status noXInput2(Display*, int*, int*) { return BadRequest; }
Bool noRandr(Display*, int*, int*) { return False; }
Status noRandrVersion(Display*, int*, int*) { return 0; }
Bool noShm(Display*) { return False; }
Bool noShmVersion(Display*, int*, int*, Bool*) { return False; }

// Without the XCB libraries a descriptor cannot be sent, so MIT-SHM is
// reported as at most 1.1, the last version that takes none.
decltype(&::XShmQueryVersion) realShmQueryVersion = nullptr;
Bool shmVersionWithoutFdPassing(Display* display, int* major, int* minor, Bool* pixmaps) {
  const Bool found = realShmQueryVersion(display, major, minor, pixmaps);
  if (found && *major == 1 && *minor > 1) *minor = 1;
  return found;
}

X11SymbolSource systemSource() {
  return {
      [](const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); },
      [](void* handle, const char* symbol) { return dlsym(handle, symbol); },
      [] {
        const char* text = dlerror();
        return std::string(text != nullptr ? text : "not found");
      },
  };
}

std::mutex& processMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by processMutex(); once set, never changed.
std::optional<Result<X11Library>>& processSlot() {
  static std::optional<Result<X11Library>> slot;
  return slot;
}

std::atomic<const X11Library*>& processTable() {
  static std::atomic<const X11Library*> table{nullptr};
  return table;
}

}  // namespace

bool X11Library::offersExtension(const char* name) const {
  const std::string_view extension = name;
  if (extension == "XTEST") return hasXTest;
  if (extension == "XInputExtension") return hasXInput2;
  if (extension == "RANDR") return hasRandr;
  if (extension == "MIT-SHM") return hasShm;
  return true;
}

Result<X11Library> loadX11Library(const X11SymbolSource& source) {
  std::array<void*, kLibraryCount> handles{};
  std::array<std::string, kLibraryCount> missing{};
  for (std::size_t i = 0; i < kLibraryCount; ++i) {
    handles[i] = source.open(kLibraries[i].soname);
    if (handles[i] == nullptr) missing[i] = source.error();
  }
  const auto index = [](X11Lib id) { return static_cast<std::size_t>(id); };
  if (handles[index(X11Lib::X11)] == nullptr) {
    return Error::backendUnavailable("the X11 backend needs " + describe(kLibraries[0]) + ", which cannot be loaded: " +
                                     missing[index(X11Lib::X11)]);
  }

  X11Library table;
  // A library counts as found only with every entry point of the table.
  std::array<bool, kLibraryCount> complete{};
  for (std::size_t i = 0; i < kLibraryCount; ++i) complete[i] = handles[i] != nullptr;
  std::string firstMissingSymbol;
#define KESTROW_X11_RESOLVE(library, name)                                                     \
  if (void* handle = handles[index(X11Lib::library)]) {                                        \
    void* symbol = source.find(handle, #name);                                                 \
    if (symbol == nullptr) {                                                                   \
      complete[index(X11Lib::library)] = false;                                                \
      if (X11Lib::library == X11Lib::X11 && firstMissingSymbol.empty()) firstMissingSymbol = #name; \
    }                                                                                          \
    table.name = reinterpret_cast<decltype(table.name)>(symbol);                               \
  }
  KESTROW_X11_FUNCTIONS(KESTROW_X11_RESOLVE)
#undef KESTROW_X11_RESOLVE
  if (!firstMissingSymbol.empty()) {
    return Error::backendUnavailable("the X11 backend needs " + describe(kLibraries[0]) + " with " +
                                     firstMissingSymbol + ", which this one lacks");
  }
  table.XSetIOErrorExitHandler = reinterpret_cast<decltype(table.XSetIOErrorExitHandler)>(
      source.find(handles[index(X11Lib::X11)], "XSetIOErrorExitHandler"));

  table.hasXTest = complete[index(X11Lib::Xtst)];
  table.hasXInput2 = complete[index(X11Lib::Xi)];
  table.hasRandr = complete[index(X11Lib::Xrandr)];
  table.hasShm = complete[index(X11Lib::Xext)];
  table.hasXcbRequests = complete[index(X11Lib::X11xcb)] && complete[index(X11Lib::xcb)];
  table.hasShmFdPassing =
      table.hasShm && complete[index(X11Lib::X11xcb)] && complete[index(X11Lib::xcb)] && complete[index(X11Lib::xcbShm)];
  if (!table.hasXTest) table.XTestQueryExtension = noXTest;
  if (!table.hasXInput2) table.XIQueryVersion = noXInput2;
  if (!table.hasRandr) {
    table.XRRQueryExtension = noRandr;
    table.XRRQueryVersion = noRandrVersion;
  }
  if (!table.hasShm) {
    table.XShmQueryExtension = noShm;
    table.XShmQueryVersion = noShmVersion;
  } else if (!table.hasShmFdPassing) {
    realShmQueryVersion = table.XShmQueryVersion;
    table.XShmQueryVersion = shmVersionWithoutFdPassing;
  }
  return table;
}

Result<const X11Library*> processX11Library() {
  if (const X11Library* table = processTable().load(std::memory_order_acquire)) return table;
  std::lock_guard lock(processMutex());
  if (const X11Library* table = processTable().load(std::memory_order_acquire)) return table;
  auto& slot = processSlot();
  if (!slot) {
    slot.emplace(loadX11Library(systemSource()));
    if (slot->ok()) processTable().store(&slot->value(), std::memory_order_release);
  }
  if (!slot->ok()) return slot->error();
  return &slot->value();
}

const X11Library& x11() {
  if (const X11Library* table = processTable().load(std::memory_order_acquire)) return *table;
  // Reached by code that talks to X before any connection was opened
  // through X11Connection (tests of single devices do): load now.
  static const X11Library empty;
  auto loaded = processX11Library();
  return loaded.ok() ? *loaded.value() : empty;
}

namespace x11_library_testing {

void install(const X11Library& table) {
  std::lock_guard lock(processMutex());
  // Kept for the life of the process: calls may still run on an older one.
  processTable().store(new X11Library(table), std::memory_order_release);
}

}  // namespace x11_library_testing

}  // namespace kestrow::x11
