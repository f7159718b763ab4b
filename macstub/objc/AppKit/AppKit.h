// Declarations of the AppKit interfaces mac/objc_seam.mm uses, from Apple's
// documentation, for the syntax check only (see ../README.md).
#pragma once

#import <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

typedef NS_OPTIONS(NSUInteger, NSApplicationActivationOptions){
    NSApplicationActivateAllWindows = 1 << 0,
    NSApplicationActivateIgnoringOtherApps = 1 << 1,  // deprecated in macOS 14
};

@interface NSRunningApplication : NSObject
// Nil when no application with this process id runs.
+ (nullable instancetype)runningApplicationWithProcessIdentifier:(pid_t)pid;
@property(readonly, getter=isTerminated) BOOL terminated;
@property(readonly) pid_t processIdentifier;
// NO when the application has quit or cannot be activated.
- (BOOL)activateWithOptions:(NSApplicationActivationOptions)options;
// macOS 14: the request made on behalf of another (the active) application.
- (BOOL)activateFromApplication:(NSRunningApplication*)application options:(NSApplicationActivationOptions)options;
@end

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
// The application that receives key events; nil when none does.
@property(readonly, nullable, strong) NSRunningApplication* frontmostApplication;
@end

NS_ASSUME_NONNULL_END
