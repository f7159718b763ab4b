/*
 * Reads and writes a Wayland compositor's clipboard text over data-control, through one service
 * per display name that the whole process shares. A backend call looks up the service and passes a
 * closure to run(), which queues it, wakes the service thread through a pipe and waits for the
 * outcome. That thread alternates between queued jobs and compositor events, whose listeners keep
 * the offers and sources current. Text bytes stay off it: readText drains its pipe on the caller's
 * thread, and each paste request is answered on a separate one. A service that loses its
 * connection is replaced at the next lookup.
 */
#include "wayland/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/keyboard.h"
#include "wayland/protocols.h"

namespace kestrow::wayland {
namespace {

// How long a caller waits for the service thread, and a paste for the
// application that owns the clipboard, before giving up.
constexpr int kAnswerMilliseconds = 5000;
// A clipboard text larger than this is refused rather than read into memory.
constexpr std::size_t kMaxTextBytes = std::size_t{256} << 20;

// Text types in the order we take them; the last one is Latin-1.
constexpr std::string_view kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};

// Writes all of text to a paste's descriptor on a thread of its own, so
// that a reader that never reads holds up nobody but itself, and closes it.
// SIGPIPE is held for the thread: a reader that goes away mid-paste must
// not end the process.
void answerPaste(int fd, std::shared_ptr<const std::string> text) {
  // The thread shares ownership of the text, so a paste in progress survives its source being
  // cancelled and freed.
  std::thread([fd, text = std::move(text)] {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::size_t done = 0;
    while (done < text->size()) {
      pollfd ready{fd, POLLOUT, 0};
      // The limit restarts with each poll: a slow reader may take longer in total, but one that
      // leaves the pipe full for five seconds is dropped.
      if (poll(&ready, 1, kAnswerMilliseconds) <= 0) break;
      const ssize_t wrote = ::write(fd, text->data() + done, text->size() - done);
      if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
    // A zero timeout takes a SIGPIPE that is already pending and returns at once when there is
    // none.
    const timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
  }).detach();
}

}  // namespace

// The process's data-control client for one compositor: the connection,
// the data device of its seat, what is on offer and the sources it serves.
// Everything Wayland happens on its thread; callers hand it jobs.
class ClipboardService : public std::enable_shared_from_this<ClipboardService> {
 public:
  // The lock is held across open(), so two callers asking for the same new display cannot both
  // open a connection. A failed attempt leaves the entry null, and the next call tries again.
  static Result<std::shared_ptr<ClipboardService>> forDisplay(const std::string& name) {
    std::lock_guard lock(registryMutex());
    auto& entry = registry()[name];
    if (entry && !entry->lost()) return entry;
    auto library = processWaylandLibrary();
    if (!library.ok()) return std::move(library).error();
    std::shared_ptr<ClipboardService> service(new ClipboardService(name));
    if (auto opened = service->open(); !opened.ok()) return std::move(opened).error();
    entry = service;
    // The thread holds its own reference, so replacing a lost service in the registry cannot
    // destroy it while serve() is still running.
    std::thread([service] { service->serve(); }).detach();
    return entry;
  }

  // Also cleans up after an open() that failed halfway, which is why the display may be null and
  // the pipe ends may be -1.
  ~ClipboardService() {
    if (display_ != nullptr) wl_display_disconnect(display_);
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }
  ClipboardService(const ClipboardService&) = delete;
  ClipboardService& operator=(const ClipboardService&) = delete;

  bool lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
  }

