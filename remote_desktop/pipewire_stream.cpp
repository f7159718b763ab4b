/*
 * Receives video frames from a PipeWire node and keeps the newest buffer for readers in other
 * threads. connect builds the loop, context, core and stream; the callbacks then run on the loop's
 * thread, where onParamChanged records the format and onProcess swaps the held buffer and
 * describes it in a FrameView. readNewest waits for that view and passes it to the caller's
 * function. The loop lock guards calls on PipeWire objects and State's mutex guards the frame
 * data; where both are needed, the loop lock comes first.
 */
#include "remote_desktop/pipewire_stream.h"

#include <unistd.h>

#include <chrono>

#include "remote_desktop/library.h"

#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace kestrow::remote_desktop {

// The callbacks get the address of this object as their data pointer, so it lives on the heap and
// stays put when its owning pointer is moved.
struct PipeWireStream::State {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  std::uint32_t node = 0;      // the compositor's
  pw_proxy* link = nullptr;    // made by linkDirectly
  // A reader on the portal's connection may not make links there: it links
  // through a connection of its own to the user's PipeWire daemon.
  bool throughPortal = false;
  pw_core* linkCore = nullptr;

  // Written on the PipeWire thread, read by readNewest, under `mutex`.
  mutable std::mutex mutex;
  std::condition_variable arrived;
  // Dequeued and not yet queued back; newest.pixels points into its memory, so the two are set and
  // cleared together under the mutex.
  pw_buffer* held = nullptr;
  FrameView newest;
  std::uint64_t sequence = 0;
  std::string failure;
  // Set at the first streaming state and never cleared, which tells a pause before any streaming
  // from one that follows it.
  bool streamed = false;
  bool paused = false;
  spa_video_info_raw info{};
  bool haveFormat = false;
};

namespace {

constexpr const char* kWhat = "screen capture on GNOME";

FrameFormat frameFormat(spa_video_format format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRA: return FrameFormat::BGRA;
    case SPA_VIDEO_FORMAT_RGBx: return FrameFormat::RGBx;
    case SPA_VIDEO_FORMAT_RGBA: return FrameFormat::RGBA;
    default: return FrameFormat::BGRx;
  }
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* s = static_cast<PipeWireStream::State*>(data);
  std::lock_guard lock(s->mutex);
  // Streaming, then paused: the compositor stopped sending (it ended the
  // stream or went away); its buffers go next.
  if (state == PW_STREAM_STATE_STREAMING) s->streamed = true;
  // Worked out anew at each state change, so a stream that resumes is no longer paused.
  s->paused = state == PW_STREAM_STATE_PAUSED && s->streamed;
  if (s->paused) s->arrived.notify_all();
  if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
  // The first reason is kept: an error followed by the unconnected state still reports the error.
  // A failure is never cleared, so every later readNewest returns it.
  if (s->failure.empty()) {
    s->failure = state == PW_STREAM_STATE_ERROR ? std::string("the screen-cast stream failed: ") + (error ? error : "")
                                                : "the screen-cast stream ended";
  }
  s->arrived.notify_all();
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto* s = static_cast<PipeWireStream::State*>(data);
  // Other parameters arrive here too, and a null one means the format was taken away; the last
  // known format then stays.
  if (param == nullptr || id != SPA_PARAM_Format) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  {
    // The lock covers just these two fields and is released before the call into PipeWire below.
    std::lock_guard lock(s->mutex);
    s->info = info;
    s->haveFormat = true;
  }
  std::uint8_t buffer[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1];
  // Asks for 4 buffers and accepts 2 to 16. One is held back here between frames, so with a single
  // buffer the compositor would have nothing to write the next frame into. Only memory the CPU can
  // read through a pointer is accepted, since readers get a plain pixel pointer.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  lib().pw_stream_update_params(s->stream, params, 1);
}

