/*
 * Builds the manual page as one roff string, from the command table that commandDocs() gives and
 * two blocks of fixed prose. Texts from the table are plain and pass through helpers that escape
 * them, while the fixed blocks are roff already and are appended as they stand, so a hyphen or
 * backslash added there has to be escaped by hand. The sections appear in the order of the appends
 * in manualPage(), and nothing is kept between calls. Each piece has to end in a line feed,
 * because a roff request counts only at the start of a line.
 */
#include "manual.h"

#include <string_view>
#include <vector>

#include "kovhasp_product.h"
#include "options.h"

namespace kovhasp::tool {

namespace {

// Text as roff prints it: backslashes and hyphens escaped, and no line
// that starts with a control character.
std::string escaped(std::string_view text) {
  std::string out;
  // The text is taken to start a line, even when the caller puts it in the middle of one. That
  // costs nothing in print: usage() passes single characters, so "..." becomes "\&.\&.\&.", and \&
  // has no width.
  bool lineStart = true;
  for (char c : text) {
    // Without the \& in front, roff would take a line such as ".prom files" for a request and drop
    // it from the page.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    // A lone backslash would begin a roff escape; \e prints one. A bare hyphen may be set as a
    // typographic one, while \- gives the minus sign that options are typed with.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    lineStart = c == '\n';
  }
  return out;
}

// A help text as paragraphs: blank lines part them, and lines indented by
// two spaces (a list the help aligns) are kept as they are.
std::string paragraphs(std::string_view text) {
  std::string out;
  // Whether an .nf block is open; it changes only together with the request written for it.
  bool verbatim = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack its line feed: find then gives npos, the line is all that remains,
    // and the empty rest ends the loop. A final line feed adds no extra blank line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const bool indented = line.rfind("  ", 0) == 0;
    // Only a change between the two kinds writes a request. "Use:\n  a\nEnd" becomes "Use:",
    // ".PP", ".nf", "  a", ".fi", "End", each on its line. A blank line is not indented, so it
    // closes a list before its own .PP.
    if (indented != verbatim) {
      out += indented ? ".PP\n.nf\n" : ".fi\n";
      verbatim = indented;
    }
    if (line.empty())
      out += ".PP\n";
    else
      out += escaped(line) + "\n";
  }
  // A list at the very end is closed here, or the options that manualPage() adds next would be set
  // unfilled too.
  if (verbatim) out += ".fi\n";
  return out;
}

// "install [OPTION...] | uninstall": words in capitals are the reader's.
std::string usage(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && ((text[j] >= 'A' && text[j] <= 'Z') || text[j] == '_')) ++j;
    // A run of capitals and underscores is one word, set in italics; any other character goes
    // through alone, so "[--key ID]" becomes "[\-\-key \fIID\fR]". Both branches move i on, which
    // ends the loop.
    if (j > i) {
      out += "\\fI" + escaped(text.substr(i, j - i)) + "\\fR";
      i = j;
    } else {
      out += escaped(text.substr(i, 1));
      ++i;
    }
  }
  return out;
}

