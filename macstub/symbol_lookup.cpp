/*
 * Keeps one mutex-guarded table from function name to address, filled through registerSymbol and
 * read by MacstubLookupSymbol. Absence is a separate set laid over that table, so hiding a name
 * leaves its address in place for when the name is shown again.
 */
#include "macstub/symbol_lookup.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "macstub/control.h"

namespace {

struct Symbols {
  std::mutex mutex;
  std::map<std::string, void*> addresses;
  std::set<std::string> absent;
  std::map<std::string, int> lookups;
};

Symbols& symbols() {
  // Built on first use, so registerSymbol also works from another file's static initializer.
  static Symbols instance;
  return instance;
}

// Addresses stay, because nothing here would register them again.
void resetSymbols() {
  std::lock_guard lock(symbols().mutex);
  symbols().absent.clear();
  symbols().lookups.clear();
}
const macstub::control::ResetRegistration registration{&resetSymbols};

}  // namespace

namespace macstub {
void registerSymbol(const char* name, void* address) {
  std::lock_guard lock(symbols().mutex);
  symbols().addresses[name] = address;
}
}  // namespace macstub

namespace macstub::control {
void setSymbolAbsent(const char* name, bool absent) {
  std::lock_guard lock(symbols().mutex);
  if (absent) {
    symbols().absent.insert(name);
  } else {
    symbols().absent.erase(name);
  }
}

int symbolLookups(const char* name) {
  std::lock_guard lock(symbols().mutex);
  auto found = symbols().lookups.find(name);
  return found != symbols().lookups.end() ? found->second : 0;
}
}  // namespace macstub::control

extern "C" void* MacstubLookupSymbol(const char* name) {
  if (name == nullptr) return nullptr;
  Symbols& s = symbols();
  std::lock_guard lock(s.mutex);
  // Counted before the absence check, so lookups of hidden or unknown names count too.
  ++s.lookups[name];
  if (s.absent.count(name) != 0) return nullptr;
  auto found = s.addresses.find(name);
  return found != s.addresses.end() ? found->second : nullptr;
}
