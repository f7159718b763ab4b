// KestrowSession recording (through the event-tap bridge, with timestamps)
// and the replay of recorded events with their timing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/async_jobs.h"
#include "binding/async_session.h"
#include "binding/from_js.h"
#include "core/pause.h"

namespace kestrow_ts {
namespace {

struct TimedEvent {
  kestrow::InputEvent event;
  double timestampMs = 0;
};

double numberAt(Napi::Object object, const char* key) { return toNumber(object.Get(key)); }

kestrow::LogicalPoint pointAt(Napi::Object object, const char* key) {
  Napi::Value value = object.Get(key);
  if (!value.IsObject()) return {};
  Napi::Object point = value.As<Napi::Object>();
  return {numberAt(point, "x"), numberAt(point, "y")};
}

// The shapes recording produces; anything else is a TypeError.
TimedEvent timedEventFrom(Napi::Value value) {
  Napi::Env env = value.Env();
  if (!value.IsObject()) throw Napi::TypeError::New(env, "replay: each event must be an object");
  Napi::Object object = value.As<Napi::Object>();
  const std::string type = object.Get("type").IsString() ? object.Get("type").As<Napi::String>().Utf8Value() : "";
  TimedEvent timed;
  timed.timestampMs = numberAt(object, "timestamp");
  if (!std::isfinite(timed.timestampMs)) throw Napi::TypeError::New(env, "replay: each event needs a timestamp");
  if (type == "key") {
    timed.event = kestrow::KeyEvent{static_cast<kestrow::Key>(toUint32(object.Get("key")) & 0xFFFFu),
                                    toBoolean(object.Get("down"))};
  } else if (type == "mouseMove") {
    timed.event = kestrow::MouseMoveEvent{pointAt(object, "position")};
  } else if (type == "mouseButton") {
    kestrow::MouseButtonEvent button;
    button.button = static_cast<kestrow::MouseButton>(toUint32(object.Get("button")) & 0xFFu);
    button.down = toBoolean(object.Get("down"));
    button.position = pointAt(object, "position");
    timed.event = button;
  } else if (type == "scroll") {
    Napi::Value deltaValue = object.Get("delta");
    if (!deltaValue.IsObject()) throw Napi::TypeError::New(env, "replay: a scroll event needs a delta");
    Napi::Object delta = deltaValue.As<Napi::Object>();
    timed.event = kestrow::ScrollEvent{
        {numberAt(delta, "horizontal"), numberAt(delta, "vertical"),
         static_cast<kestrow::ScrollUnit>(toUint32(delta.Get("unit")) & 0xFFu)},
        pointAt(object, "position")};
  } else {
    throw Napi::TypeError::New(env, "replay: unknown event type \"" + type + "\"");
  }
  return timed;
}

// What a replay has pressed and not yet released, released in reverse at the
// end however the replay ends.
class HeldInput {
 public:
  explicit HeldInput(kestrow::Session& session) : session_(session) {}
  void key(kestrow::Key key, bool down) { track(keys_, key, down); }
  void button(kestrow::MouseButton button, bool down) { track(buttons_, button, down); }
  kestrow::Result<void> releaseAll() {
    kestrow::Result<void> result;
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
      kestrow::Result<void> released = session_.mouse().release(*it);
      if (result && !released) result = released;
    }
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
      kestrow::Result<void> released = session_.keyboard().release(*it);
      if (result && !released) result = released;
    }
    keys_.clear();
    buttons_.clear();
    return result;
  }

 private:
  template <typename T>
  static void track(std::vector<T>& held, T value, bool down) {
    held.erase(std::remove(held.begin(), held.end(), value), held.end());
    if (down) held.push_back(value);
  }

  kestrow::Session& session_;
  std::vector<kestrow::Key> keys_;
  std::vector<kestrow::MouseButton> buttons_;
};

// The packed form lib/ sends: seven numbers per event (kind, timestamp, then
// the kind's own), checked there already. Decoded on the worker, so that a
// long replay costs the JavaScript thread one copy of the numbers; what does
// not fit is InvalidArgument.
constexpr std::size_t kPackedStride = 7;

kestrow::Result<std::vector<TimedEvent>> decodePacked(const std::vector<double>& packed) {
  const std::size_t count = packed.size() / kPackedStride;
  std::vector<TimedEvent> events;
  events.reserve(count);
  bool fits = true;
  auto whole = [&fits](double value, double max) {
    if (!(value >= 0 && value <= max) || value != std::floor(value)) {
      fits = false;
      return 0u;
    }
    return static_cast<std::uint32_t>(value);
  };
  const double* at = packed.data();
  for (std::size_t i = 0; i < count && fits; ++i, at += kPackedStride) {
    TimedEvent timed;
    timed.timestampMs = at[1];
    fits = std::isfinite(timed.timestampMs);
    switch (whole(at[0], 3)) {
      case 0:
        timed.event = kestrow::KeyEvent{static_cast<kestrow::Key>(whole(at[2], 0xFFFF)), at[3] != 0};
        break;
      case 1:
        timed.event = kestrow::MouseMoveEvent{{at[2], at[3]}};
        break;
      case 2: {
        kestrow::MouseButtonEvent button;
        button.button = static_cast<kestrow::MouseButton>(whole(at[2], 0xFF));
        button.down = at[3] != 0;
        button.position = {at[4], at[5]};
        timed.event = button;
        break;
      }
      default:
        timed.event = kestrow::ScrollEvent{{at[2], at[3], static_cast<kestrow::ScrollUnit>(whole(at[4], 1))}, {at[5], at[6]}};
        break;
    }
    events.push_back(timed);
  }
  if (!fits) return kestrow::Error::invalidArgument("replay: a packed event is out of range");
  return events;
}