void onProcess(void* data) {
  auto* s = static_cast<PipeWireStream::State*>(data);
  const Library& pw = lib();
  // Only the newest of what is queued matters.
  pw_buffer* newest = nullptr;
  while (pw_buffer* b = pw.pw_stream_dequeue_buffer(s->stream)) {
    spa_buffer* buffer = b->buffer;
    // Buffers without mapped data, with an empty chunk or marked corrupted go straight back, and
    // the picture already held stays the current one.
    const bool usable = buffer->n_datas > 0 && buffer->datas[0].data != nullptr && buffer->datas[0].chunk != nullptr &&
                        buffer->datas[0].chunk->size > 0 &&
                        (buffer->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
    if (!usable) {
      pw.pw_stream_queue_buffer(s->stream, b);
      continue;
    }
    // With A, B and C queued, A goes back when B is found and B when C is found, leaving C.
    if (newest != nullptr) pw.pw_stream_queue_buffer(s->stream, newest);
    newest = b;
  }
  if (newest == nullptr) return;
  // A reader runs under this same mutex, so the swap waits until it is done and its buffer is not
  // given back while being read. A slow reader therefore holds up the PipeWire thread.
  std::lock_guard lock(s->mutex);
  if (!s->haveFormat) {
    pw.pw_stream_queue_buffer(s->stream, newest);
    return;
  }
  if (s->held != nullptr) pw.pw_stream_queue_buffer(s->stream, s->held);
  s->held = newest;
  const spa_data& plane = newest->buffer->datas[0];
  FrameView view;
  view.width = static_cast<std::int32_t>(s->info.size.width);
  view.height = static_cast<std::int32_t>(s->info.size.height);
  // Without a stride the rows are taken as packed at 4 bytes per pixel, 7680 for a width of 1920;
  // every format offered in connect has 32-bit pixels.
  view.stride = plane.chunk->stride > 0 ? static_cast<std::size_t>(plane.chunk->stride)
                                        : static_cast<std::size_t>(view.width) * 4;
  view.pixels = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
  view.format = frameFormat(s->info.format);
  // Incremented first, so the first frame is 1 and is newer than readNewest's default of 0.
  view.sequence = ++s->sequence;
  view.arrivalTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  // A short buffer is not read past its end.
  if (static_cast<std::size_t>(view.height) * view.stride > plane.chunk->size + 0u && view.stride > 0) {
    // Keeps whole rows only: at a stride of 7680, 1080 rows need 8294400 bytes, and a chunk of
    // 4147200 gives a height of 540.
    view.height = static_cast<std::int32_t>(plane.chunk->size / view.stride);
  }
  s->newest = view;
  s->arrived.notify_all();
}

// The stream takes its buffers back (renegotiation, the compositor gone):
// one still held must not be read after this.
void onRemoveBuffer(void* data, pw_buffer* buffer) {
  auto* s = static_cast<PipeWireStream::State*>(data);
  std::lock_guard lock(s->mutex);
  // The sequence is not reset, so numbers keep rising across a renegotiation and newerThan stays
  // meaningful.
  if (s->held == buffer) {
    s->held = nullptr;
    s->newest = FrameView{};
  }
}

pw_stream_events makeEvents() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = onStateChanged;
  events.param_changed = onParamChanged;
  events.process = onProcess;
  events.remove_buffer = onRemoveBuffer;
  return events;
}
// The stream's listener keeps a pointer to this table, so it has to outlive every stream.
const pw_stream_events kEvents = makeEvents();

}  // namespace

PipeWireStream::PipeWireStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Also runs for a stream that connect gave up on halfway, hence the null tests. Links and the
// stream go before the connections they were made on, and the context goes once the thread has
// stopped but before the loop it runs on.
PipeWireStream::~PipeWireStream() {
  const Library& pw = lib();
  State& s = *state_;
  if (s.loop != nullptr) pw.pw_thread_loop_lock(s.loop);
  {
    // Released before the teardown below, because disconnecting the stream can call onStateChanged
    // and onRemoveBuffer, which take this mutex themselves.
    std::lock_guard lock(s.mutex);
    s.held = nullptr;  // the stream's buffers go with it
  }
  if (s.link != nullptr) pw.pw_proxy_destroy(s.link);
  if (s.linkCore != nullptr) pw.pw_core_disconnect(s.linkCore);
  if (s.stream != nullptr) {
    pw.pw_stream_disconnect(s.stream);
    pw.pw_stream_destroy(s.stream);
  }
  if (s.core != nullptr) pw.pw_core_disconnect(s.core);
  if (s.loop != nullptr) pw.pw_thread_loop_unlock(s.loop);
  // Stopping waits for the loop's thread to finish, and that thread needs the loop lock, so the
  // lock has to be given up first.
  if (s.loop != nullptr) pw.pw_thread_loop_stop(s.loop);
  if (s.context != nullptr) pw.pw_context_destroy(s.context);
  if (s.loop != nullptr) pw.pw_thread_loop_destroy(s.loop);
}

