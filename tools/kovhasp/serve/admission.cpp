#include "serve/admission.h"

#include <algorithm>
#include <map>

namespace kovhasp::tool::http {

namespace {

bool opening(const Seat &s) { return s.phase == Phase::starting || s.phase == Phase::reading; }

}  // namespace

Admission admit(const std::vector<Seat> &seats, const std::string &address, const Limits &limits,
                Clock::time_point now) {
  if (seats.size() < limits.connections) return {true, std::nullopt};
  // Per client: its connections, and those still in their handshake or
  // sending their first request.
  std::map<std::string, std::size_t> connected, first;
  for (const Seat &s : seats) {
    ++connected[s.peer];
    if (opening(s) && s.served == 0) ++first[s.peer];
  }
  // The client holding the most connections, when it holds more than twice
  // the newcomer's: room is kept for other clients.
  std::string greedy;
  std::size_t most = 0;
  for (const auto &c : connected)
    if (c.second > most) {
      most = c.second;
      greedy = c.first;
    }
  const auto it = connected.find(address);
  const std::size_t mine = it == connected.end() ? 0 : it->second;
  if (most <= 2 * (mine + 1)) greedy.clear();
  // Of those still opening, the client with the most, so that a flood of
  // handshakes from some addresses displaces their own and not another's.
  std::size_t mostFirst = 0;
  for (const auto &c : first) mostFirst = std::max(mostFirst, c.second);
  // First the answer stalled longest, which nobody reads; then the oldest
  // connection kept open between requests; then the greedy client's oldest
  // not taking an answer; then the oldest still sending its first request
  // of the client with the most such.
  std::optional<std::size_t> victim, idle, theirs, fresh, slow;
  for (std::size_t i = 0; i < seats.size(); ++i) {
    const Seat &s = seats[i];
    const bool writing = s.phase == Phase::writing;
    if (writing && now - s.since >= limits.stallTime && (!victim || s.since < seats[*victim].since)) victim = i;
    const bool reading = opening(s) || s.phase == Phase::lingering;
    if (reading && s.served > 0 && !idle) idle = i;
    if (!writing && !greedy.empty() && s.peer == greedy && !theirs) theirs = i;
    if (opening(s) && s.served == 0 && !fresh && first[s.peer] == mostFirst) fresh = i;
    if (writing && now - s.began >= limits.stallTime && (!slow || s.began < seats[*slow].began)) slow = i;
  }
  if (!victim) victim = idle ? idle : theirs ? theirs : fresh;
  if (victim) return {true, victim};
  // Room kept for a client new here: past the cap, up to the reserve.
  if (mine < 2 && seats.size() < limits.connections + limits.reserve) return {true, std::nullopt};
  // Else the answer that has taken longest to write, past the stall time.
  if (slow) return {true, slow};
  return {false, std::nullopt};
}

std::vector<std::size_t> relieving(const std::vector<Seat> &seats, std::size_t excess, const Limits &limits,
                                   Clock::time_point now) {
  std::vector<std::size_t> out, slow;
  for (std::size_t i = 0; i < seats.size(); ++i) {
    if (seats[i].phase != Phase::writing) continue;
    if (now - seats[i].since >= limits.stallTime)
      out.push_back(i);
    else if (now - seats[i].began >= limits.stallTime)
      slow.push_back(i);
  }
  if (!out.empty()) return out;
  std::stable_sort(slow.begin(), slow.end(),
                   [&](std::size_t a, std::size_t b) { return seats[a].began < seats[b].began; });
  std::size_t freed = 0;
  for (std::size_t i : slow) {
    if (freed >= excess) break;
    if (seats[i].alone == 0) continue;  // closing it frees nothing
    out.push_back(i);
    freed += seats[i].alone;
  }
  return out;
}

}  // namespace kovhasp::tool::http