kestrow::Result<void> replayOne(kestrow::Session& session, HeldInput& held, const kestrow::InputEvent& event) {
  if (const auto* key = std::get_if<kestrow::KeyEvent>(&event)) {
    kestrow::Result<void> done = key->down ? session.keyboard().press(key->key) : session.keyboard().release(key->key);
    if (done) held.key(key->key, key->down);
    return done;
  }
  if (const auto* move = std::get_if<kestrow::MouseMoveEvent>(&event)) return session.mouse().move(move->position);
  if (const auto* button = std::get_if<kestrow::MouseButtonEvent>(&event)) {
    kestrow::Result<void> moved = session.mouse().move(button->position);
    if (!moved) return moved;
    kestrow::Result<void> done =
        button->down ? session.mouse().press(button->button) : session.mouse().release(button->button);
    if (done) held.button(button->button, button->down);
    return done;
  }
  const auto& scroll = std::get<kestrow::ScrollEvent>(event);
  kestrow::Result<void> moved = session.mouse().move(scroll.position);
  if (!moved) return moved;
  return session.mouse().scroll(scroll.delta);
}

}  // namespace

// startRecording(onEvent, onFinished): recorded events with `timestamp`
// (milliseconds of the steady clock) until stopRecording(); onFinished once
// the last of them was delivered.
Napi::Value AsyncSessionWrap::StartRecording(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[0].IsFunction()) throw Napi::TypeError::New(env, "startRecording(onEvent: function) expected");
  if (eventTap_ == nullptr) throw Napi::Error::New(env, "Session has been closed");
  eventTapBridge_.start(env, *eventTap_, info[0].As<Napi::Function>(), true,
                        info[1].IsFunction() ? info[1].As<Napi::Function>() : Napi::Function());
  return env.Undefined();
}

Napi::Value AsyncSessionWrap::StopRecording(const Napi::CallbackInfo& info) {
  eventTapBridge_.stop();
  return info.Env().Undefined();
}

Napi::Value AsyncSessionWrap::IsRecording(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), eventTapBridge_.isRunning());
}

// replay(ticket, events, speed): each event after the time that separated it
// from the one before, divided by speed. `events` is an array of recorded
// events or their packed form (a Float64Array, seven numbers each).
Napi::Value AsyncSessionWrap::Replay(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // Either the numbers of the packed form, or the events themselves.
  auto packed = std::make_shared<std::vector<double>>();
  auto shared = std::make_shared<std::vector<TimedEvent>>();
  if (info[1].IsTypedArray() && info[1].As<Napi::TypedArray>().TypedArrayType() == napi_float64_array) {
    Napi::Float64Array numbers = info[1].As<Napi::Float64Array>();
    if (numbers.ElementLength() % kPackedStride != 0) {
      throw Napi::TypeError::New(env, "replay: packed events come seven numbers each");
    }
    packed->assign(numbers.Data(), numbers.Data() + numbers.ElementLength());
  } else {
    if (!info[1].IsArray()) throw Napi::TypeError::New(env, "replay(events: array) expected");
    Napi::Array list = info[1].As<Napi::Array>();
    shared->reserve(list.Length());
    for (std::uint32_t i = 0; i < list.Length(); ++i) shared->push_back(timedEventFrom(list.Get(i)));
  }
  const double speed = info[2].IsUndefined() ? 1.0 : toNumber(info[2]);
  if (!(speed > 0) || !std::isfinite(speed)) {
    throw Napi::RangeError::New(env, "replay: speed must be a positive finite number");
  }
  // Shared, not copied: the job's function may be copied on its way.
  return enqueue(env, onSession([packed, shared, speed](kestrow::Session& s) -> JobOutcome {
                   if (!packed->empty()) {
                     kestrow::Result<std::vector<TimedEvent>> decoded = decodePacked(*packed);
                     if (!decoded) return {decoded.error(), {}};
                     *shared = std::move(decoded).value();
                     packed->clear();
                     packed->shrink_to_fit();
                   }
                   const std::vector<TimedEvent>& events = *shared;
                   HeldInput held(s);
                   kestrow::Result<void> result;
                   for (std::size_t i = 0; i < events.size() && !kestrow::stopRequested(); ++i) {
                     if (i > 0) {
                       const double gapMs = (events[i].timestampMs - events[i - 1].timestampMs) / speed;
                       if (gapMs > 0) {
                         kestrow::pause(std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(gapMs, 8.64e10) * 1e6)));
                       }
                       if (kestrow::stopRequested()) break;
                     }
                     result = replayOne(s, held, events[i].event);
                     if (!result) break;
                   }
                   kestrow::Result<void> released = held.releaseAll();
                   return outcomeOf(result ? released : result);
                 }),
                 toUint32(info[0]));
}

}  // namespace kestrow_ts
