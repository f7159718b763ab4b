// Stand-in for looking up a platform function by name at run time
// (dlsym with the default search handle), so that tests can make a
// function absent as on a system that no longer provides it.
#pragma once

extern "C" {
// The function's address, or null when it is absent.
void* MacstubLookupSymbol(const char* name);
}

namespace macstub {
// Used by the stand-in's pieces to publish a function under its name.
void registerSymbol(const char* name, void* address);
}  // namespace macstub

namespace macstub::control {
// An absent symbol looks as it would on a system without it; reset makes
// every symbol present again.
void setSymbolAbsent(const char* name, bool absent);
// Lookups of name since reset.
int symbolLookups(const char* name);
}  // namespace macstub::control
