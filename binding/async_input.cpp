// KestrowSession keyboard and pointer methods: arguments converted on the
// JavaScript thread, one facade call on the worker.
#include <cstdint>
#include <string>

#include "binding/async_jobs.h"
#include "binding/async_session.h"
#include "binding/from_js.h"
#include "binding/to_js.h"
#include "core/options.h"

namespace kestrow_ts {
namespace {

// Turns each keyboard or pointer call from JavaScript into one job for the session's worker. Every
// method reads its arguments first, captures the converted values in a lambda and passes that,
// wrapped by onSession, to enqueueShort or enqueue together with the ticket from argument 0.
// Human-like typing, drags and smooth motions go through enqueue, the remaining calls through
// enqueueShort. The lambdas report through a JobOutcome: an error, or success with an optional
// function that builds the JavaScript result later.
kestrow::Key keyArgument(const Napi::Value& value) {
  // Only the low 16 bits are kept, so 0x10041 becomes 0x0041. The value is not checked against the
  // known keys here.
  return static_cast<kestrow::Key>(static_cast<std::uint16_t>(toUint32(value) & 0xFFFFu));
}

kestrow::MouseButton buttonArgument(const Napi::Value& value) {
  // Keeps the low 8 bits: 257 becomes 1.
  return static_cast<kestrow::MouseButton>(static_cast<std::uint8_t>(toUint32(value) & 0xFFu));
}

kestrow::LogicalPoint pointArguments(const Napi::CallbackInfo& info, std::size_t first) {
  // Reads two neighbouring arguments, x at `first` and y after it. The callers pass 1, since
  // argument 0 is the ticket.
  return {toNumber(info[first]), toNumber(info[first + 1])};
}

// durationMs and steps of a smooth motion; undefined keeps the core's default.
kestrow::MouseMoveOptions motionArguments(const Napi::CallbackInfo& info, std::size_t first) {
  kestrow::MouseMoveOptions options;
  // The cast drops any fraction, so 12.7 becomes 12 ms. Duration and steps are independent: either
  // may be undefined while the other is set.
  if (!info[first].IsUndefined()) options.durationMs = static_cast<std::int64_t>(toNumber(info[first]));
  if (!info[first + 1].IsUndefined()) options.steps = toInt32(info[first + 1]);
  return options;
}

std::int64_t millisecondsOption(Napi::Object options, const char* key, std::int64_t fallback) {
  // Only a missing key gives the fallback. A key that is present with the value undefined is
  // converted like any other value.
  if (!options.Has(key)) return fallback;
  return static_cast<std::int64_t>(toNumber(options.Get(key)));
}

}  // namespace

Napi::Value AsyncSessionWrap::KeyPress(const Napi::CallbackInfo& info) {
  // Converted before queueing, because the callback info is valid only during this call while the
  // job runs later.
  const kestrow::Key key = keyArgument(info[1]);
  return enqueueShort(info.Env(), onSession([key](kestrow::Session& s) { return outcomeOf(s.keyboard().press(key)); }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::KeyRelease(const Napi::CallbackInfo& info) {
  const kestrow::Key key = keyArgument(info[1]);
  // Press and release are separate jobs, so the caller has to pair them; nothing here releases a
  // key on its own.
  return enqueueShort(info.Env(), onSession([key](kestrow::Session& s) { return outcomeOf(s.keyboard().release(key)); }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::KeyTap(const Napi::CallbackInfo& info) {
  const kestrow::Key key = keyArgument(info[1]);
  // The modifiers arrive as one number whose low 8 bits are kept, so a combination fits in a
  // single argument.
  const auto modifiers = static_cast<kestrow::Modifiers>(static_cast<std::uint8_t>(toUint32(info[2]) & 0xFFu));
  return enqueueShort(info.Env(), onSession([key, modifiers](kestrow::Session& s) {
                   return outcomeOf(s.keyboard().tap(key, modifiers));
                 }),
                 toUint32(info[0]));
}

// typeText(ticket, text, humanLike?): humanLike an object of the core's
// options (meanDelayMs, delayStdDevMs, minDelayMs, maxDelayMs, seed), or
// undefined for instant typing.
Napi::Value AsyncSessionWrap::TypeText(const Napi::CallbackInfo& info) {
  // An owned copy, later moved into the job, so the text no longer depends on the JavaScript
  // string.
  std::string text = stringArgument(info[1]);
  // Anything that is not an object, null included, selects instant typing.
  if (!info[2].IsObject()) {
    return enqueueShort(info.Env(), onSession([text = std::move(text)](kestrow::Session& s) {
                     return outcomeOf(s.keyboard().typeText(text));
                   }),
                   toUint32(info[0]));
  }
  Napi::Object human = info[2].As<Napi::Object>();
  kestrow::HumanTypingOptions options;
  // The options start with the core's defaults, and each field is its own fallback: { meanDelayMs:
  // 80 } changes the mean and leaves the other three delays alone.
  options.meanDelayMs = millisecondsOption(human, "meanDelayMs", options.meanDelayMs);
  options.delayStdDevMs = millisecondsOption(human, "delayStdDevMs", options.delayStdDevMs);
  options.minDelayMs = millisecondsOption(human, "minDelayMs", options.minDelayMs);
  options.maxDelayMs = millisecondsOption(human, "maxDelayMs", options.maxDelayMs);
  // Seeds come as numbers up to 2^53 or as bigints.
  if (human.Has("seed")) {
    Napi::Value seed = human.Get("seed");
    bool lossless = false;
    // Doubles are exact for integers only up to 2^53, hence the bigint form for larger seeds.
    // Uint64Value requires the `lossless` output, but it is not consulted: a bigint of 2^64 + 5
    // gives the seed 5.
    options.seed = seed.IsBigInt() ? seed.As<Napi::BigInt>().Uint64Value(&lossless)
                                   : static_cast<std::uint64_t>(toNumber(seed));
  }
  // Uses enqueue, unlike instant typing above, because the pauses add up: 100 characters at a mean
  // of 80 ms take about 8 seconds.
  return enqueue(info.Env(), onSession([text = std::move(text), options](kestrow::Session& s) {
                   return outcomeOf(s.keyboard().typeTextHumanLike(text, options));
                 }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::TypeChar(const Napi::CallbackInfo& info) {
  // The character comes as a code point number, so one outside the basic plane, such as 0x1F600,
  // is a single value and not a surrogate pair.
  const std::uint32_t codePoint = toUint32(info[1]);
  return enqueueShort(info.Env(), onSession([codePoint](kestrow::Session& s) {
                   return outcomeOf(s.keyboard().typeChar(codePoint));
                 }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::PointerMove(const Napi::CallbackInfo& info) {
  const kestrow::LogicalPoint to = pointArguments(info, 1);
  return enqueueShort(info.Env(), onSession([to](kestrow::Session& s) { return outcomeOf(s.mouse().move(to)); }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::PointerMoveBy(const Napi::CallbackInfo& info) {
  const kestrow::LogicalPoint by = pointArguments(info, 1);
  // The point type serves only as a pair of numbers here: x and y are offsets, not a place on the
  // screen.
  return enqueueShort(info.Env(), onSession([by](kestrow::Session& s) { return outcomeOf(s.mouse().moveBy(by.x, by.y)); }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::PointerPosition(const Napi::CallbackInfo& info) {
  return enqueueShort(info.Env(), onSession([](kestrow::Session& s) -> JobOutcome {
                   kestrow::Result<kestrow::LogicalPoint> position = s.mouse().position();
                   // On failure the outcome carries the error and an empty result function.
                   if (!position) return {position.error(), {}};
                   const kestrow::LogicalPoint at = *position;
                   // JavaScript values can be made only on the JavaScript thread, so the job
                   // returns a function that does it there. It captures the point by value, as
                   // `position` is gone once the job returns.
                   return {std::nullopt, [at](Napi::Env env) -> Napi::Value { return logicalPointToJs(env, at); }};
                 }),
                 toUint32(info[0]));
}

// pointerButton(ticket, button, press: boolean, clickCount).
Napi::Value AsyncSessionWrap::PointerButton(const Napi::CallbackInfo& info) {
  const kestrow::MouseButton button = buttonArgument(info[1]);
  // True presses and false releases. A full click takes two calls, with the button staying down
  // between them.
  const kestrow::ButtonAction action = toBoolean(info[2]) ? kestrow::ButtonAction::Press : kestrow::ButtonAction::Release;
  const std::int32_t clickCount = toInt32(info[3]);
  return enqueueShort(info.Env(), onSession([button, action, clickCount](kestrow::Session& s) {
                   return outcomeOf(s.mouse().button(button, action, clickCount));
                 }),
                 toUint32(info[0]));
}

// pointerClick(ticket, button, count): count 2 is the core's double click,
// any other count that many single clicks.
Napi::Value AsyncSessionWrap::PointerClick(const Napi::CallbackInfo& info) {
  const kestrow::MouseButton button = buttonArgument(info[1]);
  const std::int32_t count = toInt32(info[2]);
  return enqueueShort(info.Env(), onSession([button, count](kestrow::Session& s) -> JobOutcome {
                   // A count of 2 is a single double-click call, whereas 3 makes three separate
                   // clicks. Zero or a negative count clicks nothing and still succeeds.
                   if (count == 2) return outcomeOf(s.mouse().doubleClick(button));
                   // The stop request is checked before each click, so a long series can end
                   // early; the clicks already made stay made and the outcome has no error. The
                   // first failed click ends the series with its error.
                   for (std::int32_t i = 0; i < count && !kestrow::stopRequested(); ++i) {
                     kestrow::Result<void> clicked = s.mouse().click(button);
                     if (!clicked) return outcomeOf(clicked);
                   }
                   return {};
                 }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::PointerDrag(const Napi::CallbackInfo& info) {
  const kestrow::LogicalPoint to = pointArguments(info, 1);
  // The target takes arguments 1 and 2, which puts the button at 3.
  const kestrow::MouseButton button = buttonArgument(info[3]);
  return enqueue(info.Env(), onSession([to, button](kestrow::Session& s) {
                   return outcomeOf(s.mouse().drag(to, button));
                 }),
                 toUint32(info[0]));
}

// pointerMoveSmooth(ticket, x, y, durationMs, steps).
Napi::Value AsyncSessionWrap::PointerMoveSmooth(const Napi::CallbackInfo& info) {
  const kestrow::LogicalPoint to = pointArguments(info, 1);
  // Follows the two coordinates, so duration is argument 3 and steps argument 4.
  const kestrow::MouseMoveOptions options = motionArguments(info, 3);
  return enqueue(info.Env(), onSession([to, options](kestrow::Session& s) {
                   return outcomeOf(s.mouse().moveSmooth(to, options));
                 }),
                 toUint32(info[0]));
}

// pointerDragSmooth(ticket, x, y, button, durationMs, steps).
Napi::Value AsyncSessionWrap::PointerDragSmooth(const Napi::CallbackInfo& info) {
  const kestrow::LogicalPoint to = pointArguments(info, 1);
  const kestrow::MouseButton button = buttonArgument(info[3]);
  // One place later than in PointerMoveSmooth, because the button sits between the target and the
  // motion options.
  const kestrow::MouseMoveOptions options = motionArguments(info, 4);
  return enqueue(info.Env(), onSession([to, button, options](kestrow::Session& s) {
                   return outcomeOf(s.mouse().dragSmooth(to, button, options));
                 }),
                 toUint32(info[0]));
}

// pointerScroll(ticket, horizontal, vertical, unit).
Napi::Value AsyncSessionWrap::PointerScroll(const Napi::CallbackInfo& info) {
  // Both distances stay floating point, so fractional scrolling reaches the core. The unit is a
  // number cut to its low 8 bits and is not checked here.
  const kestrow::ScrollDelta delta{toNumber(info[1]), toNumber(info[2]),
                                   static_cast<kestrow::ScrollUnit>(static_cast<std::uint8_t>(toUint32(info[3]) & 0xFFu))};
  return enqueueShort(info.Env(), onSession([delta](kestrow::Session& s) { return outcomeOf(s.mouse().scroll(delta)); }),
                 toUint32(info[0]));
}

}  // namespace kestrow_ts
