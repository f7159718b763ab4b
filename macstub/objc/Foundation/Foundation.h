// Declarations of the Foundation interfaces mac/objc_seam.mm uses, from
// Apple's documentation, for the syntax check only (see ../README.md).
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "macstub/CoreFoundation.h"
#include "macstub/cg_geometry.h"

#if __OBJC_BOOL_IS_BOOL || defined(__aarch64__)
typedef bool BOOL;
#else
// Where BOOL is signed char, a conversion keeps just the low byte of an integer, so 256 becomes
// NO; where it is bool, any non-zero value becomes YES.
typedef signed char BOOL;
#endif
#define YES ((BOOL)1)
#define NO ((BOOL)0)
#define nil nullptr

typedef long NSInteger;
typedef unsigned long NSUInteger;

#define NS_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define NS_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")
// Expands to a forward declaration that the leading typedef applies to, followed by a second enum
// head that takes the braces written after the macro. Both must repeat the underlying type.
#define NS_ENUM(type, name) enum name : type name; enum name : type
// As Apple defines it for C++: a plain integer type, so options combine.
#define NS_OPTIONS(type, name) type name; enum : type
#define NS_TYPED_EXTENSIBLE_ENUM
#define NS_DESIGNATED_INITIALIZER __attribute__((objc_designated_initializer))
#define API_AVAILABLE(...)
#define NS_SWIFT_NAME(...)

// From here to the matching end, a plain object pointer without its own annotation counts as
// non-null, so a result that can be nil has to say nullable.
NS_ASSUME_NONNULL_BEGIN

@class NSString;

@protocol NSObject
- (BOOL)isEqual:(nullable id)object;
@property(readonly) NSUInteger hash;
@end

__attribute__((objc_root_class))
@interface NSObject <NSObject>
+ (instancetype)alloc;
+ (instancetype)new;
- (instancetype)init;
@end

typedef struct {
  unsigned long state;
  // Items are lent without a retain, so the collection must keep them alive while the loop runs.
  __unsafe_unretained id _Nullable* _Nullable itemsPtr;
  // A for-in loop compares the value behind this pointer as it goes and raises when it has
  // changed, which is how a collection altered during enumeration is caught.
  unsigned long* _Nullable mutationsPtr;
  unsigned long extra[5];
} NSFastEnumerationState;

@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(__unsafe_unretained id _Nullable[_Nonnull])buffer
                                    count:(NSUInteger)len;
@end

@interface NSString : NSObject
@property(readonly) NSUInteger length;
// Null when the string cannot be represented; valid while the string (or
// the autorelease pool) lives.
@property(nullable, readonly) const char* UTF8String;
+ (nullable instancetype)stringWithUTF8String:(const char*)nullTerminatedCString;
@end

@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
@property(readonly) NSUInteger count;
- (ObjectType)objectAtIndex:(NSUInteger)index;
- (ObjectType)objectAtIndexedSubscript:(NSUInteger)index;
+ (instancetype)array;
+ (instancetype)arrayWithObjects:(const ObjectType _Nonnull[_Nonnull])objects count:(NSUInteger)cnt;
@end

@interface NSMutableArray<ObjectType> : NSArray<ObjectType>
- (void)addObject:(ObjectType)anObject;
@end

typedef NSString* NSErrorDomain;

@interface NSError : NSObject
@property(readonly, copy) NSErrorDomain domain;
@property(readonly) NSInteger code;
@property(readonly, copy) NSString* localizedDescription;
@end

NS_ASSUME_NONNULL_END