// A raw string, so each backslash reaches roff as typed. The first request follows the opening
// bracket directly, as a line break there would put a blank line into the page.
const char kDescription[] = R"(.SH DESCRIPTION
.B kovhasp
answers \(lqwhich keys and licences does this machine see, and which are
about to end?\(rq without a host program of its own.
It asks the licence manager's web interface on 127.0.0.1:1947 for its feature
table, walks every record once, and prints the result as a table, as JSON or
in the Prometheus text format;
.B check
judges it as a monitoring plugin,
.B serve
answers Prometheus and people over HTTP, and
.B service
runs
.B serve
as a Windows service.
It never talks to a key itself.
.PP
Keys come in the order the page first names them, a key's products in the
order it first names them, and each product's records in page order.
A feature that a key lists more than once (one record per licence) is shown
once per record, each with its own licence; none is merged or dropped.
Every option also takes the form
.BR \-\-option = \fIVALUE\fP.
Texts are compared byte for byte, case-sensitively.
)";

// In the examples, \e at the end of a line prints the shell's backslash; a bare one would make
// roff join the two lines.
const char kReference[] = R"(.SH DAYS LEFT AND LOCAL TIME
The days left count whole days from now to the licence's end:
.B 12
means 12 to 13 days,
.B 0
less than a day,
.B expired
once the end has come; a record without an end date shows
.BR \- .
Licence dates carry no zone, and the licence manager writes them on this
machine, so they are read in the machine's local time zone everywhere: the
days left,
.BR check ,
the Prometheus start and end times, and
.BR \-\-now .
.SH OUTPUT
Tables are aligned columns, numbers to the right, by the width a terminal
gives each character.
Bytes that a terminal would act on are shown as
.BI \ex NN\c
: control bytes, bytes that are no valid UTF\-8, and format characters such
as the bidirectional controls.
.PP
.B \-\-json
writes one JSON array, one object per row, in the order of the table, as
plain ASCII (every other character a
.B \eu
escape; every ill-formed UTF\-8 sequence U+FFFD).
New members may be added; existing ones keep their names and meaning.
.PP
.B \-\-format prometheus
writes the text exposition format (0.0.4), every family with its
.B # HELP
and
.B # TYPE
line; the second and later records of one key, vendor, product and feature
carry a
.BR repeat =\(dq2\(dq,
\(dq3\(dq, ... label, so that no record is left out.
.SH METRIC FILES
.BI \-\-output " FILE"
writes to a new temporary file in
.IR FILE 's
directory, then renames it over
.IR FILE :
a reader sees the old file or the new one, whole.
Prometheus output replaces the file on every run, also when the scan failed
(it then says
.BR "kovhasp_up 0" );
tables and JSON replace it only when something was found.
If the file cannot be written, the old one is left untouched and the status
is 1.
.SH FILES
.TP
.I /usr/lib/systemd/system/kovhasp\-serve.service
.B kovhasp serve
as a system service, installed but not enabled:
.B systemctl enable \-\-now kovhasp\-serve
starts it now and at every boot.
.TP
.I /usr/lib/systemd/system/kovhasp\-textfile.timer
Every minute, the Prometheus text for the node exporter's textfile
collector, through
.IR kovhasp\-textfile.service :
.BR "systemctl enable \-\-now kovhasp\-textfile.timer" .
.TP
.I /usr/share/kovhasp/
The Prometheus alert rules and a scrape configuration to start from.
.SH EXAMPLES
.nf
kovhasp features \-\-local
kovhasp features \-\-key 314159265 \-\-json
kovhasp check \-\-warning 30 \-\-critical 7
kovhasp features \-\-format prometheus \-\-timeout 20 \e
    \-\-output /var/lib/prometheus/node\-exporter/kovhasp.prom
kovhasp serve \-\-listen 127.0.0.1:9947
kovhasp service install \-\-listen 0.0.0.0:9947 \-\-remote\-addr 192.0.2.10
.fi
.SH SEE ALSO
.BR systemctl (1),
.BR systemd.service (5).
The documentation of Kovhasp in
.I /usr/share/doc/kovhasp/
describes the library
.RB ( kovhasp.h ),
its C++ layer
.RB ( kovhasp.hpp ),
monitoring with Prometheus, and the releases.
)";

}  // namespace

std::string manualPage() {
  // Fetched once and walked twice, so the synopsis and the command sections list the same commands
  // in the same order.
  const std::vector<CommandDoc> docs = commandDocs();
  std::string s = ".\\\" Made by 'kovhasp --man' from the tool's command and option tables.\n";
  // The empty argument is the date. The version macro has to be a string literal, since it is
  // joined to its neighbours at compile time.
  s += ".TH KOVHASP 1 \"\" \"Kovhasp " KOVHASP_PRODUCT_VERSION "\" \"User Commands\"\n";
  // Name, \- and description stay on one line, the form from which whatis and apropos take their
  // entries.
  s += ".SH NAME\nkovhasp \\- list and check the protection keys and licences the local licence manager "
       "reports\n.SH SYNOPSIS\n";
  // Without .br, roff would fill the commands into one paragraph.
  for (const CommandDoc &d : docs) s += "\\fBkovhasp " + escaped(d.name) + "\\fR " + usage(d.usage) + "\n.br\n";
  s += "\\fBkovhasp \\-\\-help\\fR [\\fICOMMAND\\fR] | \\fBkovhasp \\-\\-version\\fR\n";
  s += kDescription;
  s += ".SH COMMANDS\n";
  for (const CommandDoc &d : docs) {
    // The quotes make the two words one argument of .SS.
    s += ".SS \"kovhasp " + escaped(d.name) + "\"\n";
    s += paragraphs(d.description);
    s += ".PP\nOptions:\n";
    for (const OptionDoc &o : d.options) {
      // .TP takes the next line as the tag and what follows as the indented text, so letter, name
      // and value must share one line. A letter of zero leaves out the short form, and a null
      // value marks an option that takes none.
      s += ".TP\n";
      if (o.letter) s += "\\fB\\-" + std::string(1, o.letter) + "\\fR, ";
      s += "\\fB" + escaped(o.name) + "\\fR";
      if (o.value) s += " \\fI" + escaped(o.value) + "\\fR";
      // The full stop is added here, so a help text in the table goes without one.
      s += "\n" + escaped(o.help) + ".\n";
    }
    // .PP ends the indent of the last option. No line feed is added after the status, so that text
    // must bring its own, or the next heading would be printed as part of it.
    s += ".PP\n" + escaped(d.status);
  }
  s += kReference;
  return s;
}

}  // namespace kovhasp::tool
