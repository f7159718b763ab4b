// Small helpers for the jobs of KestrowSession methods.
#pragma once

#include <memory>
#include <utility>

#include "binding/session_worker.h"
#include "core/error.h"
#include "core/session.h"

namespace kestrow_ts {

inline JobOutcome outcomeOf(const kestrow::Result<void>& result) {
  if (!result) return {result.error(), {}};
  return {};
}

// Work that needs the session: refused with a PlatformError when there is
// none (creation failed or the session was closed).
template <typename Body>
JobWork onSession(Body body) {
  return [body = std::move(body)](std::unique_ptr<kestrow::Session>& session) -> JobOutcome {
    if (!session) return {kestrow::Error::platform("Session has been closed"), {}};
    return body(*session);
  };
}

}  // namespace kestrow_ts
