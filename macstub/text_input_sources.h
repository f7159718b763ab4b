// Stand-in for the text input sources and Unicode keyboard layouts: the
// current keyboard layout source, its properties, the keyboard type and key
// translation. The layout data is the stand-in's own format, produced and
// read only here; callers pass its bytes through untouched.
//
// The two TIS calls trap (abort) off the main thread, as the system's do.
// Properties follow the Get rule: the source owns them; they die with it
// unless retained (see ownershipViolations in control.h).
#pragma once

#include "macstub/CoreFoundation.h"

typedef struct MacstubTISInputSource* TISInputSourceRef;
struct UCKeyboardLayout;  // the bytes of kTISPropertyUnicodeKeyLayoutData

enum : UInt16 { kUCKeyActionDown = 0, kUCKeyActionUp = 1, kUCKeyActionAutoKey = 2, kUCKeyActionDisplay = 3 };
enum : OptionBits { kUCKeyTranslateNoDeadKeysMask = 1 };

extern "C" {

extern const CFStringRef kTISPropertyInputSourceID;
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;

// The current keyboard layout, owned by the caller; null when there is none.
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void);
// Not retained for the caller: a CFString for the identifier, a CFData for
// the layout data, or null when the source has no such property.
void* TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef propertyKey);
UInt8 LMGetKbdType(void);

// modifierKeyState: 2 shift, 4 caps lock, 8 option, 16 control, 1 command.
// Returns 0 and the key's text; or 0, no text and a non-zero dead-key state
// when the key starts a dead-key sequence; or a non-zero status.
OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, UInt16 virtualKeyCode, UInt16 keyAction,
                        UInt32 modifierKeyState, UInt32 keyboardType, OptionBits keyTranslateOptions,
                        UInt32* deadKeyState, UniCharCount maxStringLength, UniCharCount* actualStringLength,
                        UniChar unicodeString[]);

}  // extern "C"
