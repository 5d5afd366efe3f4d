#include "serve/admission.h"

#include <map>

namespace kovhasp::tool::http {

Admission admit(const std::vector<Seat> &seats, const std::string &address, const Limits &limits,
                Clock::time_point now) {
  if (seats.size() < limits.connections) return {true, std::nullopt};
  std::map<std::string, std::size_t> connected;
  for (const Seat &s : seats) ++connected[s.peer];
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
  // First the answer stalled longest, which nobody reads; then the oldest
  // connection kept open between requests; then the greedy client's oldest
  // not taking an answer; then the oldest still sending its first request.
  std::optional<std::size_t> victim, idle, theirs, fresh;
  for (std::size_t i = 0; i < seats.size(); ++i) {
    const Seat &s = seats[i];
    const bool writing = s.phase == Phase::writing;
    if (writing && now - s.since >= limits.stallTime && (!victim || s.since < seats[*victim].since)) victim = i;
    // A TLS handshake not done yet counts as a first request not sent yet.
    const bool reading = s.phase == Phase::starting || s.phase == Phase::reading || s.phase == Phase::lingering;
    if (reading && s.served > 0 && !idle) idle = i;
    if (!writing && !greedy.empty() && s.peer == greedy && !theirs) theirs = i;
    if (reading && s.served == 0 && !fresh) fresh = i;
  }
  if (!victim) victim = idle ? idle : theirs ? theirs : fresh;
  if (victim) return {true, victim};
  // Room kept for a client new here: past the cap, up to the reserve.
  return {mine < 2 && seats.size() < limits.connections + limits.reserve, std::nullopt};
}

std::vector<std::size_t> stalled(const std::vector<Seat> &seats, const Limits &limits, Clock::time_point now) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < seats.size(); ++i)
    if (seats[i].phase == Phase::writing && now - seats[i].since >= limits.stallTime) out.push_back(i);
  return out;
}

}  // namespace kovhasp::tool::http