Result<std::unique_ptr<PipeWireStream>> PipeWireStream::connect(std::uint32_t node, int remoteFd) {
  // Until pw_context_connect_fd takes it, the descriptor is closed on every way out.
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) close(fd);
    }
  } remote{remoteFd};
  if (auto loaded = requireLibrary(Lib::pipewire, kWhat); !loaded) return loaded.error();
  const Library& pw = lib();
  auto state = std::make_unique<State>();
  State& s = *state;
  s.node = node;
  // Wrapped before any PipeWire object exists, so each early return below runs the destructor on
  // whatever was made so far. The reference s stays valid, since only the pointer to State moved.
  std::unique_ptr<PipeWireStream> stream(new PipeWireStream(std::move(state)));
  s.loop = pw.pw_thread_loop_new("kestrow-screencast", nullptr);
  if (s.loop == nullptr) return Error::captureFailed("pw_thread_loop_new failed");
  s.context = pw.pw_context_new(pw.pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (s.context == nullptr) return Error::captureFailed("pw_context_new failed");
  if (pw.pw_thread_loop_start(s.loop) < 0) return Error::captureFailed("pw_thread_loop_start failed");

  pw.pw_thread_loop_lock(s.loop);
  // The steps sit in a lambda so that all their returns pass the one unlock below; returning from
  // connect directly would run the destructor with the loop still locked.
  Result<void> connected = [&]() -> Result<void> {
    if (remote.fd >= 0) {
      s.core = pw.pw_context_connect_fd(s.context, remote.fd, nullptr, 0);
      // Forgotten before the result is looked at: the call owns the descriptor even when it fails,
      // and closing it here as well could hit an unrelated one.
      remote.fd = -1;
      s.throughPortal = true;
    } else {
      s.core = pw.pw_context_connect(s.context, nullptr, 0);
    }
    if (s.core == nullptr) return Error::captureFailed("cannot connect to PipeWire (is the PipeWire daemon running?)");
    pw_properties* props = pw.pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    s.stream = pw.pw_stream_new(s.core, "kestrow-screencast", props);
    if (s.stream == nullptr) return Error::captureFailed("pw_stream_new failed");
    // Added before connecting, so that no state or format change is missed. The stream has taken
    // over props by now.
    pw.pw_stream_add_listener(s.stream, &s.listener, &kEvents, &s);

    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle defaultSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction defaultRate{60, 1}, minRate{0, 1}, maxRate{1000, 1};
    const spa_pod* params[1];
    // The first BGRx is the preferred value and the other four the choices, which makes 5. A
    // format added here needs a case in frameFormat, whose default is BGRx. The lowest rate of 0/1
    // admits a source that sends frames only on change.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
    // Mapping the buffers is what fills the data pointer that onProcess checks. Autoconnect leaves
    // the linking to the session manager, with linkDirectly as the other way. A good status means
    // only that connecting has begun; later failures arrive in onStateChanged.
    const int status = pw.pw_stream_connect(
        s.stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (status < 0) return Error::captureFailed("pw_stream_connect to node " + std::to_string(node) + " failed");
    return {};
  }();
  pw.pw_thread_loop_unlock(s.loop);
  if (!connected) return connected.error();
  return stream;
}

bool PipeWireStream::linkDirectly() {
  const Library& pw = lib();
  State& s = *state_;
  pw.pw_thread_loop_lock(s.loop);
  const std::uint32_t reader = pw.pw_stream_get_node_id(s.stream);
  pw_core* core = s.core;
  if (s.throughPortal) {
    // None in a sandbox: there the session manager alone links.
    if (s.linkCore == nullptr) s.linkCore = pw.pw_context_connect(s.context, nullptr, 0);
    core = s.linkCore;
  }
  // A second call finds the link already made and just reports it. The reader has no valid id
  // until the daemon has given its node one.
  if (reader != SPA_ID_INVALID && s.link == nullptr && core != nullptr) {
    const std::string output = std::to_string(s.node);
    const std::string input = std::to_string(reader);
    pw_properties* props = pw.pw_properties_new("link.output.node", output.c_str(), "link.input.node", input.c_str(),
                                                "object.linger", "false", nullptr);
    // Goes through the core's own method table by way of PipeWire's headers, so it is no entry of
    // Library. The result is a proxy for a link the daemon has yet to make, so true means
    // requested, not flowing.
    s.link = static_cast<pw_proxy*>(
        pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    // Creating the object only reads the dictionary, unlike pw_stream_new, which takes its
    // properties over.
    pw.pw_properties_free(props);
  }
  const bool linked = s.link != nullptr;
  pw.pw_thread_loop_unlock(s.loop);
  return linked;
}

std::uint64_t PipeWireStream::sequence() const {
  std::lock_guard lock(state_->mutex);
  return state_->sequence;
}

Result<void> PipeWireStream::readNewest(const std::function<void(const FrameView&)>& reader, int waitMs,
                                        std::uint64_t newerThan) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  // Wakes for a failure, for a frame newer than asked, or for a pause that left no buffer. With
  // newerThan at 5 and sequence 5 it waits for frame 6; with 0 a held frame is given at once, even
  // while paused.
  const bool came = s.arrived.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
    return !s.failure.empty() || (s.held != nullptr && s.sequence > newerThan) || (s.paused && s.held == nullptr);
  });
  // A stream that ended holds a picture of a screen that may be gone.
  if (!s.failure.empty()) return Error::captureFailed(s.failure);
  if (s.paused && s.held == nullptr) return Error::captureFailed("the compositor stopped the screen-cast stream");
  if (came) {
    // Called with the mutex held, which keeps the pixels in place. The function must not call
    // sequence() or readNewest on this stream, as the mutex is not recursive, nor keep the pointer
    // after it returns.
    reader(s.newest);
    return {};
  }
  return Error::captureFailed("no frame from the screen-cast stream within " + std::to_string(waitMs) + " ms");
}

}  // namespace kestrow::remote_desktop
