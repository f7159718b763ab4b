// Stand-in for the parts of CoreFoundation that kestrow's macOS backend
// calls: reference-counted objects, strings, numbers, data, arrays,
// dictionaries, booleans, run loops with sources, and Mach ports as far as
// event taps need them. Only built where the real framework is absent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "macstub/mac_types.h"

typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef long CFIndex;
typedef std::uint32_t CFStringEncoding;
typedef double CFTimeInterval;

typedef const struct MacstubCFAllocator* CFAllocatorRef;
typedef const struct MacstubCFString* CFStringRef;
typedef const struct MacstubCFNumber* CFNumberRef;
typedef const struct MacstubCFData* CFDataRef;
typedef const struct MacstubCFArray* CFArrayRef;
typedef struct MacstubCFArray* CFMutableArrayRef;
typedef const struct MacstubCFDictionary* CFDictionaryRef;
typedef struct MacstubCFDictionary* CFMutableDictionaryRef;
typedef const struct MacstubCFBoolean* CFBooleanRef;
typedef struct MacstubCFRunLoop* CFRunLoopRef;
typedef struct MacstubCFRunLoopSource* CFRunLoopSourceRef;
typedef struct MacstubCFMachPort* CFMachPortRef;
typedef CFStringRef CFRunLoopMode;

struct CFRange {
  CFIndex location;
  CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

// The stand-in keeps only whether a collection retains its elements; callers
// pass the kCFType... callbacks (retain) or null (don't).
struct CFArrayCallBacks {
  int retainsValues;
};
struct CFDictionaryKeyCallBacks {
  int retainsKeys;
};
struct CFDictionaryValueCallBacks {
  int retainsValues;
};

enum : CFStringEncoding {
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF8 = 0x08000100,
};

typedef CFIndex CFNumberType;
enum : CFNumberType {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberIntType = 9,
  kCFNumberLongType = 10,
  kCFNumberLongLongType = 11,
  kCFNumberFloatType = 12,
  kCFNumberDoubleType = 13,
  kCFNumberCFIndexType = 14,
  kCFNumberCGFloatType = 16,
};

typedef SInt32 CFRunLoopRunResult;
enum : CFRunLoopRunResult {
  kCFRunLoopRunFinished = 1,
  kCFRunLoopRunStopped = 2,
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4,
};

extern "C" {

// A null allocator means the default one; the stand-in has no other.
extern const CFAllocatorRef kCFAllocatorDefault;

// --- objects ---
CFTypeRef CFRetain(CFTypeRef object);
// Releasing null or an object whose count is already zero aborts, as the
// real function crashes on both.
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFHashCode CFHash(CFTypeRef object);

CFTypeID CFStringGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFDataGetTypeID(void);
CFTypeID CFArrayGetTypeID(void);
CFTypeID CFDictionaryGetTypeID(void);
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFRunLoopGetTypeID(void);
CFTypeID CFRunLoopSourceGetTypeID(void);
CFTypeID CFMachPortGetTypeID(void);

// --- strings (UTF-16 inside, as on the platform) ---
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar* units, CFIndex count);
CFStringRef CFStringCreateCopy(CFAllocatorRef allocator, CFStringRef string);
CFIndex CFStringGetLength(CFStringRef string);  // UTF-16 units
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer);
// False when the text and its NUL don't fit in bufferSize bytes or can't be
// encoded; the buffer's contents are then unspecified.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// An immortal string interned by content; backs CFSTR.
CFStringRef MacstubConstantString(const char* utf8);
#define CFSTR(literal) MacstubConstantString("" literal "")

// --- numbers ---
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
CFNumberType CFNumberGetType(CFNumberRef number);
// Converts to the requested type; false when the conversion loses
// information (the slot still receives the converted value).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

// --- data ---
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);

// --- booleans ---
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// --- arrays ---
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity, const CFArrayCallBacks* callBacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
// Index outside [0, count) aborts, as the platform's range check does.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// --- dictionaries (keys compared with CFEqual) ---
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key);
// Null for a missing key; the value is not retained for the caller.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);

// --- run loops ---
// The default mode is the one common mode; a source added in
// kCFRunLoopCommonModes serves every common mode.
extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;
// The calling thread's run loop, created on first use and destroyed when the
// thread ends; not owned by the caller.
CFRunLoopRef CFRunLoopGetCurrent(void);
// Runs the current thread's loop in the default mode until stopped, or
// returns at once when the mode has no sources.
void CFRunLoopRun(void);
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
// Ends the innermost run in progress. A loop that is not running is left
// alone: the stop does not carry over to a later run.
void CFRunLoopStop(CFRunLoopRef runLoop);
void CFRunLoopWakeUp(CFRunLoopRef runLoop);
Boolean CFRunLoopIsWaiting(CFRunLoopRef runLoop);
// The loop retains the source while it holds it.
void CFRunLoopAddSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

// Version 0 sources: signalled by hand, performed on the thread whose run
// loop handles them. The context is copied; retain and release (when
// given) are called on info at creation and destruction. schedule, cancel,
// equal, hash and copyDescription are accepted and not called.
typedef struct {
  CFIndex version;  // 0
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
  Boolean (*equal)(const void* info1, const void* info2);
  CFHashCode (*hash)(const void* info);
  void (*schedule)(void* info, CFRunLoopRef runLoop, CFRunLoopMode mode);
  void (*cancel)(void* info, CFRunLoopRef runLoop, CFRunLoopMode mode);
  void (*perform)(void* info);
} CFRunLoopSourceContext;
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order, CFRunLoopSourceContext* context);
// Marks the source ready; the loop that holds it performs it the next time
// it looks at its sources (CFRunLoopWakeUp makes a waiting loop look).
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);

// --- Mach ports (only as event taps use them) ---
// The source keeps the port alive; messages for the port are handled on the
// thread whose run loop runs the source.
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port, CFIndex order);
void CFMachPortInvalidate(CFMachPortRef port);
Boolean CFMachPortIsValid(CFMachPortRef port);

}  // extern "C"
