// The X client libraries, loaded with dlopen when the first X connection
// is opened, not when the module is loaded: a machine without them (a
// server, a container) can still load the module, and creating a session
// there fails with BackendUnavailable naming what is missing.
//
// Every X function the backend calls is one entry of the table below. The
// macros at the end of this header send each call through it, so the
// backend's sources read as plain Xlib: include this header after the core
// headers and after every X header of the file (it brings the ones that
// declare the functions in the table).
//
// Only libX11 is required. A missing optional library degrades as a server
// without the extension would: without libXtst nothing can be injected
// (capabilities say so), without libXi nothing is recorded, without
// libXrandr the monitors are the X screen, without libXext captures are
// read with XGetImage, without libX11-xcb or libxcb-shm shared memory
// is a System V segment instead of a passed descriptor, and without
// libX11-xcb or libxcb injected input is sent by Xlib (XFlush reads after
// each write). A libX11 older
// than 1.7 has no I/O-error exit handler: there a lost X server ends the
// process with status 1, as Xlib always did (but without the exit hooks),
// instead of failing the session's calls.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

// Xlib's internal request helpers (Xlibint.h, which also defines macros
// that are best kept to the one file that sends raw requests).
extern "C" void* _XGetRequest(Display* display, CARD8 type, size_t length);
extern "C" Status _XReply(Display* display, xReply* reply, int extra, Bool discard);

// KESTROW_X11_LIBRARIES(LIB): each library with its Debian package.
#define KESTROW_X11_LIBRARIES(LIB)                \
  LIB(X11, "libX11.so.6", "libx11-6")             \
  LIB(Xtst, "libXtst.so.6", "libxtst6")           \
  LIB(Xi, "libXi.so.6", "libxi6")                 \
  LIB(Xrandr, "libXrandr.so.2", "libxrandr2")     \
  LIB(Xext, "libXext.so.6", "libxext6")           \
  LIB(X11xcb, "libX11-xcb.so.1", "libx11-xcb1")   \
  LIB(xcb, "libxcb.so.1", "libxcb1")              \
  LIB(xcbShm, "libxcb-shm.so.0", "libxcb-shm0")

// KESTROW_X11_FUNCTIONS(F): F(library, function) for every entry point.
#define KESTROW_X11_FUNCTIONS(F)                                                     \
  F(X11, XChangeKeyboardMapping) F(X11, XCheckIfEvent) F(X11, XCloseDisplay)         \
  F(X11, XCreateGC) F(X11, XCreatePixmap) F(X11, XEventsQueued) F(X11, XFlush)       \
  F(X11, XFree) F(X11, XFreeEventData) F(X11, XFreeGC) F(X11, XFreePixmap)           \
  F(X11, XGetAtomName) F(X11, XGetClassHint) F(X11, XGetErrorText)                   \
  F(X11, XGetEventData) F(X11, XGetGeometry) F(X11, XGetImage)                       \
  F(X11, XGetKeyboardMapping) F(X11, XGetPointerMapping) F(X11, XGetSelectionOwner)  \
  F(X11, XGetWindowAttributes) F(X11, XGetWindowProperty) F(X11, XInitThreads)       \
  F(X11, XInternAtom) F(X11, XListPixmapFormats) F(X11, XNextEvent)                  \
  F(X11, XOpenDisplay) F(X11, XQueryExtension) F(X11, XQueryPointer)                 \
  F(X11, XQueryTree) F(X11, XRaiseWindow) F(X11, XRefreshKeyboardMapping)            \
  F(X11, XSelectInput) F(X11, XSendEvent) F(X11, XSetErrorHandler)                   \
  F(X11, XSetIOErrorHandler) F(X11, XSetInputFocus) F(X11, XSync)                    \
  F(X11, XTranslateCoordinates) F(X11, XkbChangeMap) F(X11, XkbFreeKeyboard)         \
  F(X11, XkbGetMap) F(X11, XkbGetMapChanges) F(X11, XkbResizeKeySyms)                   \
  F(X11, XkbGetNames) F(X11, XkbGetState) F(X11, XkbLatchModifiers)                  \
  F(X11, XkbLockGroup) F(X11, XkbLockModifiers) F(X11, XkbQueryExtension)            \
  F(X11, XkbSelectEventDetails) F(X11, XkbSelectEvents) F(X11, _XGetRequest)         \
  F(X11, _XReply) F(X11, XChangeProperty) F(X11, XCreateWindow) F(X11, XDeleteProperty) \
  F(X11, XGrabServer) F(X11, XUngrabServer) F(X11, XListProperties)                 \
  F(X11, XGetInputFocus)                                                             \
  F(X11, XMoveWindow) F(X11, XResizeWindow)                                          \
  F(X11, XConvertSelection) F(X11, XSetSelectionOwner) F(X11, XPending)               \
  F(X11, XDestroyWindow)                                                              \
  F(X11, XInternAtoms)                                                                \
  F(Xtst, XTestFakeButtonEvent) F(Xtst, XTestFakeKeyEvent)                           \
  F(Xtst, XTestFakeMotionEvent) F(Xtst, XTestQueryExtension)                         \
  F(Xi, XIFreeDeviceInfo) F(Xi, XIQueryDevice) F(Xi, XIQueryVersion)                 \
  F(Xi, XISelectEvents)                                                              \
  F(Xrandr, XRRFreeMonitors) F(Xrandr, XRRFreeOutputInfo)                            \
  F(Xrandr, XRRFreeScreenResources) F(Xrandr, XRRGetMonitors)                        \
  F(Xrandr, XRRGetOutputInfo) F(Xrandr, XRRGetScreenResourcesCurrent)                \
  F(Xrandr, XRRQueryExtension) F(Xrandr, XRRQueryVersion)                            \
  F(Xext, XShmAttach) F(Xext, XShmCreateImage) F(Xext, XShmDetach)                   \
  F(Xext, XShmPutImage) F(Xext, XShmQueryExtension) F(Xext, XShmQueryVersion)        \
  F(X11xcb, XGetXCBConnection)                                                       \
  F(xcb, xcb_connection_has_error) F(xcb, xcb_generate_id) F(xcb, xcb_request_check) \
  F(xcb, xcb_send_request) F(xcb, xcb_flush)                                         \
  F(xcbShm, xcb_shm_attach_fd_checked)

