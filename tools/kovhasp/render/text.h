// Texts from the page, made safe for each kind of output.  The page may
// hold any byte but zero: control bytes, quotes, backslashes, bytes of 0x80
// and above that form no valid UTF-8.
#ifndef KOVHASP_TOOL_TEXT_H
#define KOVHASP_TOOL_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kovhasp::tool {

// Reads one code point of UTF-8 at s[i] and moves i past it.  Returns the
// code point, or -1 for an ill-formed sequence, past whose longest valid
// beginning (at least one byte) i then moves.  Requires i < s.size().
long nextCodePoint(std::string_view s, std::size_t &i);

// Appends s as a JSON string, quotes included, in ASCII only: quotes,
// backslashes and control bytes escaped, other code points above 0x7E as
// \u escapes, each ill-formed sequence as U+FFFD.
void appendJson(std::string &out, std::string_view s);

// The most bytes the JSON string of an n-byte text takes: six for each byte
// (\u escapes), and the quotes.
constexpr std::size_t jsonRoom(std::size_t n) { return 6 * n + 2; }

// The same at `out`, which has jsonRoom(s.size()) bytes of room; returns the
// end of what it wrote.
char *writeJson(char *out, std::string_view s);

// s for a terminal: valid UTF-8 kept; control characters, format
// characters (the bidirectional controls among them), line and paragraph
// separators and bytes of ill-formed sequences shown as \xNN, one escape per
// byte, so nothing reaches the terminal as a command or reorders a line.
std::string forTerminal(std::string_view s);

// The columns a terminal gives code point cp: 0 for combining marks, 2 for
// East Asian wide and fullwidth characters, 1 otherwise.
std::size_t codePointWidth(unsigned long cp);

// The columns of s on a terminal; a byte of an ill-formed sequence counts
// as one.
std::size_t displayWidth(std::string_view s);

// s as a label value of the Prometheus text format: backslash, quote and
// line feed escaped, other control bytes and ill-formed sequences as U+FFFD.
std::string forPrometheus(std::string_view s);

// The most bytes that takes for an n-byte text: three for each byte (a
// control byte or an ill-formed one as U+FFFD).
constexpr std::size_t prometheusRoom(std::size_t n) { return 3 * n; }

// The same at `out`, which has prometheusRoom(s.size()) bytes of room;
// returns the end of what it wrote.
char *writePrometheus(char *out, std::string_view s);

}  // namespace kovhasp::tool

#endif
