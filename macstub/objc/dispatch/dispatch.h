// Declarations of the dispatch object types as Objective-C code sees them
// on a 10.8+ target (OS_OBJECT_USE_OBJC: dispatch objects are Objective-C
// objects that ARC retains and releases), from Apple's dispatch_object(3)
// documentation, for the syntax check only (see ../README.md).
#pragma once

#import <Foundation/Foundation.h>

@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
