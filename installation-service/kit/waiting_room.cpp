// The room in front of the server's workers (see waiting_room.h).
#include "installation-service/kit/waiting_room.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "installation-service/kit/poll_wait.h"

namespace tyvo::kit {

namespace {

using namespace std::chrono_literals;

// How long an answered connection waits for its client to close after the client last sent
// something: bytes still arriving after the close would reset the connection and could destroy the
// answer before the client read it. A client still sending its body (answered before it was read)
// reads only once it sent it all, so each new byte extends the wait, up to the read time-out in all.
constexpr auto kLinger = 500ms;
// Answered connections lingering at once (fewer under a low descriptor limit); past this the one
// lingering longest is closed, after what it sent so far is dropped (so that its close resets
// nothing unless more comes).
constexpr std::size_t kMaxLingering = 256;
// How long the room counts as full after an accept found no descriptor free, unless one of its
// own connections is closed sooner: descriptors freed elsewhere (a worker's connection, a program's
// pipes) are noticed by trying again then.
constexpr auto kShortage = 10ms;

void Signal(int wake) {
  std::uint64_t one = 1;
  ssize_t written = ::write(wake, &one, sizeof one);
  (void)written;  // the counter cannot overflow from ones
}

// What reading and dropping what a lingering client sent found.
struct Dropped {
  std::size_t bytes = 0;
  bool closed = false;  // the client closed its side, or the connection failed
};

// Reads and drops what the client sent, at most 64 KiB at a time.
Dropped DropPending(int socket) {
  char drop[4096];
  Dropped dropped;
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t n = ::recv(socket, drop, sizeof drop, MSG_DONTWAIT);
    if (n > 0) {
      dropped.bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    dropped.closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  return dropped;
}

std::size_t ProcessDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

int WaitUntil(Clock::time_point then, Clock::time_point now) {
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(wait, 0, 60000));
}

}  // namespace

RoomSizes SizeRoom(const EngineOptions& options, std::size_t descriptor_limit) {
  const std::size_t waiting = std::max<std::size_t>(options.max_waiting_connections, 1);
  const std::size_t kept = options.descriptor_reserve + std::max<std::size_t>(options.threads, 1);
  const std::size_t left = descriptor_limit > kept ? descriptor_limit - kept : 0;
  if (left >= waiting + kMaxLingering) return RoomSizes{waiting, kMaxLingering};
  // Too few for both: two thirds for the room and one for the lingering set, as at full size.
  const std::size_t room = std::clamp<std::size_t>(left * 2 / 3, 1, waiting);
  return RoomSizes{room, std::clamp<std::size_t>(left - std::min(left, room), 1, kMaxLingering)};
}

WaitingRoom::WaitingRoom(const EngineOptions& options, int wake)
    : options_(options),
      wake_(wake),
      sizes_(SizeRoom(options, options.descriptor_limit != 0 ? options.descriptor_limit : ProcessDescriptorLimit())) {}

std::chrono::milliseconds WaitingRoom::LingerQuiet() const {
  return std::min<std::chrono::milliseconds>(kLinger, options_.read_timeout);
}

std::size_t WaitingRoom::Count() {
  std::lock_guard lock(mu_);
  return arriving_.size() + arrived_.size();
}

bool WaitingRoom::Open(Clock::time_point now) {
  const std::size_t places = Places(), count = Count();
  // Past its size (see Enter), the room takes no one until it is back within it.
  if (count > places) return false;
  return (count < places && now >= short_until_) || Evictable(now);
}

void WaitingRoom::Enter(UniqueFd socket, Clock::time_point now) {
  // When every connection that may be closed turns out to have its head now, the new one is let in
  // past the room's size by one.
  if (Count() >= Places()) MakeWay(now);
  arriving_.push_back(Arriving{std::move(socket), now, now + options_.request_timeout, {}});
  if (Read(arriving_.back()) != Arrival::kArriving) arriving_.pop_back();
}

bool WaitingRoom::MakeWay(Clock::time_point now) {
  // Bytes may have come since the room last looked: a connection whose head is now whole is not
  // the one closed.
  while (Evictable(now)) {
    Arriving oldest = std::move(arriving_.front());
    arriving_.pop_front();
    if (Read(oldest) != Arrival::kHeadIn) {
      short_until_ = {};
      return true;  // closed as it goes, or gone by itself
    }
  }
  return false;
}

void WaitingRoom::Short(Clock::time_point now) { short_until_ = now + kShortage; }

bool WaitingRoom::Evictable(Clock::time_point now) const {
  return !arriving_.empty() && now - arriving_.front().accepted >= options_.request_timeout / 10;
}

void WaitingRoom::Watch(std::vector<pollfd>& entries) {
  TakeBack();
  for (const Arriving& connection : arriving_) entries.push_back(pollfd{connection.socket.get(), POLLIN, 0});
  for (const Lingering& connection : lingering_) entries.push_back(pollfd{connection.socket.get(), POLLIN, 0});
  watched_arriving_ = arriving_.size();
  watched_lingering_ = lingering_.size();
}

void WaitingRoom::Handle(const pollfd* entries, Clock::time_point now) {
  bool closed = false;
  for (std::size_t i = 0; i < watched_arriving_; ++i) {
    Arriving& connection = arriving_[i];
    if (entries[i].revents != 0) {
      Arrival arrival = Read(connection);
      closed = closed || arrival == Arrival::kGone;
      if (arrival != Arrival::kArriving) continue;
    }
    // Cut off without an answer: its head is not in by the deadline.
    if (now >= connection.deadline) {
      connection.socket.reset();
      closed = true;
    }
  }
  std::erase_if(arriving_, [](const Arriving& connection) { return !connection.socket.valid(); });
  for (std::size_t i = 0; i < watched_lingering_; ++i) {
    Lingering& connection = lingering_[i];
    Dropped dropped = entries[watched_arriving_ + i].revents != 0 ? DropPending(connection.socket.get()) : Dropped{};
    // A client sending more than its request could still owe is not waiting for its answer.
    const bool done = dropped.closed || dropped.bytes > connection.owed;
    if (!done && dropped.bytes > 0) {
      connection.owed -= dropped.bytes;
      connection.until = std::min(now + LingerQuiet(), connection.last);
    }
    if (done || now >= connection.until) {
      connection.socket.reset();
      closed = true;
    }
  }
  std::erase_if(lingering_, [](const Lingering& connection) { return !connection.socket.valid(); });
  watched_arriving_ = watched_lingering_ = 0;
  if (closed) short_until_ = {};  // a descriptor is free again
}

int WaitingRoom::NextWait(Clock::time_point now) {
  // Deadlines come in the order of their queue; linger ends move as clients send.
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point then) { next = next ? std::min(*next, then) : then; };
  if (!arriving_.empty()) {
    consider(arriving_.front().deadline);
    // A full room opens again once its oldest connection without a head may be closed.
    Clock::time_point open_at = arriving_.front().accepted + options_.request_timeout / 10;
    if (open_at > now && (Count() >= Places() || now < short_until_)) consider(open_at);
  }
  if (now < short_until_) consider(short_until_);
  for (const Lingering& connection : lingering_) consider(connection.until);
  return next ? WaitUntil(*next, now) : -1;
}