namespace kestrow::x11 {

enum class X11Lib {
#define KESTROW_X11_LIBRARY_ENUM(id, soname, package) id,
  KESTROW_X11_LIBRARIES(KESTROW_X11_LIBRARY_ENUM)
#undef KESTROW_X11_LIBRARY_ENUM
};

struct X11Library {
#define KESTROW_X11_ENTRY(library, name) decltype(&::name) name = nullptr;
  KESTROW_X11_FUNCTIONS(KESTROW_X11_ENTRY)
#undef KESTROW_X11_ENTRY
  // Not in libX11 before 1.7 (nor in its headers, hence the type spelt out); null there.
  void (*XSetIOErrorExitHandler)(Display*, void (*)(Display*, void*), void*) = nullptr;

  // Whether each optional library was found with all its entry points.
  bool hasXTest = false;
  bool hasXInput2 = false;
  bool hasRandr = false;
  bool hasShm = false;
  bool hasShmFdPassing = false;  // libX11-xcb, libxcb and libxcb-shm
  bool hasXcbRequests = false;   // libX11-xcb and libxcb: requests written through XCB

  // False when the library that speaks the named extension ("XTEST",
  // "XInputExtension", "RANDR", "MIT-SHM") is missing.
  bool offersExtension(const char* name) const;
};

// Where the table's entries come from: dlopen and dlsym for the process's
// table; tests hand in their own to take libraries or symbols away.
struct X11SymbolSource {
  std::function<void*(const char* soname)> open;  // a handle, or null with error() saying why
  std::function<void*(void* handle, const char* symbol)> find;
  std::function<std::string()> error;
};

// A table from `source`. Without libX11 (or one of its entry points):
// BackendUnavailable naming the library and its Debian package. A missing
// optional library leaves its entries as stand-ins that answer as a server
// without its extension does (the query functions say "absent"), and its
// flag false.
Result<X11Library> loadX11Library(const X11SymbolSource& source);

// The process's table, loaded with dlopen on the first call (later calls
// give the first outcome). X11Connection::open asks for it before anything
// else touches X.
Result<const X11Library*> processX11Library();

// The process's table for the calls of the backend; valid once
// processX11Library() succeeded.
const X11Library& x11();

namespace x11_library_testing {
// Makes `table` the process's table; before anything else loads one.
void install(const X11Library& table);
}  // namespace x11_library_testing

}  // namespace kestrow::x11

