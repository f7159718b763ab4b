// Declarations of the ScreenCaptureKit interfaces mac/objc_seam.mm uses,
// from Apple's documentation (macOS 12.3 unless marked), for the syntax
// check only (see ../README.md).
#pragma once

#import <Foundation/Foundation.h>
#import <dispatch/dispatch.h>

#include "macstub/CoreMedia.h"
#include "macstub/CoreVideo.h"
#include "macstub/cg_display.h"
#include "macstub/cg_geometry.h"
#include "macstub/cg_window_list.h"

NS_ASSUME_NONNULL_BEGIN

extern NSErrorDomain const SCStreamErrorDomain;

typedef NS_ENUM(NSInteger, SCStreamErrorCode){
    SCStreamErrorUserDeclined = -3801,
    SCStreamErrorFailedToStart = -3802,
};

@interface SCRunningApplication : NSObject
@property(readonly) NSString* bundleIdentifier;
@property(readonly) NSString* applicationName;
@property(readonly) pid_t processID;
@end

@interface SCWindow : NSObject
@property(readonly) CGWindowID windowID;
@property(readonly) CGRect frame;
@property(readonly, nullable) NSString* title;
@property(readonly) NSInteger windowLayer;
@property(readonly, nullable) SCRunningApplication* owningApplication;
@property(readonly, getter=isOnScreen) BOOL onScreen;
@end

@interface SCDisplay : NSObject
@property(readonly) CGDirectDisplayID displayID;
// Points, not pixels: 1440 points on a display with a backing scale of 2 are 2880 pixels.
@property(readonly) NSInteger width;   // points
@property(readonly) NSInteger height;  // points
@property(readonly) CGRect frame;
@end

@interface SCShareableContent : NSObject
+ (void)getShareableContentExcludingDesktopWindows:(BOOL)excludeDesktopWindows
                               onScreenWindowsOnly:(BOOL)onScreenWindowsOnly
                                 completionHandler:(void (^)(SCShareableContent* _Nullable shareableContent,
                                                             NSError* _Nullable error))completionHandler;
@property(readonly) NSArray<SCWindow*>* windows;
@property(readonly) NSArray<SCDisplay*>* displays;
@property(readonly) NSArray<SCRunningApplication*>* applications;
@end

@interface SCContentFilter : NSObject
- (instancetype)initWithDesktopIndependentWindow:(SCWindow*)window;
- (instancetype)initWithDisplay:(SCDisplay*)display
          excludingApplications:(NSArray<SCRunningApplication*>*)applications
               exceptingWindows:(NSArray<SCWindow*>*)exceptingWindows;
// API_AVAILABLE expands to nothing in these headers, so the syntax check accepts a use without a
// runtime version guard; the guard is up to the code that reads the property.
@property(readonly) float pointPixelScale API_AVAILABLE(macos(14.0));
@property(readonly) CGRect contentRect API_AVAILABLE(macos(14.0));
@end

@interface SCStreamConfiguration : NSObject
@property(assign) size_t width;
@property(assign) size_t height;
// The shortest time between two frames, which makes it an upper limit on the rate: 1/60 of a
// second allows at most 60 frames per second.
@property(assign) CMTime minimumFrameInterval;
@property(assign) OSType pixelFormat;
// Limits how many frame surfaces can be in use at once. A handler that holds on to that many gets
// no new image until it lets one go.
@property(assign) NSInteger queueDepth;
@property(assign) BOOL showsCursor;
@end

typedef NS_ENUM(NSInteger, SCStreamOutputType){
    // An output is added for one type at a time, and the handler receives the type again with each
    // sample.
    SCStreamOutputTypeScreen = 0,
    SCStreamOutputTypeAudio = 1,       // macOS 13.0
    SCStreamOutputTypeMicrophone = 2,  // macOS 15.0
};

// Travels with a sample as the SCStreamFrameInfoStatus attachment. An idle frame carries no new
// image, so the arrival of a sample does not by itself mean new pixels.
typedef NS_ENUM(NSInteger, SCFrameStatus){
    SCFrameStatusComplete = 0, SCFrameStatusIdle = 1,    SCFrameStatusBlank = 2,
    SCFrameStatusSuspended = 3, SCFrameStatusStarted = 4, SCFrameStatusStopped = 5,
};

typedef NSString* SCStreamFrameInfo NS_TYPED_EXTENSIBLE_ENUM;
// The const follows the pointer type, so it is the key pointer that cannot be reassigned.
extern SCStreamFrameInfo const SCStreamFrameInfoStatus;
extern SCStreamFrameInfo const SCStreamFrameInfoDisplayTime;
extern SCStreamFrameInfo const SCStreamFrameInfoScaleFactor;
extern SCStreamFrameInfo const SCStreamFrameInfoContentScale;
extern SCStreamFrameInfo const SCStreamFrameInfoContentRect;

// Needed ahead of the class itself, because the protocols below name SCStream and its interface in
// turn names the protocols.
@class SCStream;

// The methods are optional, so a class that misspells one still conforms and simply gets no call
// for it.
@protocol SCStreamOutput <NSObject>
@optional
- (void)stream:(SCStream*)stream didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer ofType:(SCStreamOutputType)type;
@end

@protocol SCStreamDelegate <NSObject>
@optional
- (void)stream:(SCStream*)stream didStopWithError:(NSError*)error;
- (void)streamDidBecomeInactive:(SCStream*)stream API_AVAILABLE(macos(15.2));
@end

@interface SCStream : NSObject
// The stream holds its delegate weakly.
- (instancetype)initWithFilter:(SCContentFilter*)contentFilter
                 configuration:(SCStreamConfiguration*)streamConfig
                      delegate:(nullable id<SCStreamDelegate>)delegate;
- (BOOL)addStreamOutput:(id<SCStreamOutput>)output
                   type:(SCStreamOutputType)type
     sampleHandlerQueue:(nullable dispatch_queue_t)sampleHandlerQueue
                  error:(NSError**)error;
- (void)startCaptureWithCompletionHandler:(void (^_Nullable)(NSError* _Nullable error))completionHandler;
- (void)stopCaptureWithCompletionHandler:(void (^_Nullable)(NSError* _Nullable error))completionHandler;
@end

NS_ASSUME_NONNULL_END
