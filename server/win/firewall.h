// The Windows Firewall rule that lets clients of other machines reach the
// Modbus listeners, through the firewall's COM interface (INetFwPolicy2).
#pragma once

#include <string>
#include <vector>

#include "addresses.h"

namespace tobrelio_server {

constexpr wchar_t FirewallRuleName[] = L"tobrelio-server Modbus TCP";

// Inbound TCP to the ports of the listeners other machines may reach (not
// loopback), for this program only; replaces a rule of the same name.
bool AddFirewallRule(const std::vector<ListenAddress> &listen, std::string *why);
// Removes the rule if the firewall shows one; none is no failure.
bool RemoveFirewallRule(std::string *why);

}  // namespace tobrelio_server
