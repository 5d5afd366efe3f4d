/*
 * Divides the seconds left into whole days; an end exactly at now gives -1.
 */
#include "model/expiry.h"

namespace kovhasp::tool {

namespace {

constexpr std::int64_t kDay = 86400;

}  // namespace

std::int64_t daysLeft(std::int64_t end, std::int64_t now) {
  const std::int64_t left = end - now;
  if (left > 0) return left / kDay;
  return -1 - (-left) / kDay;
}

}  // namespace kovhasp::tool
