/*
 * Resolves the entry points of the shared libraries at run time and keeps them in one table for
 * the process. requireLibrary runs loadLibrary once per library under a lock, remembers the
 * outcome and hands out the table. lib() returns that same table without a lock or a check, so a
 * caller needs a successful requireLibrary for the library it is about to use.
 */
#include "remote_desktop/library.h"

#include <dlfcn.h>

#include <array>
#include <mutex>
#include <optional>

namespace kestrow::remote_desktop {
namespace {

struct LibraryName {
  Lib id;
  const char* soname;
  const char* package;
};

// Built from the same list as the Lib enumerators, so the numeric value of a Lib is the index of
// its row: Lib::pipewire is 1 and finds the second row.
constexpr std::array kLibraries = {
#define KESTROW_RD_LIBRARY_ROW(id, soname, package) LibraryName{Lib::id, soname, package},
    KESTROW_RD_LIBRARIES(KESTROW_RD_LIBRARY_ROW)
#undef KESTROW_RD_LIBRARY_ROW
};

SymbolSource systemSource() {
  return {
      [](const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); },
      [](void* handle, const char* symbol) { return dlsym(handle, symbol); },
      [] {
        // dlerror gives null when no error is pending, and a std::string must not be built from
        // null.
        const char* text = dlerror();
        return std::string(text != nullptr ? text : "not found");
      },
  };
}

Library& processTable() {
  static Library table;
  return table;
}

}  // namespace

Result<void> loadLibrary(Library& table, Lib library, const SymbolSource& source, const char* what) {
  const LibraryName& name = kLibraries[static_cast<std::size_t>(library)];
  const std::string needs =
      std::string(what) + " needs " + name.soname + " (Debian package " + name.package + "): ";
  void* handle = source.open(name.soname);
  if (handle == nullptr) return Error::backendUnavailable(needs + source.error());
  // Filled into a copy first, so that a missing symbol leaves the table as it was.
  Library filled = table;
  std::string missing;
// Once a symbol is missing the remaining lookups are skipped, so the message names the first one
// not found.
#define KESTROW_RD_FIND(lib_id, symbol)                                                         \
  if (library == Lib::lib_id && missing.empty()) {                                              \
    void* found = source.find(handle, #symbol);                                                 \
    if (found == nullptr) missing = #symbol;                                                    \
    else filled.symbol = reinterpret_cast<decltype(filled.symbol)>(found);                      \
  }
#define KESTROW_RD_FIND_DATA(lib_id, type, symbol) KESTROW_RD_FIND(lib_id, symbol)
  KESTROW_RD_FUNCTIONS(KESTROW_RD_FIND)
  KESTROW_RD_DATA(KESTROW_RD_FIND_DATA)
#undef KESTROW_RD_FIND_DATA
#undef KESTROW_RD_FIND
  if (!missing.empty()) return Error::backendUnavailable(needs + "it has no " + missing);
  table = filled;
  return {};
}

Result<const Library*> requireLibrary(Lib library, const char* what) {
  static std::mutex mutex;
  static std::array<std::optional<Result<void>>, kLibraries.size()> outcomes;
  std::lock_guard lock(mutex);
  auto& outcome = outcomes[static_cast<std::size_t>(library)];
  if (!outcome) {
    outcome = loadLibrary(processTable(), library, systemSource(), what);
    // pw_init has to come before other PipeWire calls; inside this branch it runs once, and before
    // the table is handed out.
    if (outcome->ok() && library == Lib::pipewire) processTable().pw_init(nullptr, nullptr);
  }
  if (!outcome->ok()) return outcome->error();
  return &processTable();
}

const Library& lib() { return processTable(); }

}  // namespace kestrow::remote_desktop
