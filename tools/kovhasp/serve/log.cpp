/*
 * Writes prefixed one-line messages to standard error and hands events on to an optional sink kept
 * in an atomic pointer.
 */
#include "serve/log.h"

#include <atomic>
#include <string>

#include "output.h"

namespace kovhasp::tool {

void logLine(std::string_view message) {
  std::string line = "kovhasp serve: ";
  line.append(message);
  // Starts at 15, the prefix's length.
  for (std::size_t i = 15; i < line.size(); ++i)
    if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
  line += '\n';
  writeErr(line);
}

namespace {
std::atomic<LogSink> logSink{nullptr};
}  // namespace

void logEvent(LogEvent e, std::string_view message) {
  logLine(message);
  if (const LogSink sink = logSink.load()) sink(e, message);
}

void setLogSink(LogSink sink) { logSink = sink; }

}  // namespace kovhasp::tool
