#include "serve/log.h"

#include <string>

#include "output.h"

namespace kovhasp::tool {

void logLine(std::string_view message) {
  std::string line = "kovhasp serve: ";
  line.append(message);
  for (std::size_t i = 15; i < line.size(); ++i)
    if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
  line += '\n';
  writeErr(line);
}

}  // namespace kovhasp::tool
