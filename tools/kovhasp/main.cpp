// kovhasp: lists the protection keys, products and features that the licence
// manager on 127.0.0.1:1947 reports.  Exit status: 0 something was found,
// 1 nothing was found, 2 usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "kovhasp.hpp"
#include "output.h"
#include "rows.h"
#include "serve.h"

namespace {

using namespace kovhasp::tool;

constexpr int kFound = 0, kNothing = 1, kUsage = 2;

enum class Command { keys, products, features };
enum class Format { table, json, prometheus };

struct Options {
  Command command = Command::keys;
  Query query;
  Format format = Format::table;
  bool whole = false;
  bool help = false;
};

const char kUsageText[] =
    "Usage: kovhasp COMMAND [OPTION...]\n"
    "\n"
    "Lists the protection keys and licensed features that the licence manager on\n"
    "127.0.0.1:1947 reports.\n"
    "\n"
    "Commands:\n"
    "  keys       the keys, with their vendor and their numbers of products and features\n"
    "  products   the products of each key, with their numbers of features\n"
    "  features   one row per feature: key, vendor, product, feature number, local or\n"
    "             remote, access, unusable, licence\n"
    "\n"
    "Options: --help, --version; 'kovhasp COMMAND --help' for a command's options.\n"
    "Exit status: 0 something was found, 1 nothing was found (or the licence manager\n"
    "is unreachable), 2 usage error.\n";

const char kCommonOptions[] =
    "  --local          local keys only\n"
    "  --format FORMAT  one of those the usage line names; table by default\n"
    "  --json           the same as --format json\n"
    "  --wide           show long texts whole instead of cut with \"...\"\n"
    "  --help           this text\n"
    "\n"
    "Exit status: 0 something was found, 1 nothing was found (or the licence manager\n"
    "at 127.0.0.1:1947 is unreachable), 2 usage error.\n";

const char kKeysHelp[] =
    "Usage: kovhasp keys [--local] [--json | --format table|json] [--wide]\n"
    "\n"
    "Lists each key once: its identifier, the vendor text of its first feature,\n"
    "whether it is local or remote, and its numbers of products and features.\n"
    "\n";

const char kProductsHelp[] =
    "Usage: kovhasp products [--key ID] [--local] [--json | --format table|json] [--wide]\n"
    "\n"
    "Lists the products of each key (or of key ID) with their numbers of features.\n"
    "\n"
    "  --key ID         the key with identifier ID only\n";

const char kFeaturesHelp[] =
    "Usage: kovhasp features [--key ID] [--product NAME] [--vendor TEXT] [--local]\n"
    "                        [--json | --format table|json|prometheus] [--wide]\n"
    "\n"
    "Lists one row per feature: key, vendor, product, feature number, local or\n"
    "remote, access (Loc, Net, Disp), unusable, and the licence in words.\n"
    "--format prometheus writes the text format of a node exporter's textfile\n"
    "collector: one info series per feature and the licence end time, in seconds,\n"
    "where the licence has one.\n"
    "\n"
    "  --key ID         features of the key with identifier ID only\n"
    "  --product NAME   features of product NAME only\n"
    "  --vendor TEXT    features whose vendor text is TEXT only\n";

const char *helpText(Command c) {
  switch (c) {
    case Command::products: return kProductsHelp;
    case Command::features: return kFeaturesHelp;
    case Command::keys: break;
  }
  return kKeysHelp;
}

int usageError(const std::string &message, const char *command) {
  std::fprintf(stderr, "kovhasp: %s\nTry 'kovhasp%s%s --help'.\n", message.c_str(),
               command ? " " : "", command ? command : "");
  return kUsage;
}

// Parses argv into *o.  Returns -1 to go on, or the exit status.
int parse(int argc, char **argv, Options *o) {
  if (argc < 2) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    std::fputs(kUsageText, stdout);
    return kFound;
  }
  if (first == "--version") {
    std::printf("kovhasp %s\n", KOVHASP_VERSION_STRING);
    return kFound;
  }
  if (first == "serve") return serve(argc - 1, argv + 1);
  if (first == "keys")
    o->command = Command::keys;
  else if (first == "products")
    o->command = Command::products;
  else if (first == "features")
    o->command = Command::features;
  else
    return usageError("unknown command '" + std::string(first) + "'", nullptr);
  const char *cmd = argv[1];

  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg, value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      std::size_t eq = arg.find('=');
      if (eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        hasValue = true;
      }
    }
    const bool takesValue =
        name == "--key" || name == "--product" || name == "--vendor" || name == "--format";
    if (takesValue && !hasValue) {
      if (i + 1 >= argc) return usageError("option '" + std::string(name) + "' needs a value", cmd);
      value = argv[++i];
    } else if (!takesValue && hasValue) {
      return usageError("option '" + std::string(name) + "' takes no value", cmd);
    }

    const bool products = o->command == Command::products;
    const bool features = o->command == Command::features;
    if (name == "--help" || name == "-h") {
      o->help = true;
    } else if (name == "--local") {
      o->query.localOnly = true;
    } else if (name == "--json") {
      o->format = Format::json;
    } else if (name == "--wide") {
      o->whole = true;
    } else if (name == "--format") {
      if (value == "table")
        o->format = Format::table;
      else if (value == "json")
        o->format = Format::json;
      else if (value == "prometheus" && features)
        o->format = Format::prometheus;
      else
        return usageError("unknown format '" + std::string(value) + "'", cmd);
    } else if (name == "--key" && (products || features)) {
      o->query.key = std::string(value);
    } else if (name == "--product" && features) {
      o->query.product = std::string(value);
    } else if (name == "--vendor" && features) {
      o->query.vendor = std::string(value);
    } else {
      return usageError("unknown option '" + std::string(arg) + "'", cmd);
    }
  }
  if (o->help) {
    std::fputs(helpText(o->command), stdout);
    std::fputs(kCommonOptions, stdout);
    return kFound;
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
  // The same bytes on every system: no CR before each line feed.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  Options o;
  int status = parse(argc, argv, &o);
  if (status >= 0) return status;

  const kovhasp::FeatureList list = kovhasp::FeatureList::scan();
  const bool json = o.format == Format::json;
  std::string out;
  std::size_t found = 0;
  switch (o.command) {
    case Command::keys: {
      const auto rows = keyRows(list, o.query);
      found = rows.size();
      out = json ? keysJson(rows) : keysTable(rows, o.whole);
      break;
    }
    case Command::products: {
      const auto rows = productRows(list, o.query);
      found = rows.size();
      out = json ? productsJson(rows) : productsTable(rows, o.whole);
      break;
    }
    case Command::features: {
      const auto rows = featureRows(list, o.query);
      found = rows.size();
      out = json                             ? featuresJson(rows)
            : o.format == Format::prometheus ? featuresPrometheus(rows)
                                             : featuresTable(rows, o.whole);
      break;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "kovhasp: cannot write the output\n");
    return kNothing;
  }
  if (!list) {
    std::fprintf(stderr,
                 "kovhasp: the licence manager at 127.0.0.1:1947 is unreachable or lists no "
                 "feature\n");
    return kNothing;
  }
  if (found == 0) {
    std::fprintf(stderr, "kovhasp: no feature matches the selection\n");
    return kNothing;
  }
  return kFound;
}