  // Runs job on the service thread and gives its outcome, or an error when
  // the thread does not get to it in time (a compositor that stopped).
  template <typename T>
  Result<T> run(std::function<Result<T>()> job) {
    // Shared between caller and job, because a caller that times out returns while its job may
    // still be queued and will later write its outcome here.
    struct Slot {
      std::optional<Result<T>> outcome;
    };
    auto slot = std::make_shared<Slot>();
    // Held by the queued job as well, which keeps the service alive for the raw pointer that the
    // backend's closures capture.
    auto self = shared_from_this();
    {
      std::lock_guard lock(mutex_);
      if (lost_) return lostError();
      // The job itself runs without the mutex, since it may call markLost(), which takes it. Only
      // storing the outcome is locked, so the waiting caller cannot miss the notification.
      jobs_.push_back([slot, job = std::move(job), self] {
        Result<T> outcome = job();
        std::lock_guard inner(self->mutex_);
        slot->outcome.emplace(std::move(outcome));
        self->answered_.notify_all();
      });
    }
    // Written after the job is queued, so a thread woken by the byte finds the job. A failed write
    // on a full pipe does no harm: a full pipe is already readable and wakes the poll.
    const char wake = 1;
    (void)!::write(wake_[1], &wake, 1);
    std::unique_lock lock(mutex_);
    const bool done = answered_.wait_for(lock, std::chrono::milliseconds(kAnswerMilliseconds),
                                         [&] { return slot->outcome.has_value() || lost_; });
    // A finished outcome counts even if the connection was lost in the meantime.
    if (slot->outcome) return std::move(*slot->outcome);
    if (lost_) return lostError();
    (void)done;
    return Error::platform("the Wayland compositor \"" + name_ + "\" did not answer the clipboard");
  }

  // On the service thread. The read end of a pipe the owner of the
  // selection writes its text into and the type it writes, or nothing when
  // the selection holds no text.
  struct Paste {
    // Belongs to whoever receives the Paste; readText closes it on each of its ways out.
    int fd = -1;
    bool latin1 = false;
  };
  Result<std::optional<Paste>> startPaste(backend::Selection which) {
    if (auto usable = deviceUsable(which); !usable.ok()) return std::move(usable).error();
    Offer* offer = which == backend::Selection::Primary ? primary_ : selection_;
    if (offer == nullptr) return std::optional<Paste>{};
    const std::string* type = nullptr;
    // Our order of preference decides, not the owner's: an offer listing STRING and then
    // UTF8_STRING yields UTF8_STRING, so latin1 stays false.
    for (std::string_view wanted : kTextTypes) {
      auto found = std::find(offer->types.begin(), offer->types.end(), wanted);
      if (found != offer->types.end()) {
        type = &*found;
        break;
      }
    }
    if (type == nullptr) return std::optional<Paste>{};
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return Error::platform("cannot make a pipe for the clipboard's text");
    // libwayland queues a duplicate of the descriptor, so our write end can be closed below. It
    // has to be: while a write end is open here, the reader would not see end of file.
    zwlr_data_control_offer_v1_receive(offer->proxy, type->c_str(), ends[1]);
    wl_display_flush(display_);
    ::close(ends[1]);
    return std::optional<Paste>{Paste{ends[0], *type == "STRING"}};
  }

  // On the service thread: a source of the text becomes the selection; the
  // round trip makes the compositor's answer (our own offer) arrive before
  // the caller reads again.
  Result<void> setSelection(backend::Selection which, std::shared_ptr<const std::string> text) {
    if (auto usable = deviceUsable(which); !usable.ok()) return std::move(usable).error();
    // On the heap because the listener keeps its address, which must stay the same when the
    // pointer moves into sources_.
    auto source = std::make_unique<Source>();
    source->service = this;
    source->text = std::move(text);
    source->proxy = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_add_listener(source->proxy, &kSourceListener, source.get());
    for (std::string_view type : kTextTypes) {
      // The text is UTF-8, so it is not offered as STRING, which stands for Latin-1.
      if (type != "STRING") zwlr_data_control_source_v1_offer(source->proxy, std::string(type).c_str());
    }
    if (which == backend::Selection::Primary) {
      zwlr_data_control_device_v1_set_primary_selection(device_, source->proxy);
    } else {
      zwlr_data_control_device_v1_set_selection(device_, source->proxy);
    }
    // Stored before the round trip, which can already dispatch paste requests or a cancellation
    // for this source; onCancelled finds it in this list.
    sources_.push_back(std::move(source));
    if (wl_display_roundtrip(display_) < 0) {
      markLost();
      return lostError();
    }
    return Result<void>();
  }