WaitingRoom::Arrival WaitingRoom::Read(Arriving& connection) {
  // One byte past the cap is enough to tell: a worker answers such a head 431.
  const std::size_t enough = options_.max_head_bytes + 1;
  char buffer[4096];
  bool whole = false;
  while (!whole && connection.arrived.size() < enough) {
    ssize_t n = ::recv(connection.socket.get(), buffer, std::min(sizeof buffer, enough - connection.arrived.size()),
                       MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Arrival::kArriving;
    if (n <= 0) {
      // Gone before its head was whole: nothing to answer.
      connection.socket.reset();
      return Arrival::kGone;
    }
    // The head ends with an empty line; only the new bytes (and two before) can hold its end.
    std::size_t from = connection.arrived.size() < 2 ? 0 : connection.arrived.size() - 2;
    connection.arrived.append(buffer, static_cast<std::size_t>(n));
    whole = connection.arrived.find("\n\r\n", from) != std::string::npos;
  }
  {
    std::lock_guard lock(mu_);
    arrived_.push_back(
        ArrivedRequest{std::move(connection.socket), connection.deadline, std::move(connection.arrived)});
  }
  ready_.notify_one();
  return Arrival::kHeadIn;
}

std::optional<ArrivedRequest> WaitingRoom::Take() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [this] { return closed_ || !arrived_.empty(); });
  if (closed_) return std::nullopt;
  ArrivedRequest next = std::move(arrived_.front());
  arrived_.pop_front();
  lock.unlock();
  Signal(wake_);  // a place is free
  return next;
}

void WaitingRoom::Linger(UniqueFd socket, std::size_t owed) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    answered_.push_back(Answered{std::move(socket), owed});
  }
  Signal(wake_);
}

void WaitingRoom::TakeBack() {
  std::vector<Answered> answered;
  {
    std::lock_guard lock(mu_);
    answered.swap(answered_);
  }
  const auto now = Clock::now();
  for (Answered& connection : answered) {
    if (lingering_.size() >= sizes_.lingering) {
      DropPending(lingering_.front().socket.get());
      lingering_.pop_front();
    }
    lingering_.push_back(
        Lingering{std::move(connection.socket), connection.owed, now + LingerQuiet(), now + options_.read_timeout});
  }
}

void WaitingRoom::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    arrived_.clear();
    answered_.clear();
  }
  ready_.notify_all();
  arriving_.clear();
  lingering_.clear();
}

}  // namespace tyvo::kit
