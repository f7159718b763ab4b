#include "binding/collected.h"

namespace kestrow_ts {
namespace {

constexpr std::size_t kBytesWorthASweep = std::size_t{32} << 20;

}  // namespace

Sweepable::~Sweepable() { unlist(); }

void Sweepable::listWith(Sweeper& sweeper, std::size_t bytes) noexcept {
  unlist();
  sweeper.add(this, bytes);
}

void Sweepable::unlist() noexcept {
  if (sweeper_ != nullptr) sweeper_->remove(this);
}

Sweeper::~Sweeper() {
  // The environment is going: its objects' finalizers run after this, and
  // find themselves unlisted.
  while (first_ != nullptr) remove(first_);
}

void Sweeper::add(Sweepable* object, std::size_t bytes) noexcept {
  object->sweeper_ = this;
  object->previous_ = nullptr;
  object->next_ = first_;
  if (first_ != nullptr) first_->previous_ = object;
  first_ = object;
  ++count_;
  ++addedSinceSweep_;
  bytesSinceSweep_ += bytes;
}

void Sweeper::remove(Sweepable* object) noexcept {
  if (object->previous_ != nullptr) {
    object->previous_->next_ = object->next_;
  } else {
    first_ = object->next_;
  }
  if (object->next_ != nullptr) object->next_->previous_ = object->previous_;
  object->sweeper_ = nullptr;
  object->previous_ = nullptr;
  object->next_ = nullptr;
  --count_;
}

void Sweeper::sweepIfDue(Napi::Env) {
  if (first_ == nullptr) return;
  const bool worthAWalk = addedSinceSweep_ * 4 >= count_ || bytesSinceSweep_ >= kBytesWorthASweep;
  if (!worthAWalk) return;
  Sweepable* object = first_;
  while (object != nullptr) {
    Sweepable* next = object->next_;
    if (object->objectCollected()) {
      remove(object);
      object->releaseCollected();
    }
    object = next;
  }
  addedSinceSweep_ = 0;
  bytesSinceSweep_ = 0;
}

}  // namespace kestrow_ts
