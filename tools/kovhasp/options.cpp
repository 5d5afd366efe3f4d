/*
 * Turns the command line into a Parsed: options to run with, or a text and an exit status. The
 * tables kCommands and kOptions drive the parser, the help texts and commandDocs alike, and each
 * option carries a mask of the commands that take it. parseCommandLine finds the command, looks up
 * each option with findOption and has apply check its value and store it in Options; rules that
 * involve several options come after the loop. The first error ends parsing through usageError.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "kovhasp.h"
#include "kovhasp_product.h"
#include "model/calendar.h"
#include "render/writers.h"

namespace kovhasp::tool {

namespace {

// One bit per command, so a set of commands is a sum: kLists is 1 + 2 + 4 = 7 and kAll is 1 + 2 +
// 4 + 8 + 16 = 31. kAll leaves out kService and kHash: service gets at these options through the
// kServe bit that bit() gives it, while hash takes only rows that name kHash.
enum : unsigned { kKeys = 1, kProducts = 2, kFeatures = 4, kCheck = 8, kServe = 16, kLists = 7, kAll = 31 };
// service takes serve's options and these.
enum : unsigned { kService = 32 };
// hash takes --cost, --help and --version only.
enum : unsigned { kHash = 64 };

// The tool's version, and the library ABI it reads keys through.
const std::string kVersionLine = "kovhasp " KOVHASP_PRODUCT_VERSION " (library " KOVHASP_VERSION_STRING ")\n";

// One command as the parser, the help and commandDocs see it. A row that stops before `usage`
// keeps the default; only service gives its own, because an action comes before its options.
struct CommandEntry {
  Command command;
  const char *name;
  const char *summary;                // one line in the general help
  const char *description;            // the command's help
  const char *usage = "[OPTION...]";  // what follows "kovhasp NAME"
};

// The order of the rows is the order in the general help and in commandDocs.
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
     "textfile collector: kovhasp_up, kovhasp_scan_failed{reason},\n"
     "kovhasp_scan_duration_seconds, kovhasp_features, kovhasp_features_in_state\n"
     "{state} (ended, critical, warning, unusable, executions, ok), and per record\n"
     "kovhasp_feature_info (its labels, the licence's own words among them),\n"
     "kovhasp_feature_licence_start_seconds, kovhasp_feature_licence_end_seconds,\n"
     "kovhasp_feature_executions and kovhasp_feature_unusable.\n"},
    {Command::check, "check", "a monitoring plugin: licence ends, executions, unusable features",
     "Checks the selected features as a monitoring plugin does: one status line,\n"
     "then '|' and performance data, and the status as exit code.  WARNING or\n"
     "CRITICAL when the days left of a licence that has not ended fall outside\n"
     "-w or -c; CRITICAL (or --ended) when one has ended; CRITICAL when a counted\n"
     "licence has no executions left; and as asked for fewer executions, unusable\n"
     "features and licences in words of no known form (an \"Expiration Date:\" is\n"
     "read as an end, \"Expired\" as ended).  The licence manager failing, listing\n"
     "nothing, or listing nothing that the selection matches is CRITICAL.\n"
     "\n"
     "-w and -c take the monitoring plugins' ranges of days left: N: alerts below\n"
     "N, ~:N above N, N:M outside N to M, @N:M inside it.  A bare N means \"ends\n"
     "within N days\", the same as N: (not the plugins' 0:N).  Two bare or N:\n"
     "thresholds with --warning below --critical are refused.\n"
     "Performance data: days_left_min (over licences that have not ended, with\n"
     "the ranges as given), features, ended, unusable, unknown_licences, and\n"
     "executions_min when executions are checked.\n"},
    {Command::serve, "serve", "an exporter for Prometheus, an inventory page and the JSON, over HTTP",
     "Answers over HTTP, reading the licence manager anew for every request:\n"
     "  /metrics       the series of 'features --format prometheus', for Prometheus\n"
     "  /              the inventory page: keys, features and days left, for a person\n"
     "  /api/features  what 'features --json' prints\n"
     "Requests that come while a scan is in flight share it.  A request waits for\n"
     "the scan until Prometheus' scrape time-out (its X-Prometheus-Scrape-Timeout-\n"
     "Seconds header) or --timeout, then answers with kovhasp_up 0.  SIGTERM or\n"
     "Ctrl-C ends it.\n"},
    {Command::service, "service", "serve as a Windows service: install, uninstall",
     "Windows only.  'install' registers kovhasp.exe with the service control manager\n"
     "as the service kovhasp, running 'serve' with the options given, under\n"
     "NT AUTHORITY\\LocalService, started automatically (delayed) at boot, and starts\n"
     "it.  Installing again tries the new options first, and keeps the service\n"
     "running as it was when they cannot serve.  Start, stop, the licence manager\n"
     "failing and recovering, errors in the configuration and refused logins (one\n"
     "entry a minute for each address and reason, with their number) go to the\n"
     "Application event log, source kovhasp.  When the\n"
     "address to listen on is not a loopback one, 'install' also adds a Windows\n"
     "Firewall rule that lets TCP in to the port, from --remote-addr only if given.\n"
     "'uninstall' stops the service and removes it, its event source and its rule.\n"
     "'run' is what the service control manager starts.  'install' and 'uninstall'\n"
     "need an administrator.\n",
     "install [OPTION...] | uninstall | run [OPTION...]"},
    {Command::hash, "hash", "a bcrypt hash of a password, for the web configuration file",
     "Reads a password and prints its bcrypt hash ($2y$...), for basic_auth_users in\n"
     "the file of --web.config.file.  From a terminal (a console on Windows) it asks\n"
     "twice, without echo; otherwise it reads the first line of standard input.\n"
     "The hash is all that goes to standard output:\n"
     "  kovhasp hash --cost 12 > prometheus.hash\n"},
};

// `value` does two jobs: it is the placeholder the help shows, and being null or not it tells the
// parser whether the option takes a value. `commands` is a mask of the bits above, tested against
// bit().
struct OptionEntry {
  const char *name;
  char letter;        // the short form -X; 0: none
  const char *value;  // null: the option takes none
  unsigned commands;
  const char *help;
};

// A new row also needs a branch in apply, or the option would be accepted and do nothing. A row
// with the kServe bit is passed on in serveArgs too. The defaults in parentheses are plain text,
// not read from Options or Policy, so a changed default has to be changed here as well.
const OptionEntry kOptions[] = {
    {"--key", 0, "ID", kProducts | kFeatures | kCheck, "only the key whose identifier is ID"},
    {"--product", 0, "NAME", kFeatures | kCheck, "only features of product NAME (\"\": of none)"},
    {"--vendor", 0, "TEXT", kFeatures | kCheck, "only features whose vendor text is TEXT"},
    {"--local", 0, nullptr, kAll, "only local keys"},
    {"--listen", 0, "ADDR:PORT", kServe, "where to listen (127.0.0.1:9947); :PORT: every interface"},
    {"--allow-host", 0, "NAME", kServe, "answer requests for host NAME too (again for more; '*': any)"},
    {"--web.config.file", 0, "FILE", kServe, "TLS, logins and headers from FILE, as Prometheus exporters take it"},
    {"--format", 0, "FORMAT", kLists, "table (the default), json, or prometheus (features)"},
    {"--json", 0, nullptr, kLists, "the same as --format json"},
    {"--wide", 0, nullptr, kLists, "show long texts whole instead of cut with \"...\""},
    {"--output", 0, "FILE", kLists, "write to FILE, replaced whole once the output is ready"},
    {"--warning", 'w', "RANGE", kCheck | kServe, "WARNING (serve: yellow) for days left outside RANGE (30)"},
    {"--critical", 'c', "RANGE", kCheck | kServe, "CRITICAL (serve: orange) for days left outside RANGE (7)"},
    {"--min-executions", 0, "N", kCheck | kServe,
     "WARNING below N executions left, CRITICAL at none (1; 0: not checked)"},
    {"--unusable", 0, "LEVEL", kCheck, "an unusable feature is warning (default), critical or ignore"},
    {"--unknown-licence", 0, "LEVEL", kCheck, "a licence in words of no known form is warning or ignore (default)"},
    {"--ended", 0, "LEVEL", kCheck, "a licence that has ended is critical (default), warning or ok"},
    {"--exclude", 0, "KEY[/P[/F]]", kCheck, "leave out key KEY, its product P or P's feature F (again for more)"},
    {"--now", 0, "YYYY-MM-DDTHH:MM", kAll, "count days left from this local time, not the clock"},
    {"--timeout", 't', "SECONDS", kAll, "give up on the licence manager after SECONDS (30)"},
    {"--remote-addr", 0, "LIST", kService, "install: the firewall rule admits only these addresses (a,b/24,...)"},
    {"--cost", 0, "N", kHash, "bcrypt's cost, 4 to 31: each check takes 2^N rounds (10)"},
    {"--version", 'V', nullptr, kAll | kHash, "the version, and nothing else"},
    {"--help", 'h', nullptr, kAll | kHash, "this text"},
};

const char kListStatus[] = "Exit status: 0 something was found; 1 the licence manager lists no feature,\n"
                           "or none matches; 2 usage error; 3 it did not answer in time (stalled, timeout);\n"
                           "4 nothing listens (refused); 5 its answer was no feature table (closed, reset,\n"
                           "truncated, http_error, too_large); 6 no memory, or the output could not be\n"
                           "written.  Standard error names the reason.  --output replaces FILE only when 0,\n"
                           "or with --format prometheus always but 6 (kovhasp_up and kovhasp_scan_failed\n"
                           "tell it).\n";

// check exits with the plugin levels, so here 2 means CRITICAL and a usage error is 3, while for
// the other commands a usage error is 2.
const char kCheckStatus[] = "Status line: OK, WARNING or CRITICAL with what was found, then '|' and the\n"
                            "performance data; a licence manager that fails is CRITICAL with the reason's\n"
                            "word (refused, closed, reset, truncated, http_error, stalled, timeout,\n"
                            "too_large, empty).\n"
                            "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (a usage error, no memory).\n";

const char kServeStatus[] = "Exit status: 0 ended by SIGTERM or Ctrl-C, 1 cannot listen or the web\n"
                            "configuration file is wrong (the message names its line), 2 usage error.\n";

const char kServiceStatus[] = "Exit status: 0 done, 1 a step failed (the message gives Windows' reason),\n"
                              "2 usage error.\n";

const char kHashStatus[] = "Exit status: 0 the hash is written, 1 no password (none read, empty, or the two\n"
                           "typed differ), 2 usage error, 6 the hash could not be made or written.\n";

const char *statusOf(Command c) {
  // Every command is named and there is no default label, so a compiler can warn about a command
  // added without a case. The three listing commands leave the switch for the text they share.
  // bit() and listingOf() are built the same way.
  switch (c) {
    case Command::hash: return kHashStatus;
    case Command::check: return kCheckStatus;
    case Command::serve: return kServeStatus;
    case Command::service: return kServiceStatus;
    case Command::keys:
    case Command::products:
    case Command::features: break;
  }
  return kListStatus;
}

// The bits to test an option's mask with. service yields two, 16 | 32 = 48, and so takes serve's
// options as well as --remote-addr; the result must therefore be tested with &, not compared for
// equality.
unsigned bit(Command c) {
  switch (c) {
    case Command::keys: return kKeys;
    case Command::products: return kProducts;
    case Command::features: return kFeatures;
    case Command::serve: return kServe;
    case Command::service: return kServe | kService;
    case Command::hash: return kHash;
    case Command::check: break;
  }
  return kCheck;
}

// The whole name must match, in lower case as the table has it; null tells parseCommandLine to
// report an unknown command.
const CommandEntry *findCommand(std::string_view name) {
  for (const CommandEntry &c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

const CommandEntry &entryOf(Command c) {
  for (const CommandEntry &s : kCommands)
    if (s.command == c) return s;
  // Keeps the returned reference valid should a command have no row.
  return kCommands[0];
}

// The option `name` (--name, or -X for its letter) of command c.
const OptionEntry *findOption(std::string_view name, Command c) {
  // "-w" is a letter; "--" is not, and as a name it matches no row.
  const bool letter = name.size() == 2 && name[0] == '-' && name[1] != '-';
  // Name and command must both fit: under keys, "-w" finds the row of --warning, but its mask 8 |
  // 16 = 24 shares no bit with 1, so the option is unknown there. The test for letter 0 keeps rows
  // without a short form from matching a NUL character.
  for (const OptionEntry &o : kOptions)
    if ((letter ? o.letter != 0 && name[1] == o.letter : name == o.name) && (o.commands & bit(c))) return &o;
  return nullptr;
}

// A whole number in [0, max], digits only.
std::optional<long long> wholeNumber(std::string_view s, long long max) {
  // At most 18 digits keep v below 10^18, so the sum in the loop cannot overflow a long long
  // before v is compared with max. Leading zeros are allowed but count as digits: "007" gives 7.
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
  // strtod would accept a leading sign or space, so these are refused before it runs.
  if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return std::nullopt;
  char *end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The end test refuses text after the number, such as "30s"; isfinite refuses "inf" and "nan",
  // which strtod reads. What passes lies above 0 and up to 1000000: "2.5" and "1e3" are both
  // valid.
  if (end != s.c_str() + s.size() || !std::isfinite(v) || v <= 0 || v > 1e6) return std::nullopt;
  return v;
}

// Only keys and products have listings of their own; every other command gets the features
// listing, so that --format and writeSettings have a value to work with.
Listing listingOf(Command c) {
  switch (c) {
    case Command::keys: return Listing::keys;
    case Command::products: return Listing::products;
    case Command::features:
    case Command::check:
    case Command::serve:
    case Command::service:
    case Command::hash: break;
  }
  return Listing::features;
}

// Builds the answer to a wrong command line. check is read by a monitoring system, so it also gets
// a KOVHASP UNKNOWN line in `out` and the level unknown as its status; other commands get 2 and
// the error text alone. With a null command, when none was recognised, the hint names just
// 'kovhasp --help'.
Parsed usageError(const std::string &message, const CommandEntry *command) {
  Parsed p;
  const bool check = command && command->command == Command::check;
  p.status = check ? static_cast<int>(Level::unknown) : 2;
  if (check) p.out = "KOVHASP UNKNOWN - " + message + "\n";
  p.error = "kovhasp: " + message + "\nTry 'kovhasp" + (command ? std::string(" ") + command->name : std::string()) +
            " --help'.\n";
  return p;
}

// For the texts that --help and --version ask for; `run` is left unset, so no command follows.
Parsed exitWith(int status, std::string out) {
  Parsed p;
  p.status = status;
  p.out = std::move(out);
  return p;
}

// Applies one option of `c` with its value; an error message, or "".
std::string apply(const OptionEntry &o, const std::string &value, Options &opt, bool &help, bool &version) {
  // The table holds a char pointer, and == on it would compare addresses; the view compares the
  // text.
  const std::string_view name = o.name;
  if (name == "--help") {
    // Only noted here. parseCommandLine acts on it after the loop, so a wrong option later on the
    // line is still an error.
    help = true;
  } else if (name == "--version") {
    version = true;
  } else if (name == "--local") {
    opt.query.localOnly = true;
  } else if (name == "--json") {
    // The same field as --format sets, so the later of the two wins.
    opt.format = Format::json;
  } else if (name == "--wide") {
    opt.whole = true;
  } else if (name == "--key") {
    opt.query.key = value;
  } else if (name == "--product") {
    // An empty value is kept: the optional then holds "", which asks for features without a
    // product, unlike an optional that was never set.
    opt.query.product = value;
  } else if (name == "--vendor") {
    opt.query.vendor = value;
  } else if (name == "--listen") {
    opt.listen = value;
  } else if (name == "--web.config.file") {
    if (value.empty()) return "option '--web.config.file' needs a file name";
    opt.webConfig = value;
  } else if (name == "--remote-addr") {
    opt.remoteAddresses = value;
  } else if (name == "--allow-host") {
    std::string host = value;
    // Brackets as a URL puts them around an IPv6 address are taken off: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // Host names do not depend on case, so they are kept in lower case. The cast to unsigned char
    // is needed because tolower is undefined for the negative values a plain char can hold.
    for (char &c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host.empty()) return "option '--allow-host' needs a host name or address";
    opt.allowHosts.push_back(host);
  } else if (name == "--output") {
    if (value.empty()) return "option '--output' needs a file name";
    opt.output = value;
  } else if (name == "--format") {
    // Looked up for the command's own listing, because formats differ between listings: the help
    // offers prometheus for features only. opt.command must therefore be set before the first
    // option is applied.
    const Writer *w = writerNamed(value, listingOf(opt.command));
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
    // Shared by both thresholds; the name picks the policy field written below. How the two relate
    // is checked only after the loop, since they may come in either order.
    const std::optional<DayRange> range = parseDayRange(value);
    if (!range)
      return "option '" + std::string(name) + "' takes days as N, N:, ~:N, N:M or @N:M (whole numbers), not '" + value +
             "'";
    (name == "--warning" ? opt.policy.warning : opt.policy.critical) = *range;
  } else if (name == "--cost") {
    // 99 merely bounds the parse; the range that counts is tested next, so "32" and "100" give the
    // same message.
    const std::optional<long long> n = wholeNumber(value, 99);
    if (!n || *n < 4 || *n > 31) return "option '--cost' takes a bcrypt cost from 4 to 31, not '" + value + "'";
    opt.hashCost = static_cast<int>(*n);
  } else if (name == "--min-executions") {
    // The limit is the largest 32-bit int, so the cast below keeps the value. 0 is accepted and
    // means that executions are not checked.
    const std::optional<long long> n = wholeNumber(value, 2147483647);
    if (!n) return "option '--min-executions' takes a count, not '" + value + "'";
    opt.policy.minExecutions = static_cast<int>(*n);
  } else if (name == "--unusable" || name == "--unknown-licence" || name == "--ended") {
    // The words each takes for a level, in the order the message lists them.
    static const struct {
      const char *option;
      // A pointer to member lets one loop set whichever of the three Policy fields the option
      // names.
      Level Policy::*level;
      // words[i] goes with levels[i]. A null word ends a shorter list, as for --unknown-licence,
      // and the loop stops there before it reads the level that was not given.
      const char *words[3];
      Level levels[3];
    } kLevels[] = {
        {"--unusable",
         &Policy::unusable,
         {"warning", "critical", "ignore"},
         {Level::warning, Level::critical, Level::ok}},
        {"--unknown-licence", &Policy::unknownLicence, {"warning", "ignore", nullptr}, {Level::warning, Level::ok}},
        {"--ended", &Policy::ended, {"critical", "warning", "ok"}, {Level::critical, Level::warning, Level::ok}},
    };
    for (const auto &l : kLevels) {
      if (name != l.option) continue;
      std::string listed;
      for (std::size_t i = 0; i < 3 && l.words[i]; ++i) {
        if (value == l.words[i]) {
          opt.policy.*l.level = l.levels[i];
          return std::string();
        }
        // Collects the words passed so far for the error message. A comma comes before a word that
        // has another after it, " or " before the last: three words read "warning, critical or
        // ignore", two read "warning or ignore".
        listed += (i == 0 ? "" : i + 1 < 3 && l.words[i + 1] ? ", " : " or ") + std::string(l.words[i]);
      }
      return "option '" + std::string(name) + "' takes " + listed + ", not '" + value + "'";
    }
  } else if (name == "--exclude") {
    const std::optional<Exclusion> e = parseExclusion(value);
    if (!e) return "option '--exclude' takes KEY, KEY/PRODUCT or KEY/PRODUCT/FEATURE, not '" + value + "'";
    // Each use adds an entry, whereas --key keeps only its last value. "12/Base/7" leaves out
    // feature 7 of product Base on key 12 and nothing else.
    opt.query.exclude.push_back(*e);
  }
  // Empty means the option was applied; parseCommandLine takes any other text as the error to
  // report.
  return std::string();
}

}  // namespace

WriteSettings writeSettings(const Options &o) {
  WriteSettings s;
  // The same listing that --format was looked up with, so the writer chosen there suits it.
  s.listing = listingOf(o.command);
  s.whole = o.whole;
  s.timeout = o.timeout;
  s.now = o.now;
  return s;
}

std::string generalHelp() {
  std::string s = "Usage: kovhasp COMMAND [OPTION...]\n"
                  "       kovhasp --help [COMMAND] | --version\n"
                  "\n"
                  "Lists and checks the protection keys and licensed features that the licence\n"
                  "manager on 127.0.0.1:1947 reports.\n"
                  "\n"
                  "Commands:\n";
  for (const CommandEntry &c : kCommands) {
    std::string line = std::string("  ") + c.name;
    // Pads indent and name to 13 columns so that the summaries line up: "keys" takes 6 and gets 7
    // spaces. A name of 11 characters would touch its summary, and a longer one would be cut.
    line.resize(13, ' ');
    s += line + c.summary + "\n";
  }
  s += "\n'kovhasp COMMAND --help' (or 'kovhasp --help COMMAND') shows a command's options.\n";
  return s;
}

std::string commandHelp(Command c) {
  const CommandEntry &entry = entryOf(c);
  std::string s = std::string("Usage: kovhasp ") + entry.name + " " + entry.usage + "\n\n" + entry.description;
  s += "\nOptions (also as --option=VALUE):\n";
  // Measured first over this command's options only, so the help column is no wider than they
  // need. For hash the longest is "--version", 4 + 9 = 13. The text to its left takes 6 + 9 = 15
  // characters and is padded to 13 + 4 = 17, which leaves two spaces before the help.
  std::size_t width = 0;
  for (const OptionEntry &o : kOptions)
    if (o.commands & bit(c))
      width = std::max(width, 4 + std::string(o.name).size() + (o.value ? std::string(o.value).size() + 1 : 0));
  for (const OptionEntry &o : kOptions) {
    if (!(o.commands & bit(c))) continue;
    std::string left = std::string(o.letter ? std::string("  -") + o.letter + ", " : "      ") + o.name +
                       (o.value ? std::string(" ") + o.value : "");
    left.resize(width + 4, ' ');
    s += left + o.help + "\n";
  }
  s += "\n";
  s += statusOf(c);
  return s;
}

// Hands out the tables as data, filtered by the same mask test as commandHelp, so documentation
// made from them names the same options as --help.
std::vector<CommandDoc> commandDocs() {
  std::vector<CommandDoc> docs;
  for (const CommandEntry &c : kCommands) {
    CommandDoc d{c.name, c.usage, c.summary, c.description, statusOf(c.command), {}};
    for (const OptionEntry &o : kOptions)
      if (o.commands & bit(c.command)) d.options.push_back({o.name, o.letter, o.value, o.help});
    docs.push_back(std::move(d));
  }
  return docs;
}

Parsed parseCommandLine(const std::vector<std::string> &args) {
  if (args.empty()) {
    Parsed p;
    p.status = 2;
    // Without any argument the general help is an error text with status 2; asked for with --help,
    // the same text is regular output with status 0.
    p.error = generalHelp();
    return p;
  }
  const std::string &first = args[0];
  // Only as the first argument do these take a command's name after them: 'kovhasp --help check'
  // gives the same text as 'kovhasp check --help'. The bare word help is known here alone.
  if (first == "--help" || first == "-h" || first == "help") {
    if (args.size() == 1) return exitWith(0, generalHelp());
    const CommandEntry *c = findCommand(args[1]);
    if (!c) return usageError("unknown command '" + args[1] + "'", nullptr);
    if (args.size() > 2) return usageError("unexpected argument '" + args[2] + "'", nullptr);
    return exitWith(0, commandHelp(c->command));
  }
  if (first == "--version" || first == "-V") {
    if (args.size() > 1) return usageError("unexpected argument '" + args[1] + "'", nullptr);
    return exitWith(0, kVersionLine);
  }
  // Errors up to here pass a null command, as there is none to name; those after it pass the
  // command, which gives check its plugin form.
  const CommandEntry *command = findCommand(first);
  if (!command) return usageError("unknown command '" + first + "'", nullptr);

  Parsed p;
  Options &opt = p.options;
  opt.command = command->command;
  bool help = false, version = false;
  std::size_t i = 1;
  // An action counts only straight after 'service'. An argument with a dash there is taken as an
  // option, and the missing action is reported after the loop, so that 'service --help' works.
  if (opt.command == Command::service && i < args.size() && args[i].rfind("-", 0) != 0) {
    opt.serviceAction = args[i++];
    if (opt.serviceAction != "install" && opt.serviceAction != "uninstall" && opt.serviceAction != "run")
      return usageError("unknown service action '" + opt.serviceAction + "'", command);
  }
  // Brings every spelling to one name and value: '--timeout=5', '--timeout 5', '-t5' and '-t 5'
  // all end as the --timeout row with "5".
  for (; i < args.size(); ++i) {
    const std::string &arg = args[i];
    std::string name = arg, value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      // The first '=' splits, so a value may hold more of them: '--product=a=b' gives "a=b".
      // '--product=' gives an empty value, which hasValue tells apart from none at all.
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        hasValue = true;
      }
    } else if (arg.size() > 2 && arg[0] == '-') {
      name = arg.substr(0, 2);  // -w30: the value joined to its letter
    }
    const OptionEntry *o = findOption(name, opt.command);
    if (!o) return usageError("unknown option '" + arg + "'", command);
    // Holds only for a letter with text joined to it, since long names have more than two
    // characters. Letters without a value cannot be bundled: '-Vh' is refused whole.
    if (name.size() == 2 && arg.size() > 2) {
      if (!o->value) return usageError("unknown option '" + arg + "'", command);
      value = arg.substr(2);
      hasValue = true;
    }
    if (o->value && !hasValue) {
      if (i + 1 >= args.size()) return usageError("option '" + name + "' needs a value", command);
      // Takes the next argument whatever it looks like, so '--product -x' selects the product
      // "-x", and the loop goes on behind it.
      value = args[++i];
    } else if (!o->value && hasValue) {
      return usageError("option '" + name + "' takes no value", command);
    }
    // A repeated option overwrites its earlier value, except --exclude and --allow-host, which
    // gather theirs.
    const std::string error = apply(*o, value, opt, help, version);
    if (!error.empty()) return usageError(error, command);
    // Keeps serve's options in one spelling, for running serve again with them: '-w 20' becomes
    // "--warning=20". The value has passed apply by now. --remote-addr stays out because its mask
    // lacks kServe.
    if (o->commands & kServe && std::string_view(o->name) != "--help" && std::string_view(o->name) != "--version")
      opt.serveArgs.push_back(std::string(o->name) + (o->value ? "=" + value : std::string()));
  }
  // With both given, help wins over the version. Both come before the checks below, so asking for
  // help does not need options that agree.
  if (help) return exitWith(0, commandHelp(opt.command));
  if (version) return exitWith(0, kVersionLine);
  // Two ranges of "ends within N days" can be compared; others are the
  // administrator's to choose.
  const DayRange &w = opt.policy.warning, &c = opt.policy.critical;
  // Applies only when both ranges have a lower bound, no upper one and are not inverted. Defaults
  // take part: '--critical 40' alone meets the default warning of 30 and is refused, as 30 < 40.
  // Equal bounds pass.
  if (!w.inside && !c.inside && w.low && c.low && !w.high && !c.high && *w.low < *c.low)
    return usageError("the warning days (" + std::to_string(*w.low) + ") are fewer than the critical days (" +
                          std::to_string(*c.low) +
                          "): a licence would be critical before it warns; give --warning at least "
                          "--critical",
                      command);
  if (opt.command == Command::service) {
    if (opt.serviceAction.empty()) return usageError("service needs install, uninstall or run", command);
    // 'service' and 'uninstall' are two arguments, so a third can only be an option the loop
    // accepted.
    if (opt.serviceAction == "uninstall" && args.size() > 2)
      return usageError("'service uninstall' takes no option", command);
    // findOption knows the command but not the action, so the loop takes this option for 'run'
    // too; the action is checked here.
    if (opt.remoteAddresses && opt.serviceAction != "install")
      return usageError("option '--remote-addr' belongs to 'service install'", command);
  }
  // Set at this one place, after every check, so a Parsed from usageError or exitWith does not
  // carry it.
  p.run = true;
  return p;
}

}  // namespace kovhasp::tool
