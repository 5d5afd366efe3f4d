// The outcomes' words and sentences, for the tool and the scan module; the
// exports never read them, and the library's own build leaves them out.
#include <cstdint>

#include "core/scan_core.h"

namespace kovhasp::core {

const char *outcomeWord(Outcome o) {
  switch (o) {
    case Outcome::listed: return "listed";
    case Outcome::empty: return "empty";
    case Outcome::refused: return "refused";
    case Outcome::closed: return "closed";
    case Outcome::reset: return "reset";
    case Outcome::http_error: return "http_error";
    case Outcome::stalled: return "stalled";
    case Outcome::timeout: return "timeout";
    case Outcome::stopped: return "stopped";
    case Outcome::too_large: return "too_large";
    case Outcome::truncated: return "truncated";
    case Outcome::no_memory: return "no_memory";
  }
  return "no_memory";
}

namespace {

// Appends to a text cut to fit its room, always zero-terminated.
class Sentence {
 public:
  Sentence(char *out, std::size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
  Sentence &operator<<(const char *s) {
    while (*s && at_ + 1 < size_) out_[at_++] = *s++;
    out_[at_] = '\0';
    return *this;
  }
  Sentence &number(std::uint32_t v) {
    char text[12];
    std::size_t n = sizeof text - 1;
    text[n] = '\0';
    do text[--n] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    return *this << text + n;
  }
  // Seconds to the millisecond, without trailing zeros: 30, 1.5, 0.25;
  // whole from 4,000,000 s on.
  Sentence &seconds(double s) {
    if (!(s > 0)) s = 0;
    if (s >= 4e6) return number(s < 4e9 ? static_cast<std::uint32_t>(s) : 0xFFFFFFFFu);
    const auto ms = static_cast<std::uint32_t>(s * 1000 + 0.5);
    number(ms / 1000);
    const std::uint32_t part = ms % 1000;
    if (part == 0) return *this;
    char text[5] = {'.', static_cast<char>('0' + part / 100), static_cast<char>('0' + part / 10 % 10),
                    static_cast<char>('0' + part % 10), '\0'};
    for (int i = 3; text[i] == '0'; --i) text[i] = '\0';
    return *this << text;
  }

 private:
  char *out_;
  std::size_t size_, at_ = 0;
};

}  // namespace

char *outcomeReason(Outcome o, int httpStatus, double deadlineSeconds, char *out, std::size_t size) {
  Sentence s(out, size);
  const char *const at = "the licence manager at 127.0.0.1:1947 ";
  switch (o) {
    case Outcome::listed: break;
    case Outcome::empty: s << at << "answered but lists no feature"; break;
    case Outcome::refused: s << "nothing listens on 127.0.0.1:1947: is the licence manager running?"; break;
    case Outcome::closed: s << at << "closed the connection before answering"; break;
    case Outcome::reset: s << at << "reset the connection"; break;
    case Outcome::truncated: s << at << "closed the connection before its page ended"; break;
    case Outcome::http_error:
      if (httpStatus <= 0)
        s << at << "answered, but not in HTTP";
      else
        (s << at << "answered with HTTP status ").number(static_cast<std::uint32_t>(httpStatus)) << ", not 200";
      break;
    case Outcome::stalled: (s << at << "stopped sending for ").number(kDefaultStallMs / 1000) << " s"; break;
    case Outcome::timeout: (s << at << "did not answer within ").seconds(deadlineSeconds) << " s"; break;
    case Outcome::stopped: s << "the scan was cut short: kovhasp is stopping"; break;
    case Outcome::too_large:
      (s << at << "sent a page larger than ").number(static_cast<std::uint32_t>(kDefaultPageCap >> 20)) << " MiB";
      break;
    case Outcome::no_memory: s << "the scan could not run (no memory or no thread)"; break;
  }
  return out;
}

}  // namespace kovhasp::core
