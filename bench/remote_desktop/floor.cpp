// The floor of the GNOME benchmark: the same services called directly, the
// way a plain client would, linked against libsystemd and libpipewire.
//   floor type TEXT      the text as keysyms, one NotifyKeyboardKeysym call
//                        (and its answer) per press and release; prints ms
//   floor capture N      the newest frame copied out of PipeWire N times;
//                        prints ms per copy
//   floor latency N      key -> the next frame, N times; prints the median ms
//   floor portal-type TEXT  the same typing through the desktop portal's
//                        RemoteDesktop session (its dialog answered by the
//                        benchmark), one call and its answer per event
// Run under scripts/with-mutter.sh with a focused window that shows typed
// text (the observer). Session setup: RemoteDesktop.CreateSession,
// ScreenCast.CreateSession, RecordMonitor("Meta-0"), Start, a primed Shift
// and 200 ms, as measured to be needed.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kRd = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSc = "org.gnome.Mutter.ScreenCast";

// One connection for the whole run, opened by openSession or openPortalSession before anything is
// called on it.
sd_bus* bus = nullptr;
std::string rdPath, streamPath;
// Zero means the stream has not been announced yet; openSession waits on that, and connectFrames
// connects to the value found.
std::uint32_t node = 0;

// sd-bus calls return a negative errno on failure, so the sign is tested and then flipped for
// strerror. A failure ends the whole process, so callers carry on as if each checked call had
// worked.
void check(int status, const char* what) {
  if (status < 0) {
    std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(-status));
    std::exit(1);
  }
}

// The call blocks until the reply comes back, so a loop over this function measures full round
// trips. The bool is widened to int because sd-bus reads a "b" argument as an int.
void keysym(std::uint32_t sym, bool pressed) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  check(sd_bus_call_method(bus, kRd, rdPath.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
                           &error, nullptr, "ub", sym, static_cast<int>(pressed)),
        "NotifyKeyboardKeysym");
  sd_bus_error_free(&error);
}

// Runs inside sd_bus_process, on the thread that waits in openSession, so node needs no lock.
int onStreamAdded(sd_bus_message* m, void*, sd_bus_error*) {
  sd_bus_message_read(m, "u", &node);
  return 0;
}