 private:
  // Its address is the listener's data and the target of selection_ and primary_, so it must not
  // move while its proxy lives.
  struct Offer {
    zwlr_data_control_offer_v1* proxy = nullptr;
    std::vector<std::string> types;
  };
  struct Source {
    ClipboardService* service = nullptr;
    zwlr_data_control_source_v1* proxy = nullptr;
    std::shared_ptr<const std::string> text;
  };

  explicit ClipboardService(std::string name) : name_(std::move(name)) {}

  // Allocated once and not destroyed, so a lookup during the process's exit still finds a valid
  // mutex.
  static std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  // Never destroyed: a service's thread may still run at the process's end.
  static std::map<std::string, std::shared_ptr<ClipboardService>>& registry() {
    static auto* services = new std::map<std::string, std::shared_ptr<ClipboardService>>;
    return *services;
  }

  Error lostError() const {
    return Error::platform("the clipboard's connection to the Wayland compositor \"" + name_ + "\" was lost");
  }

  // Runs on the caller's thread before the service thread starts, so the connection's state needs
  // no lock here.
  Result<void> open() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return Error::platform("cannot make the clipboard thread's wake-up pipe");
    display_ = wl_display_connect(name_.c_str());
    if (display_ == nullptr) {
      return Error::backendUnavailable("cannot connect to Wayland compositor \"" + name_ + "\"");
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    // The registry announces its globals during this round trip, and the listener fills in
    // manager_ and seat_; before it both are null.
    if (wl_display_roundtrip(display_) < 0) return lostError();
    if (manager_ == nullptr || seat_ == nullptr) {
      return Error::unsupported("the clipboard: the Wayland compositor \"" + name_ +
                                "\" offers no data-control protocol (wlr-data-control)");
    }
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    // The current selections come as the device's first events.
    if (wl_display_roundtrip(display_) < 0) return lostError();
    return Result<void>();
  }

  // The device takes its version from the manager it came from. With the manager bound at version
  // 1 the regular selection works and the primary one is refused.
  Result<void> deviceUsable(backend::Selection which) const {
    if (device_ == nullptr) return Error::platform("the Wayland compositor \"" + name_ + "\" ended the clipboard's device");
    if (which == backend::Selection::Primary && zwlr_data_control_device_v1_get_version(device_) < 2) {
      return Error::unsupported("the primary selection: the Wayland compositor \"" + name_ +
                                "\" offers data-control version 1, which has none");
    }
    return Result<void>();
  }

  // Sets the flag under the mutex and wakes the callers in run(), so they fail at once instead of
  // waiting out their five seconds.
  void markLost() {
    std::lock_guard lock(mutex_);
    lost_ = true;
    answered_.notify_all();
  }

