/*
 * Answers monitor, capture and pixel requests through a borrowed backend, which is its only state.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "core/backend/screen_backend.h"
#include "core/error.h"
#include "core/image.h"
#include "core/types.h"

namespace kestrow {

class Screen {
 public:
  explicit Screen(backend::IScreenBackend* backend) : backend_(backend) {}

  Result<std::vector<Monitor>> monitors();  // primary monitors first, stable
  Result<Monitor> primaryMonitor();
  Result<PhysicalRect> virtualBounds();
  Result<Image> capture(PhysicalRect region);
  Result<Image> captureMonitor(std::uint32_t id);
  Result<Rgba> pixel(PhysicalPoint point);

 private:
  // Not owned: the backend must outlive this object, which Session ensures by its member order.
  backend::IScreenBackend* backend_;
};

}  // namespace kestrow
