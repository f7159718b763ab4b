// The server-side record of spare keycodes borrowed by kestrow sessions, so
// that a session of any process can restore what a killed one left bound.
//
// Root-window property _KESTROW_BORROWED_KEYCODES, type CARDINAL, format 32:
// one (owner window, keycode, keysym) triple per borrowed key. The owner is
// an unmapped window of the borrowing connection marked with the property
// _KESTROW_BORROWER; the server destroys it with the connection, however the
// process ended. Read and written only inside a server grab.
#pragma once

#include <cstdint>
#include <vector>

#include "x11/keymap.h"
#include "x11/x11_connection.h"

namespace kestrow::x11 {

struct BorrowedKeycode {
  unsigned long owner = 0;
  KeycodeValue keycode = 0;
  KeysymValue keysym = 0;
};

std::vector<BorrowedKeycode> readBorrowed(Display* display);
// Deletes the property when nothing is borrowed.
void writeBorrowed(Display* display, const std::vector<BorrowedKeycode>& record);

// A new owner window for this connection, marked as a borrower.
unsigned long createBorrower(Display* display);
// Those of the owners that are alive now: windows that exist (children of
// the root) and are marked as borrowers (a dead connection's window id may
// come back as some other client's window). Raises no X error while the
// server is grabbed.
std::vector<unsigned long> liveBorrowers(Display* display, const std::vector<unsigned long>& owners);

}  // namespace kestrow::x11
