// kovhasp service: serve as a Windows service, registered with and run by
// the service control manager.
#ifndef KOVHASP_TOOL_SERVICE_SERVICE_H
#define KOVHASP_TOOL_SERVICE_SERVICE_H

#include "options.h"

namespace kovhasp::tool::service {

// install, uninstall or run, as o.serviceAction says; the exit status.
int command(const Options &o);

// Registers the service to run serve with o.serveArgs, adds its event
// source and, for a listen address other than loopback, its firewall rule,
// and starts it.  (install.cpp)
int install(const Options &o);
// Stops and removes the service, its event source and its rule.
int uninstall();
// The service itself: hands this thread to the service control manager,
// which calls back to serve.  (run.cpp)
int run(const Options &o);

}  // namespace kovhasp::tool::service

#endif
