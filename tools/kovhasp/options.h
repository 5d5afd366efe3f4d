// The command line: commands, their options, and the help that describes
// them, all from one table.
#ifndef KOVHASP_TOOL_OPTIONS_H
#define KOVHASP_TOOL_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/judge.h"
#include "model/rows.h"
#include "render/writers.h"

namespace kovhasp::tool {

enum class Command { keys, products, features, check, serve, service, hash };

struct Options {
  Command command = Command::keys;
  Query query;
  Format format = Format::table;
  bool whole = false;                 // --wide
  std::optional<std::string> output;  // --output FILE
  double timeout = 30;                // --timeout SECONDS
  std::optional<std::int64_t> now;    // --now, Unix seconds
  // check and serve: -w, -c, --min-executions; check: --unusable,
  // --unknown-licence, --ended
  Policy policy;
  // serve
  std::optional<std::string> listen;     // --listen ADDR:PORT, read by serve
  std::optional<std::string> webConfig;  // --web.config.file FILE
  std::vector<std::string> allowHosts;   // --allow-host NAME, each time given, lower case
  // service
  std::string serviceAction;                   // install, uninstall or run
  std::vector<std::string> serveArgs;          // the serve options given, each as --name=VALUE
  std::optional<std::string> remoteAddresses;  // --remote-addr LIST, for the firewall rule
  // hash
  int hashCost = 10;  // --cost N; the docs advise 10
};

// What parsing decided: run the command, or stop with `status` after
// printing `out` (help, version) to standard output or `error` to standard
// error.
struct Parsed {
  bool run = false;
  Options options;
  int status = 0;
  std::string out, error;
};

// Reads argv (UTF-8).  Usage errors give status 2, or 3 (UNKNOWN) for check,
// whose `out` is then its status line.
Parsed parseCommandLine(const std::vector<std::string> &args);

// What the writers take from the options (the machine's name aside).
WriteSettings writeSettings(const Options &o);

// The general usage, or one command's help.
std::string generalHelp();
std::string commandHelp(Command c);

// The tables behind the help, for the manual page.
struct OptionDoc {
  const char *name;
  char letter;        // the short form -X; 0: none
  const char *value;  // null: the option takes none
  const char *help;
};
struct CommandDoc {
  const char *name;
  const char *usage;  // what follows "kovhasp NAME"
  const char *summary, *description, *status;
  std::vector<OptionDoc> options;
};
std::vector<CommandDoc> commandDocs();

}  // namespace kovhasp::tool

#endif