// Every call of the backend's sources goes through the table. Code that
// fills or reads the table itself defines KESTROW_X11_NO_REDIRECT first.
#ifndef KESTROW_X11_NO_REDIRECT
#define XChangeKeyboardMapping (::kestrow::x11::x11().XChangeKeyboardMapping)
#define XCheckIfEvent (::kestrow::x11::x11().XCheckIfEvent)
#define XCloseDisplay (::kestrow::x11::x11().XCloseDisplay)
#define XCreateGC (::kestrow::x11::x11().XCreateGC)
#define XCreatePixmap (::kestrow::x11::x11().XCreatePixmap)
#define XEventsQueued (::kestrow::x11::x11().XEventsQueued)
#define XFlush (::kestrow::x11::x11().XFlush)
#define XFree (::kestrow::x11::x11().XFree)
#define XFreeEventData (::kestrow::x11::x11().XFreeEventData)
#define XFreeGC (::kestrow::x11::x11().XFreeGC)
#define XFreePixmap (::kestrow::x11::x11().XFreePixmap)
#define XGetAtomName (::kestrow::x11::x11().XGetAtomName)
#define XGetClassHint (::kestrow::x11::x11().XGetClassHint)
#define XGetErrorText (::kestrow::x11::x11().XGetErrorText)
#define XGetEventData (::kestrow::x11::x11().XGetEventData)
#define XGetGeometry (::kestrow::x11::x11().XGetGeometry)
#define XGetImage (::kestrow::x11::x11().XGetImage)
#define XGetInputFocus (::kestrow::x11::x11().XGetInputFocus)
#define XGetKeyboardMapping (::kestrow::x11::x11().XGetKeyboardMapping)
#define XGetPointerMapping (::kestrow::x11::x11().XGetPointerMapping)
#define XGetSelectionOwner (::kestrow::x11::x11().XGetSelectionOwner)
#define XGetWindowAttributes (::kestrow::x11::x11().XGetWindowAttributes)
#define XGetWindowProperty (::kestrow::x11::x11().XGetWindowProperty)
#define XInitThreads (::kestrow::x11::x11().XInitThreads)
#define XInternAtom (::kestrow::x11::x11().XInternAtom)
#define XListPixmapFormats (::kestrow::x11::x11().XListPixmapFormats)
#define XNextEvent (::kestrow::x11::x11().XNextEvent)
#define XOpenDisplay (::kestrow::x11::x11().XOpenDisplay)
#define XQueryExtension (::kestrow::x11::x11().XQueryExtension)
#define XQueryPointer (::kestrow::x11::x11().XQueryPointer)
#define XQueryTree (::kestrow::x11::x11().XQueryTree)
#define XRaiseWindow (::kestrow::x11::x11().XRaiseWindow)
#define XRefreshKeyboardMapping (::kestrow::x11::x11().XRefreshKeyboardMapping)
#define XSelectInput (::kestrow::x11::x11().XSelectInput)
#define XSendEvent (::kestrow::x11::x11().XSendEvent)
#define XSetErrorHandler (::kestrow::x11::x11().XSetErrorHandler)
#define XSetIOErrorExitHandler (::kestrow::x11::x11().XSetIOErrorExitHandler)
#define XSetIOErrorHandler (::kestrow::x11::x11().XSetIOErrorHandler)
#define XSetInputFocus (::kestrow::x11::x11().XSetInputFocus)
#define XSync (::kestrow::x11::x11().XSync)
#define XTranslateCoordinates (::kestrow::x11::x11().XTranslateCoordinates)
#define XkbChangeMap (::kestrow::x11::x11().XkbChangeMap)
#define XkbFreeKeyboard (::kestrow::x11::x11().XkbFreeKeyboard)
#define XkbGetMap (::kestrow::x11::x11().XkbGetMap)
#define XkbGetMapChanges (::kestrow::x11::x11().XkbGetMapChanges)
#define XkbResizeKeySyms (::kestrow::x11::x11().XkbResizeKeySyms)
#define XkbGetNames (::kestrow::x11::x11().XkbGetNames)
#define XkbGetState (::kestrow::x11::x11().XkbGetState)
#define XkbLatchModifiers (::kestrow::x11::x11().XkbLatchModifiers)
#define XkbLockGroup (::kestrow::x11::x11().XkbLockGroup)
#define XkbLockModifiers (::kestrow::x11::x11().XkbLockModifiers)
#define XkbQueryExtension (::kestrow::x11::x11().XkbQueryExtension)
#define XkbSelectEventDetails (::kestrow::x11::x11().XkbSelectEventDetails)
#define XkbSelectEvents (::kestrow::x11::x11().XkbSelectEvents)
#define _XGetRequest (::kestrow::x11::x11()._XGetRequest)
#define _XReply (::kestrow::x11::x11()._XReply)
#define XChangeProperty (::kestrow::x11::x11().XChangeProperty)
#define XCreateWindow (::kestrow::x11::x11().XCreateWindow)
#define XDeleteProperty (::kestrow::x11::x11().XDeleteProperty)
#define XGrabServer (::kestrow::x11::x11().XGrabServer)
#define XListProperties (::kestrow::x11::x11().XListProperties)
#define XUngrabServer (::kestrow::x11::x11().XUngrabServer)
#define XMoveWindow (::kestrow::x11::x11().XMoveWindow)
#define XResizeWindow (::kestrow::x11::x11().XResizeWindow)
#define XConvertSelection (::kestrow::x11::x11().XConvertSelection)
#define XSetSelectionOwner (::kestrow::x11::x11().XSetSelectionOwner)
#define XPending (::kestrow::x11::x11().XPending)
#define XDestroyWindow (::kestrow::x11::x11().XDestroyWindow)
#define XInternAtoms (::kestrow::x11::x11().XInternAtoms)
#define XTestFakeButtonEvent (::kestrow::x11::x11().XTestFakeButtonEvent)
#define XTestFakeKeyEvent (::kestrow::x11::x11().XTestFakeKeyEvent)
#define XTestFakeMotionEvent (::kestrow::x11::x11().XTestFakeMotionEvent)
#define XTestQueryExtension (::kestrow::x11::x11().XTestQueryExtension)
#define XIFreeDeviceInfo (::kestrow::x11::x11().XIFreeDeviceInfo)
#define XIQueryDevice (::kestrow::x11::x11().XIQueryDevice)
#define XIQueryVersion (::kestrow::x11::x11().XIQueryVersion)
#define XISelectEvents (::kestrow::x11::x11().XISelectEvents)
#define XRRFreeMonitors (::kestrow::x11::x11().XRRFreeMonitors)
#define XRRFreeOutputInfo (::kestrow::x11::x11().XRRFreeOutputInfo)
#define XRRFreeScreenResources (::kestrow::x11::x11().XRRFreeScreenResources)
#define XRRGetMonitors (::kestrow::x11::x11().XRRGetMonitors)
#define XRRGetOutputInfo (::kestrow::x11::x11().XRRGetOutputInfo)
#define XRRGetScreenResourcesCurrent (::kestrow::x11::x11().XRRGetScreenResourcesCurrent)
#define XRRQueryExtension (::kestrow::x11::x11().XRRQueryExtension)
#define XRRQueryVersion (::kestrow::x11::x11().XRRQueryVersion)
#define XShmAttach (::kestrow::x11::x11().XShmAttach)
#define XShmCreateImage (::kestrow::x11::x11().XShmCreateImage)
#define XShmDetach (::kestrow::x11::x11().XShmDetach)
#define XShmPutImage (::kestrow::x11::x11().XShmPutImage)
#define XShmQueryExtension (::kestrow::x11::x11().XShmQueryExtension)
#define XShmQueryVersion (::kestrow::x11::x11().XShmQueryVersion)
#define XGetXCBConnection (::kestrow::x11::x11().XGetXCBConnection)
#define xcb_connection_has_error (::kestrow::x11::x11().xcb_connection_has_error)
#define xcb_generate_id (::kestrow::x11::x11().xcb_generate_id)
#define xcb_request_check (::kestrow::x11::x11().xcb_request_check)
#define xcb_send_request (::kestrow::x11::x11().xcb_send_request)
#define xcb_flush (::kestrow::x11::x11().xcb_flush)
#define xcb_shm_attach_fd_checked (::kestrow::x11::x11().xcb_shm_attach_fd_checked)
#endif
