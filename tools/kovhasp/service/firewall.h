// The Windows Firewall rule that lets scrapes in to the service's port,
// through the firewall's own COM interface (INetFwPolicy2).
#ifndef KOVHASP_TOOL_SERVICE_FIREWALL_H
#define KOVHASP_TOOL_SERVICE_FIREWALL_H

#include <string>

namespace kovhasp::tool::service {

// Adds (or replaces) the inbound rule "kovhasp" for TCP to `port` of `exe`,
// from `remote` (the firewall's address list syntax; "" is any address).
// False with the reason in *error.
bool addFirewallRule(const std::wstring &exe, unsigned short port, const std::string &remote, std::string *error);

// Removes the rule; one that is not there is no error.
bool removeFirewallRule(std::string *error);

}  // namespace kovhasp::tool::service

#endif