void openSession() {
  check(sd_bus_open_user(&bus), "sd_bus_open_user");
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const char* path = nullptr;
  check(sd_bus_call_method(bus, kRd, "/org/gnome/Mutter/RemoteDesktop", kRd, "CreateSession", &error, &reply, ""),
        "CreateSession");
  sd_bus_message_read(reply, "o", &path);
  // The string read from a reply lives in that message, so it is copied before the unref.
  rdPath = path;
  sd_bus_message_unref(reply);
  char* id = nullptr;
  check(sd_bus_get_property_string(bus, kRd, rdPath.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "SessionId",
                                   &error, &id),
        "SessionId");
  // Passing the remote desktop session's identifier ties the screen cast to it, which is why that
  // session is created first and why starting it below also brings up the stream.
  check(sd_bus_call_method(bus, kSc, "/org/gnome/Mutter/ScreenCast", kSc, "CreateSession", &error, &reply, "a{sv}", 1,
                           "remote-desktop-session-id", "s", id),
        "ScreenCast.CreateSession");
  std::free(id);
  sd_bus_message_read(reply, "o", &path);
  std::string scPath = path;
  sd_bus_message_unref(reply);
  check(sd_bus_call_method(bus, kSc, scPath.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor", &error,
                           &reply, "sa{sv}", "Meta-0", 1, "cursor-mode", "u", 1u),
        "RecordMonitor");
  sd_bus_message_read(reply, "o", &path);
  streamPath = path;
  sd_bus_message_unref(reply);
  // The match is in place before Start, so the signal that carries the node cannot slip past
  // unseen.
  check(sd_bus_match_signal(bus, nullptr, kSc, streamPath.c_str(), "org.gnome.Mutter.ScreenCast.Stream",
                            "PipeWireStreamAdded", onStreamAdded, nullptr),
        "match");
  check(sd_bus_call_method(bus, kRd, rdPath.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start", &error,
                           nullptr, ""),
        "Start");
  // sd_bus_process returns 0 once nothing is queued; only then does the loop sleep, for up to a
  // second (the timeout is in microseconds), before it looks at node again.
  while (node == 0) {
    if (sd_bus_process(bus, nullptr) == 0) sd_bus_wait(bus, 1000000);
  }
  keysym(0xffe1, true);
  keysym(0xffe1, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// The desktop portal: each call answers through a Request's Response signal.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalRd = "org.freedesktop.portal.RemoteDesktop";
// Filled from the first Response. While it is empty, onResponse knows that it is reading
// CreateSession's results.
std::string portalSession;
int portalRequests = 0;

// Set by onResponse and cleared by portalRequest, which has one request outstanding at a time.
bool responded = false;
int onResponse(sd_bus_message* m, void*, sd_bus_error*) {
  // Starts nonzero, so a message whose code cannot be read counts as a refusal.
  std::uint32_t response = 2;
  sd_bus_message_read(m, "u", &response);
  if (response != 0) {
    std::fprintf(stderr, "floor: the portal answered %u\n", response);
    std::exit(1);
  }
  if (portalSession.empty()) {
    // CreateSession's results: session_handle.
    sd_bus_message_enter_container(m, 'a', "{sv}");
    // Each entry must be consumed in full before its container can be left, so values under other
    // keys are skipped rather than ignored.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      if (std::strcmp(key, "session_handle") == 0) {
        const char* handle = nullptr;
        sd_bus_message_read(m, "v", "s", &handle);
        portalSession = handle;
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
  }
  responded = true;
  return 0;
}

// Calls `member` with the request's handle_token appended as the last a{sv},
// then waits for its Response.
template <typename... Args>
void portalRequest(const char* interface, const char* member, const char* signature, Args... args) {
  const char* unique = nullptr;
  sd_bus_get_unique_name(bus, &unique);
  // The request path is predictable from the caller's unique name: the leading colon is dropped
  // and dots become underscores. For :1.42 and the first request it ends in 1_42/floor1.
  std::string sender = unique + 1;
  std::replace(sender.begin(), sender.end(), '.', '_');
  const std::string token = "floor" + std::to_string(++portalRequests);
  const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  sd_bus_slot* slot = nullptr;
  // Subscribing before the call means that even an immediate Response is caught.
  check(sd_bus_match_signal(bus, &slot, kPortal, path.c_str(), "org.freedesktop.portal.Request", "Response",
                            onResponse, nullptr),
        "match Response");
  responded = false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The caller's dictionary count must already include the handle_token pair added here:
  // CreateSession passes 2 for its one pair of its own, and Start passes 1 with none.
  check(sd_bus_call_method(bus, kPortal, kPortalPath, interface, member, &error, nullptr, signature, args...,
                           "handle_token", "s", token.c_str()),
        member);
  while (!responded) {
    if (sd_bus_process(bus, nullptr) == 0) sd_bus_wait(bus, 1000000);
  }
  // Dropping the slot removes the match, so later requests are not answered through this one.
  sd_bus_slot_unref(slot);
}

void portalKeysym(std::uint32_t sym, bool pressed) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The 0 is the entry count of an empty options dictionary. Unlike the direct service, the portal
  // takes the keysym as a signed integer and the state as an unsigned one.
  check(sd_bus_call_method(bus, kPortal, kPortalPath, kPortalRd, "NotifyKeyboardKeysym", &error, nullptr, "oa{sv}iu",
                           portalSession.c_str(), 0, static_cast<std::int32_t>(sym), static_cast<std::uint32_t>(pressed)),
        "NotifyKeyboardKeysym");
  sd_bus_error_free(&error);
}

void openPortalSession() {
  check(sd_bus_open_user(&bus), "sd_bus_open_user");
  // This request must come first, since the later ones pass the session handle that its Response
  // delivers.
  portalRequest(kPortalRd, "CreateSession", "a{sv}", 2, "session_handle_token", "s", "floor");
  portalRequest(kPortalRd, "SelectDevices", "oa{sv}", portalSession.c_str(), 2, "types", "u", 3u);
  portalRequest("org.freedesktop.portal.ScreenCast", "SelectSources", "oa{sv}", portalSession.c_str(), 2, "types", "u",
                1u);
  portalRequest(kPortalRd, "Start", "osa{sv}", portalSession.c_str(), "", 1);
  portalKeysym(0xffe1, true);
  portalKeysym(0xffe1, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// The PipeWire side: the newest buffer kept, copied out on request.
struct Frames {
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  // Guards the fields that onProcess writes on the PipeWire thread and main reads.
  std::mutex mutex;
  std::condition_variable arrived;
  // A buffer taken from the stream and not yet given back, so its memory stays readable until
  // onProcess replaces it.
  pw_buffer* held = nullptr;
  std::size_t bytes = 0;
  // Grows by one for each onProcess call that keeps a frame, not for each frame delivered; latency
  // mode compares it to notice a new one.
  std::uint64_t count = 0;
  Clock::time_point lastArrival;
} frames;

void onParam(void*, std::uint32_t id, const spa_pod* param) {
  // A null param means the format was cleared, which leaves nothing to negotiate.
  if (param == nullptr || id != SPA_PARAM_Format) return;
  std::uint8_t buffer[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  // Asks for 4 buffers, accepting 2 to 16, and only for memory the processor can read, because
  // capture mode copies with memcpy.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
  pw_stream_update_params(frames.stream, params, 1);
}

void onProcess(void*) {
  pw_buffer* newest = nullptr;
  // Empties the queue and keeps the last buffer with data: with A, B and C waiting, A and B go
  // straight back and C is kept.
  while (pw_buffer* b = pw_stream_dequeue_buffer(frames.stream)) {
    if (b->buffer->datas[0].chunk->size == 0) {
      pw_stream_queue_buffer(frames.stream, b);
      continue;
    }
    if (newest != nullptr) pw_stream_queue_buffer(frames.stream, newest);
    newest = b;
  }
  if (newest == nullptr) return;
  // Capture mode copies under this same mutex, so the held buffer is never handed back in the
  // middle of a copy.
  std::lock_guard lock(frames.mutex);
  if (frames.held != nullptr) pw_stream_queue_buffer(frames.stream, frames.held);
  frames.held = newest;
  frames.bytes = newest->buffer->datas[0].chunk->size;
  ++frames.count;
  // Stamped here rather than in main, so the time main takes to wake up is not part of the
  // latency.
  frames.lastArrival = Clock::now();
  frames.arrived.notify_all();
}

// Needs the node found by openSession, and returns only once a first frame is held, so callers can
// use frames.held without a null test.
void connectFrames() {
  pw_init(nullptr, nullptr);
  frames.loop = pw_thread_loop_new("floor", nullptr);
  pw_context* context = pw_context_new(pw_thread_loop_get_loop(frames.loop), nullptr, 0);
  pw_thread_loop_start(frames.loop);
  // The loop's thread is already running, so the objects it serves may be touched only with its
  // lock held.
  pw_thread_loop_lock(frames.loop);
  pw_core* core = pw_context_connect(context, nullptr, 0);
  frames.stream = pw_stream_new(core, "floor", pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", nullptr));
  // Static because the stream keeps a pointer to this table after the function returns.
  static pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.param_changed = onParam;
  events.process = onProcess;
  pw_stream_add_listener(frames.stream, &frames.listener, &events, nullptr);
  std::uint8_t buffer[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
  spa_fraction rate{60, 1}, minRate{0, 1}, maxRate{1000, 1};
  // In the enum choice the first format is the preferred one and is then repeated among the
  // alternatives, so three values offer two formats. The size and rate choices likewise give a
  // default, then the limits.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)))};
  // MAP_BUFFERS has PipeWire map the memory, which is what makes the data pointer usable in
  // capture mode.
  pw_stream_connect(frames.stream, PW_DIRECTION_INPUT, node,
                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  // The callbacks run under the loop's lock, so it is released before waiting for a frame;
  // otherwise onProcess could not deliver one.
  pw_thread_loop_unlock(frames.loop);
  std::unique_lock lock(frames.mutex);
  // The predicate also covers a frame that arrived before the wait began.
  frames.arrived.wait_for(lock, std::chrono::seconds(5), [] { return frames.held != nullptr; });
  if (frames.held == nullptr) {
    std::fprintf(stderr, "floor: no frame\n");
    std::exit(1);
  }
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  // Branches off before openSession, because this mode sets up its own session through the portal.
  if (mode == "portal-type") {
    openPortalSession();
    const std::string text = argv[2];
    // Started after the session is open, so setup and its pause are not counted.
    const auto start = Clock::now();
    for (unsigned char c : text) {
      portalKeysym(c, true);
      portalKeysym(c, false);
    }
    std::printf("%.3f\n", ms(Clock::now() - start));
    return 0;
  }
  openSession();
  if (mode == "type") {
    // The text is ASCII of the layout: its keysyms are the characters.
    const std::string text = argv[2];
    const auto start = Clock::now();
    for (unsigned char c : text) {
      keysym(c, true);
      keysym(c, false);
    }
    std::printf("%.3f\n", ms(Clock::now() - start));
  } else if (mode == "capture") {
    connectFrames();
    const int n = std::atoi(argv[2]);
    std::vector<std::uint8_t> out;
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      // Locked anew for each copy, so onProcess can swap in a newer frame between two of them. If
      // none arrives, the same frame is copied again.
      std::lock_guard lock(frames.mutex);
      const spa_data& d = frames.held->buffer->datas[0];
      // Allocates on the first pass; later passes with the same size reuse the storage, so the
      // average is mostly the copy.
      out.resize(d.chunk->size);
      std::memcpy(out.data(), static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, d.chunk->size);
    }
    std::printf("%.3f\n", ms(Clock::now() - start) / n);
  } else if (mode == "latency") {
    connectFrames();
    const int n = std::atoi(argv[2]);
    std::vector<double> samples;
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the screen at rest
      std::unique_lock lock(frames.mutex);
      // Read before the key is sent, so a frame that arrives during the two calls already counts
      // as new.
      const std::uint64_t before = frames.count;
      lock.unlock();
      const auto sent = Clock::now();
      keysym('x', true);
      keysym('x', false);
      lock.lock();
      // A key that brings no frame within two seconds adds no sample, so the median may rest on
      // fewer than N.
      if (frames.arrived.wait_for(lock, std::chrono::seconds(2), [&] { return frames.count > before; })) {
        samples.push_back(ms(frames.lastArrival - sent));
      }
    }
    std::sort(samples.begin(), samples.end());
    // For an even count this takes the upper of the middle two: index 2 of 4 samples. With no
    // samples it prints -1.
    std::printf("%.3f\n", samples.empty() ? -1.0 : samples[samples.size() / 2]);
  }
  return 0;
}
