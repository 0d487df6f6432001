// Who may speak to the preview's server: a browser that names it by one of its own addresses in
// the Host header, and, when it listens beyond loopback, carries its token.
#ifndef ORMELT_HOST_PREVIEW_PREVIEW_ACCESS_H
#define ORMELT_HOST_PREVIEW_PREVIEW_ACCESS_H

#include <string>
#include <vector>

// True for the addresses that only this machine can reach: 127.0.0.0/8, ::1, ::ffff:127.x.y.z
// (as addresses, however written) and "localhost".
bool is_loopback_address(const std::string &address);

// The names a browser may give in the Host header to reach a server listening on `listen`: the
// address as given; the loopback names when it is loopback; every address of this machine's
// interfaces and its host name when it is a wildcard address (0.0.0.0, ::). Addresses in their
// usual form, IPv6 without brackets; names in lower case.
std::vector<std::string> served_names(const std::string &listen);

// True when `host`, a Host header, is one of `names` and names `port`: with ":port", or without
// when the port is 80, as browsers leave it out then.
bool host_names_server(const std::string &host, const std::vector<std::string> &names, int port);

// A new token for a server that other machines reach: 128 bits from the system's random source,
// in hexadecimal.
std::string access_token();

// True when `given` is `token`, compared in a time that does not depend on where the two differ.
bool same_token(const std::string &given, const std::string &token);

#endif