  // Returns only once the connection is lost. Each turn runs the queued jobs, dispatches what they
  // left pending, sends requests, sleeps until the compositor or a caller has something, then
  // dispatches again.
  void serve() {
    const int fd = wl_display_get_fd(display_);
    for (;;) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex_);
        // The jobs are taken out under the lock and run after it is released; each one locks the
        // mutex itself to store its outcome and would deadlock otherwise.
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      // A job can lose the connection itself, as setSelection does when its round trip fails.
      if (lost()) return;
      // prepare_read refuses while events are still queued, so they are dispatched until it
      // succeeds. From then on each path must either read the events or cancel the read.
      while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return markLost();
      }
      // EAGAIN means the socket is full for now; the unsent requests stay buffered for a later
      // flush.
      if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return markLost();
      }
      pollfd ready[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // After an interrupted poll both revents are still zero, so the turn cancels its read and
      // goes round again.
      if (poll(ready, 2, -1) < 0 && errno != EINTR) {
        wl_display_cancel_read(display_);
        return markLost();
      }
      if ((ready[0].revents & POLLIN) != 0) {
        if (wl_display_read_events(display_) < 0) return markLost();
      } else {
        wl_display_cancel_read(display_);
        if ((ready[0].revents & (POLLHUP | POLLERR)) != 0) return markLost();
      }
      if (wl_display_dispatch_pending(display_) < 0) return markLost();
      char drain[64];
      // Emptied before the next turn takes the jobs. A byte drained here belongs to a job already
      // queued, and one that arrives later wakes the next poll.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
  }

  // A new offer stands for no selection yet: its types arrive through the listener, and a later
  // selection event names it by its proxy.
  void onOffer(zwlr_data_control_offer_v1* proxy) {
    auto offer = std::make_unique<Offer>();
    offer->proxy = proxy;
    zwlr_data_control_offer_v1_add_listener(proxy, &kOfferListener, offer.get());
    offers_.push_back(std::move(offer));
  }

  // The offer that now stands for one selection; the one it replaces goes
  // unless it stands for the other selection too.
  void onSelection(Offer*& slot, zwlr_data_control_offer_v1* proxy) {
    Offer* previous = slot;
    // A null proxy means the selection was cleared, and the slot then stays null.
    slot = nullptr;
    for (auto& offer : offers_) {
      if (offer->proxy == proxy && proxy != nullptr) slot = offer.get();
    }
    // slot refers to selection_ or primary_ and already has its new value, so these comparisons in
    // effect test the other selection. If both pointed to one offer and only the primary changes,
    // the offer survives for selection_.
    if (previous != nullptr && previous != slot && previous != selection_ && previous != primary_) {
      zwlr_data_control_offer_v1_destroy(previous->proxy);
      offers_.erase(std::remove_if(offers_.begin(), offers_.end(), [&](auto& o) { return o.get() == previous; }),
                    offers_.end());
    }
  }

  // Comes when the source no longer holds its selection, for instance after another client copies.
  // The source is freed here and must not be used afterwards.
  void onCancelled(Source* source) {
    zwlr_data_control_source_v1_destroy(source->proxy);
    sources_.erase(std::remove_if(sources_.begin(), sources_.end(), [&](auto& s) { return s.get() == source; }),
                   sources_.end());
  }

  // With device_ null, deviceUsable() refuses later reads and writes. Both selection pointers are
  // cleared because the offers they pointed to are gone.
  void onFinished() {
    zwlr_data_control_device_v1_destroy(device_);
    device_ = nullptr;
    for (auto& offer : offers_) zwlr_data_control_offer_v1_destroy(offer->proxy);
    offers_.clear();
    selection_ = nullptr;
    primary_ = nullptr;
  }

  static const wl_registry_listener kRegistryListener;
  static const zwlr_data_control_device_v1_listener kDeviceListener;
  static const zwlr_data_control_offer_v1_listener kOfferListener;
  static const zwlr_data_control_source_v1_listener kSourceListener;

  // Constant, so callers and the service thread can both build error messages from it without the
  // lock.
  const std::string name_;
  // serve() polls and drains end 0, run() writes to end 1. Both are non-blocking, which lets the
  // drain loop stop at an empty pipe.
  int wake_[2] = {-1, -1};
  // The service thread's alone once it runs.
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::vector<std::unique_ptr<Offer>> offers_;
  // Point into offers_ or are null, and both may name the same offer.
  Offer* selection_ = nullptr;
  Offer* primary_ = nullptr;
  std::vector<std::unique_ptr<Source>> sources_;
  // Shared with callers.
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<std::function<void()>> jobs_;
  // Once set it stays set; recovery means a new service from forDisplay().
  bool lost_ = false;
};

