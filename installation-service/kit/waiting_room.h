// The room in front of the server's workers. The thread that accepts connections owns it and polls
// what is in it: connections whose request head is still arriving (read here, so no worker waits
// on a slow client), those whose head has arrived and that wait for a worker, and answered ones
// that linger until their client closes. Workers take the ones with a head, oldest first, and hand
// answered ones back. Its size and the lingering set's come from the descriptor limit.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "installation-service/kit/server.h"
#include "libs/base/unique_fd.h"

namespace tyvo::kit {

// A connection whose request head has arrived (or passed the cap): the bytes read so far, and the
// time by which the rest of its request must be in.
struct ArrivedRequest {
  UniqueFd socket;
  std::chrono::steady_clock::time_point deadline;
  std::string arrived;
};

// How many connections the room and the lingering set hold at most.
struct RoomSizes {
  std::size_t waiting;
  std::size_t lingering;
};
// The sizes the options allow under `descriptor_limit` (see EngineOptions::descriptor_reserve).
RoomSizes SizeRoom(const EngineOptions& options, std::size_t descriptor_limit);

class WaitingRoom {
 public:
  // `wake`: an eventfd signalled when a worker takes a connection or hands one back. The room is
  // sized from the options' descriptor limit, or the process's now.
  WaitingRoom(const EngineOptions& options, int wake);
  ~WaitingRoom() { Close(); }
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  // The accepting thread's side.
  //
  // Whether a new connection may come in: the room has a free place, or one of its connections has
  // sent no whole head for the eviction grace and may be closed for it. After a shortage (see
  // Short) only the latter opens it for a moment.
  bool Open(std::chrono::steady_clock::time_point now);
  // Lets a just-accepted connection in, closing the one waiting longest without a head when the
  // room is full, and reads what it already sent. A connection whose head came since the last look
  // is never the one closed: when each that may be closed has one now, the new one is let in past
  // the room's size by one, and the room opens again only once it is back within it.
  void Enter(UniqueFd socket, std::chrono::steady_clock::time_point now);
  // Closes the connection waiting longest without a head, once it waited the eviction grace (one
  // whose head came meanwhile goes to the workers and the next is looked at); false when none may
  // be closed.
  bool MakeWay(std::chrono::steady_clock::time_point now);
  // An accept found no descriptor (or memory) free, and no connection could make way: the room
  // counts as full until one of its connections is closed or a moment passes.
  void Short(std::chrono::steady_clock::time_point now);
  // The poll entries of the connections still arriving and of the lingering ones, appended.
  void Watch(std::vector<pollfd>& entries);
  // Acts on the poll's answer for the entries from `Watch` (in the same order): reads heads,
  // hands whole ones to the workers, closes connections past their deadline, gone or done lingering.
  void Handle(const pollfd* entries, std::chrono::steady_clock::time_point now);
  // How long the next poll may wait: until the nearest deadline or linger end (-1: no limit).
  int NextWait(std::chrono::steady_clock::time_point now);

  // The workers' side.
  //
  // The connection waiting longest with a head, which the caller now owns; none once closed.
  std::optional<ArrivedRequest> Take();
  // An answered connection, its writing side shut: the room waits for its client's close. `owed`:
  // the most its client may still send (the unread part of the body its request announced, see
  // DeadlineStream::Owed); a client that sends more is closed at once.
  void Linger(UniqueFd socket, std::size_t owed);

  // Closes every connection in the room and ends every Take.
  void Close();

 private:
  struct Arriving {
    UniqueFd socket;
    std::chrono::steady_clock::time_point accepted;
    std::chrono::steady_clock::time_point deadline;
    std::string arrived;
  };
  struct Lingering {
    UniqueFd socket;
    std::size_t owed;                             // what its client may still send
    std::chrono::steady_clock::time_point until;  // moves on while the client sends
    std::chrono::steady_clock::time_point last;   // the latest `until` may go
  };
  struct Answered {
    UniqueFd socket;
    std::size_t owed;
  };
  enum class Arrival {
    kArriving,  // its head is still arriving
    kHeadIn,    // its head arrived (or passed the cap): it went to the workers
    kGone,      // the client left before its head was whole: closed
  };
  // Reads what the client sent.
  Arrival Read(Arriving& connection);
  void TakeBack();
  // The connections the room holds at most (it may hold one more for a moment: see Enter).
  std::size_t Places() const { return sizes_.waiting; }
  // Whether the longest-waiting connection still without a head has waited long enough to be
  // closed to let a new one in.
  bool Evictable(std::chrono::steady_clock::time_point now) const;
  // How long a lingering connection waits for its client after the client last sent something.
  std::chrono::milliseconds LingerQuiet() const;
  std::size_t Count();

  const EngineOptions& options_;
  const int wake_;
  const RoomSizes sizes_;
  // The accepting thread's own.
  std::deque<Arriving> arriving_;  // in order of acceptance
  std::deque<Lingering> lingering_;
  std::chrono::steady_clock::time_point short_until_{};       // the room counts as full till then
  std::size_t watched_arriving_ = 0, watched_lingering_ = 0;  // what the last Watch appended
  // Shared with the workers.
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<ArrivedRequest> arrived_;
  std::vector<Answered> answered_;
  bool closed_ = false;
};

}  // namespace tyvo::kit
