#include "options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "model/calendar.h"
#include "render/writers.h"

namespace kovhasp::tool {

namespace {

enum : unsigned { kKeys = 1, kProducts = 2, kFeatures = 4, kCheck = 8, kServe = 16, kLists = 7, kAll = 31 };

struct CommandEntry {
  Command command;
  const char *name;
  const char *summary;      // one line in the general help
  const char *description;  // the command's help
};

const CommandEntry kCommands[] = {
    {Command::keys, "keys", "the keys, with their vendor and numbers of products and features",
     "Lists each key once: its identifier, the vendor text of its first feature,\n"
     "whether it is local or remote (with its address when the licence manager\n"
     "gives one), and its numbers of products and features.\n"},
    {Command::products, "products", "the products of each key, with their numbers of features",
     "Lists the products of each key (or of key ID) with their numbers of features.\n"},
    {Command::features, "features", "one row per feature record, with its licence and days left",
     "Lists one row per record the licence manager lists: key, vendor, product,\n"
     "feature number, local or remote (with the address), access (Loc, Net, Disp),\n"
     "unusable, the days left until the licence ends ('expired' once it has), and\n"
     "the licence in words.  A feature a key lists twice (two licences of it) has\n"
     "two rows, in the order of the page.  Rows come key by key, product by product.\n"
     "\n"
     "--format prometheus writes the text exposition format, for a node exporter's\n"
     "textfile collector: kovhasp_up, kovhasp_scan_duration_seconds,\n"
     "kovhasp_features, and per record kovhasp_feature_info (its labels),\n"
     "kovhasp_feature_licence_start_seconds, kovhasp_feature_licence_end_seconds,\n"
     "kovhasp_feature_executions and kovhasp_feature_unusable.\n"},
    {Command::check, "check", "a monitoring plugin: licence ends, executions, unusable features",
     "Checks the selected features as a monitoring plugin does: one status line,\n"
     "then '|' and performance data, and the status as exit code.  WARNING or\n"
     "CRITICAL when a licence ends within the days given, CRITICAL when one has\n"
     "ended, and as asked for counted licences and unusable features.  The licence\n"
     "manager being unreachable, listing nothing, or listing nothing that the\n"
     "selection matches is CRITICAL.\n"},
    {Command::serve, "serve", "an exporter for Prometheus, an inventory page and the JSON, over HTTP",
     "Answers over HTTP, reading the licence manager anew for every request:\n"
     "  /metrics       the series of 'features --format prometheus', for Prometheus\n"
     "  /              the inventory page: keys, features and days left, for a person\n"
     "  /api/features  what 'features --json' prints\n"
     "Requests that come while a scan is in flight share it.  A request waits for\n"
     "the scan until Prometheus' scrape time-out (its X-Prometheus-Scrape-Timeout-\n"
     "Seconds header) or --timeout, then answers with kovhasp_up 0.  SIGTERM or\n"
     "Ctrl-C ends it.\n"},
};

struct OptionEntry {
  const char *name;
  const char *value;  // null: the option takes none
  unsigned commands;
  const char *help;
};

const OptionEntry kOptions[] = {
    {"--key", "ID", kProducts | kFeatures | kCheck, "only the key whose identifier is ID"},
    {"--product", "NAME", kFeatures | kCheck, "only features of product NAME (\"\": of none)"},
    {"--vendor", "TEXT", kFeatures | kCheck, "only features whose vendor text is TEXT"},
    {"--local", nullptr, kAll, "only local keys"},
    {"--listen", "ADDR:PORT", kServe, "where to listen (127.0.0.1:9947); :PORT: every interface"},
    {"--allow-host", "NAME", kServe, "answer requests for host NAME too (again for more; '*': any)"},
    {"--web.config.file", "FILE", kServe, "TLS, logins and headers from FILE, as Prometheus exporters take it"},
    {"--format", "FORMAT", kLists, "table (the default), json, or prometheus (features)"},
    {"--json", nullptr, kLists, "the same as --format json"},
    {"--wide", nullptr, kLists, "show long texts whole instead of cut with \"...\""},
    {"--output", "FILE", kLists, "write to FILE, replaced whole once the output is ready"},
    {"--warning", "DAYS", kCheck | kServe, "WARNING (serve: yellow) when a licence ends within DAYS days (30)"},
    {"--critical", "DAYS", kCheck | kServe, "CRITICAL (serve: orange) when a licence ends within DAYS days (7)"},
    {"--min-executions", "N", kCheck, "WARNING below N executions left, CRITICAL at none"},
    {"--unusable", "LEVEL", kCheck, "an unusable feature is warning (default), critical or ignore"},
    {"--now", "YYYY-MM-DDTHH:MM", kAll, "count days left from this local time, not the clock"},
    {"--timeout", "SECONDS", kAll, "give up on the licence manager after SECONDS (30)"},
    {"--help", nullptr, kAll, "this text"},
};

const char kListStatus[] =
    "Exit status: 0 something was found, 1 nothing was found (the licence manager\n"
    "is unreachable, lists no feature, or none matches) or the output could not be\n"
    "written, 2 usage error, 3 the licence manager did not answer in time.\n";

const char kCheckStatus[] =
    "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (a usage error).\n";

const char kServeStatus[] =
    "Exit status: 0 ended by SIGTERM or Ctrl-C, 1 cannot listen or the web\n"
    "configuration file is wrong (the message names its line), 2 usage error.\n";

unsigned bit(Command c) {
  switch (c) {
    case Command::keys: return kKeys;
    case Command::products: return kProducts;
    case Command::features: return kFeatures;
    case Command::serve: return kServe;
    case Command::check: break;
  }
  return kCheck;
}

const CommandEntry *findCommand(std::string_view name) {
  for (const CommandEntry &c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

const CommandEntry &entryOf(Command c) {
  for (const CommandEntry &s : kCommands)
    if (s.command == c) return s;
  return kCommands[0];
}

const OptionEntry *findOption(std::string_view name, Command c) {
  if (name == "-h") name = "--help";
  for (const OptionEntry &o : kOptions)
    if (name == o.name && (o.commands & bit(c))) return &o;
  return nullptr;
}

// A whole number in [0, max], digits only.
std::optional<long long> wholeNumber(std::string_view s, long long max) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

std::optional<double> seconds(const std::string &s) {
  if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return std::nullopt;
  char *end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v) || v <= 0 || v > 1e6) return std::nullopt;
  return v;
}

Parsed usageError(const std::string &message, const CommandEntry *command) {
  Parsed p;
  const bool check = command && command->command == Command::check;
  p.status = check ? static_cast<int>(Level::unknown) : 2;
  if (check) p.out = "KOVHASP UNKNOWN - " + message + "\n";
  p.error = "kovhasp: " + message + "\nTry 'kovhasp" +
            (command ? std::string(" ") + command->name : std::string()) + " --help'.\n";
  return p;
}

Parsed exitWith(int status, std::string out) {
  Parsed p;
  p.status = status;
  p.out = std::move(out);
  return p;
}

// Applies one option of `c` with its value; an error message, or "".
std::string apply(const OptionEntry &o, const std::string &value, Options &opt, bool &help) {
  const std::string_view name = o.name;
  if (name == "--help") {
    help = true;
  } else if (name == "--local") {
    opt.query.localOnly = true;
  } else if (name == "--json") {
    opt.format = Format::json;
  } else if (name == "--wide") {
    opt.whole = true;
  } else if (name == "--key") {
    opt.query.key = value;
  } else if (name == "--product") {
    opt.query.product = value;
  } else if (name == "--vendor") {
    opt.query.vendor = value;
  } else if (name == "--listen") {
    opt.listen = value;
  } else if (name == "--web.config.file") {
    if (value.empty()) return "option '--web.config.file' needs a file name";
    opt.webConfig = value;
  } else if (name == "--allow-host") {
    std::string host = value;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (char &c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host.empty()) return "option '--allow-host' needs a host name or address";
    opt.allowHosts.push_back(host);
  } else if (name == "--output") {
    if (value.empty()) return "option '--output' needs a file name";
    opt.output = value;
  } else if (name == "--format") {
    const Writer *w = writerNamed(value, opt.command);
    if (!w) return "unknown format '" + value + "'";
    opt.format = w->format;
  } else if (name == "--timeout") {
    const std::optional<double> s = seconds(value);
    if (!s) return "option '--timeout' takes a number of seconds above 0, not '" + value + "'";
    opt.timeout = *s;
  } else if (name == "--now") {
    opt.now = parseLocalMinute(value);
    if (!opt.now) return "option '--now' takes a local time as YYYY-MM-DDTHH:MM, not '" + value + "'";
  } else if (name == "--warning" || name == "--critical") {
    const std::optional<long long> days = wholeNumber(value, 100000);
    if (!days) return "option '" + std::string(name) + "' takes a number of days, not '" + value + "'";
    (name == "--warning" ? opt.thresholds.warningDays : opt.thresholds.criticalDays) =
        static_cast<int>(*days);
  } else if (name == "--min-executions") {
    const std::optional<long long> n = wholeNumber(value, 2147483647);
    if (!n) return "option '--min-executions' takes a count, not '" + value + "'";
    opt.minExecutions = static_cast<int>(*n);
  } else if (name == "--unusable") {
    if (value == "warning")
      opt.unusable = Level::warning;
    else if (value == "critical")
      opt.unusable = Level::critical;
    else if (value == "ignore")
      opt.unusable = Level::ok;
    else
      return "option '--unusable' takes warning, critical or ignore, not '" + value + "'";
  }
  return std::string();
}

}  // namespace

std::string generalHelp() {
  std::string s =
      "Usage: kovhasp COMMAND [OPTION...]\n"
      "       kovhasp --help [COMMAND] | --version\n"
      "\n"
      "Lists and checks the protection keys and licensed features that the licence\n"
      "manager on 127.0.0.1:1947 reports.\n"
      "\n"
      "Commands:\n";
  for (const CommandEntry &c : kCommands) {
    std::string line = std::string("  ") + c.name;
    line.resize(13, ' ');
    s += line + c.summary + "\n";
  }
  s += "\n'kovhasp COMMAND --help' (or 'kovhasp --help COMMAND') shows a command's options.\n";
  return s;
}

std::string commandHelp(Command c) {
  const CommandEntry &entry = entryOf(c);
  std::string s = std::string("Usage: kovhasp ") + entry.name + " [OPTION...]\n\n" + entry.description;
  s += "\nOptions (also as --option=VALUE):\n";
  std::size_t width = 0;
  for (const OptionEntry &o : kOptions)
    if (o.commands & bit(c))
      width = std::max(width, std::string(o.name).size() + (o.value ? std::string(o.value).size() + 1 : 0));
  for (const OptionEntry &o : kOptions) {
    if (!(o.commands & bit(c))) continue;
    std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
    left.resize(width + 4, ' ');
    s += left + o.help + "\n";
  }
  s += "\n";
  s += c == Command::check ? kCheckStatus : c == Command::serve ? kServeStatus : kListStatus;
  return s;
}

Parsed parseCommandLine(const std::vector<std::string> &args) {
  if (args.empty()) {
    Parsed p;
    p.status = 2;
    p.error = generalHelp();
    return p;
  }
  const std::string &first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    if (args.size() == 1) return exitWith(0, generalHelp());
    const CommandEntry *c = findCommand(args[1]);
    if (!c) return usageError("unknown command '" + args[1] + "'", nullptr);
    if (args.size() > 2) return usageError("unexpected argument '" + args[2] + "'", nullptr);
    return exitWith(0, commandHelp(c->command));
  }
  if (first == "--version") {
    if (args.size() > 1) return usageError("unexpected argument '" + args[1] + "'", nullptr);
    return exitWith(0, std::string("kovhasp ") + KOVHASP_VERSION_STRING + "\n");
  }
  const CommandEntry *command = findCommand(first);
  if (!command) return usageError("unknown command '" + first + "'", nullptr);

  Parsed p;
  Options &opt = p.options;
  opt.command = command->command;
  bool help = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string &arg = args[i];
    std::string name = arg, value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        hasValue = true;
      }
    }
    const OptionEntry *o = findOption(name, opt.command);
    if (!o) return usageError("unknown option '" + arg + "'", command);
    if (o->value && !hasValue) {
      if (i + 1 >= args.size()) return usageError("option '" + name + "' needs a value", command);
      value = args[++i];
    } else if (!o->value && hasValue) {
      return usageError("option '" + name + "' takes no value", command);
    }
    const std::string error = apply(*o, value, opt, help);
    if (!error.empty()) return usageError(error, command);
  }
  if (help) return exitWith(0, commandHelp(opt.command));
  p.run = true;
  return p;
}

}  // namespace kovhasp::tool