const wl_registry_listener ClipboardService::kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t id, const char* interface, std::uint32_t version) {
      auto* self = static_cast<ClipboardService*>(data);
      const std::string_view which = interface;
      // The first seat announced is the one used; later ones are ignored.
      if (which == "wl_seat" && self->seat_ == nullptr) {
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, id, &wl_seat_interface, 1));
      } else if (which == "zwlr_data_control_manager_v1" && self->manager_ == nullptr) {
        // Caps the version at the highest one handled here: a compositor announcing 3 is bound at
        // 2, one announcing 1 at 1.
        self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, id, &zwlr_data_control_manager_v1_interface, std::min(version, 2u)));
      }
    },
    [](void*, wl_registry*, std::uint32_t) {},
};
const zwlr_data_control_device_v1_listener ClipboardService::kDeviceListener = {
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      static_cast<ClipboardService*>(data)->onOffer(offer);
    },
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      auto* self = static_cast<ClipboardService*>(data);
      self->onSelection(self->selection_, offer);
    },
    [](void* data, zwlr_data_control_device_v1*) { static_cast<ClipboardService*>(data)->onFinished(); },
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      auto* self = static_cast<ClipboardService*>(data);
      self->onSelection(self->primary_, offer);
    },
};
const zwlr_data_control_offer_v1_listener ClipboardService::kOfferListener = {
    [](void* data, zwlr_data_control_offer_v1*, const char* type) {
      static_cast<Offer*>(data)->types.emplace_back(type);
    },
};
const zwlr_data_control_source_v1_listener ClipboardService::kSourceListener = {
    [](void* data, zwlr_data_control_source_v1*, const char*, std::int32_t fd) {
      // Copies the shared pointer, so the service thread returns to its events at once while the
      // text is written elsewhere.
      answerPaste(fd, static_cast<Source*>(data)->text);
    },
    [](void* data, zwlr_data_control_source_v1*) {
      auto* source = static_cast<Source*>(data);
      source->service->onCancelled(source);
    },
};

WaylandClipboardBackend::WaylandClipboardBackend(std::string displayName) : displayName_(std::move(displayName)) {}

WaylandClipboardBackend::~WaylandClipboardBackend() = default;

// Looked up anew for each call rather than kept, so a call after a lost connection gets a fresh
// service.
Result<std::shared_ptr<ClipboardService>> WaylandClipboardBackend::service() {
  return ClipboardService::forDisplay(displayName_);
}

// An empty optional means there is no selection or it holds no text. An owner that closes the pipe
// without writing gives an empty string instead.
Result<std::optional<std::string>> WaylandClipboardBackend::readText(backend::Selection selection) {
  auto service = this->service();
  if (!service.ok()) return std::move(service).error();
  using Paste = ClipboardService::Paste;
  auto started = service.value()->run<std::optional<Paste>>(
      [raw = service.value().get(), selection] { return raw->startPaste(selection); });
  if (!started.ok()) return std::move(started).error();
  if (!started.value()) return std::optional<std::string>{};
  const Paste paste = *started.value();
  std::string text;
  char buffer[65536];
  // Reads on the caller's thread, which keeps the service thread free. Pasting text this process
  // wrote depends on that, since the same service must receive and answer the request.
  for (;;) {
    pollfd ready{paste.fd, POLLIN, 0};
    // The five seconds apply to each silence, not to the whole transfer.
    const int polled = poll(&ready, 1, kAnswerMilliseconds);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      ::close(paste.fd);
      return Error::platform("the clipboard's owner did not answer");
    }
    const ssize_t got = ::read(paste.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(paste.fd);
      return Error::platform("the clipboard's answer could not be read");
    }
    if (got == 0) break;
    // Checked before appending, so the text does not grow past the limit; exactly 256 MiB, or
    // 268435456 bytes, is still accepted. The count is of bytes received, before any Latin-1
    // conversion.
    if (text.size() + static_cast<std::size_t>(got) > kMaxTextBytes) {
      ::close(paste.fd);
      return Error::platform("the clipboard holds more than 256 MiB of text");
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(paste.fd);
  if (paste.latin1) text = latin1ToUtf8(text);
  return std::optional<std::string>{std::move(text)};
}

Result<void> WaylandClipboardBackend::writeText(backend::Selection selection, std::string_view utf8) {
  auto service = this->service();
  if (!service.ok()) return std::move(service).error();
  // Copied because pastes are answered long after this call returns, when the caller's view may no
  // longer be valid.
  auto text = std::make_shared<const std::string>(utf8);
  return service.value()->run<void>(
      [raw = service.value().get(), selection, text] { return raw->setSelection(selection, text); });
}

}  // namespace kestrow::wayland
