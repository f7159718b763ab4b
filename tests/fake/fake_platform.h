// A scripted platform backend for the binding's JavaScript tests. It lives in
// a shared library so that the fake flavour of the module and the fake
// control module see one state: tests arrange answers and failures through
// the control module and read back every call the binding made.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/backend/window_backend.h"
#include "core/error.h"
#include "core/image.h"
#include "core/options.h"
#include "core/types.h"

namespace kestrow_fake {

// Back to the initial state: no calls logged, nothing armed, one monitor.
void reset();

// Every backend call, in order: "keyDown 4", "typeUnicode 4294967295",
// "warp 10,NaN", "position", "button 0 press 2", "scroll 1,2 unit 1",
// "monitors", "capture 10,-5 1x1", "tapStart", "tapStop".
std::vector<std::string> calls();
// The next call whose log line starts with `prefix` fails with `error`.
void failNext(const std::string& prefix, kestrow::Error error);
// The next call whose log line starts with `prefix` throws instead, as a
// backend would whose allocation or library call throws (the interfaces
// promise errors as values; the binding must survive one that breaks it).
enum class ThrownKind { BadAlloc, Runtime };
void throwNext(const std::string& prefix, ThrownKind kind);

// createPlatformBackend: what it was last given, and an armed failure.
std::optional<kestrow::SessionOptions> lastOptions();
void failCreate(kestrow::Error error);
void setCapabilities(kestrow::Capabilities capabilities);
void setEventTapAvailable(bool available);
int liveBackends();

void setMonitors(std::vector<kestrow::Monitor> monitors);
void setCursor(kestrow::LogicalPoint position);

// The event tap. The recording loop runs inside start() on the binding's tap
// thread and delivers whatever emit() queued, in order, on that thread.
void failTapStart(kestrow::Error error);
void emit(std::vector<kestrow::InputEvent> events);
// Queues `count` scroll events carrying their sequence number (horizontal)
// and the monotonic time in ns at which the loop delivers each (vertical).
void emitTimed(std::uint32_t count);
bool tapRunning();
// Blocks until the loop has delivered everything queued (or has stopped).
void drainTap();

// Pauses of the core: logged ("pause 25ms") instead of slept while recorded;
// while held, a pause waits until they are let go.
void recordPauses(bool on);
// With `held`, the first `passFirst` pauses from now pass, the next waits.
void holdPauses(bool held, int passFirst);
bool waitForHeldPause(std::chrono::milliseconds limit);

// Windows: the list (front to back) and the topmost one. Streams: each live
// stream's thread emits the frames asked for (4x2 BGRA, every byte of frame n
// equal to n mod 256; captureTime n), and the end error given.
void setWindows(std::vector<kestrow::backend::Window> windows, std::optional<std::uint32_t> topmost);
// Blocks until the frames are handed to the binding (false after `limit`).
bool emitFrames(std::uint32_t count, std::chrono::milliseconds limit);
void endStream(kestrow::Error error);
int liveStreams();

}  // namespace kestrow_fake
