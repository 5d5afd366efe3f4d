// kovhasp hash: a bcrypt hash of a password for the web configuration
// file's basic_auth_users, on every system (no htpasswd needed).
#ifndef KOVHASP_TOOL_HASH_H
#define KOVHASP_TOOL_HASH_H

#include "options.h"

namespace kovhasp::tool {

// Reads the password (from a terminal twice, without echo; else the first
// line of standard input) and prints its hash.  Returns the exit status:
// 0 printed, 1 no password (none read, empty, or the two differ), 6 the
// hash could not be made.
int hashCommand(const Options &o);

}  // namespace kovhasp::tool

#endif
