/*
 * Decides which Host headers and tokens the preview server accepts. served_names builds the
 * accepted names once from the listening address, and host_names_server checks each Host against
 * them, both sides through usual_form so that different spellings of one address match.
 * access_token makes the token, and same_token checks a given one.
 */
#include "host/preview/preview_access.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/base/host_error.h"

namespace {

// The usual form of an address, or a name in lower case.
std::string usual_form(const std::string &name) {
    in_addr v4{};
    in6_addr v6{};
    char text[INET6_ADDRSTRLEN] = {};
    // Parsing and rewriting gives one spelling per address: '0:0:0:0:0:0:0:1' and '::0001' both
    // become '::1'.
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return inet_ntop(AF_INET, &v4, text, sizeof text);
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1)
        return inet_ntop(AF_INET6, &v6, text, sizeof text);
    std::string lower = name;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

bool is_loopback_address(const std::string &address) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return ntohl(v4.s_addr) >> 24 == 127;
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return usual_form(address) == "localhost";
}

std::vector<std::string> served_names(const std::string &listen) {
    std::vector<std::string> names{usual_form(listen)};
    const bool wildcard = names[0] == "0.0.0.0" || names[0] == "::";
    if (wildcard || is_loopback_address(listen))
        names.insert(names.end(), {"localhost", "127.0.0.1", "::1"});
    if (wildcard) {
        ifaddrs *interfaces = nullptr;
        if (getifaddrs(&interfaces) == 0) {
            for (const ifaddrs *i = interfaces; i; i = i->ifa_next) {
                const sockaddr *address = i->ifa_addr;
                if (!address) continue;
                char text[INET6_ADDRSTRLEN] = {};
                const char *written = nullptr;
                if (address->sa_family == AF_INET)
                    written = inet_ntop(AF_INET,
                                        &reinterpret_cast<const sockaddr_in *>(address)->sin_addr,
                                        text, sizeof text);
                else if (address->sa_family == AF_INET6)
                    written = inet_ntop(AF_INET6,
                                        &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr,
                                        text, sizeof text);
                if (written) names.push_back(written);
            }
            freeifaddrs(interfaces);
        }
        char host_name[256] = {};
        // One byte is held back so the name stays terminated even if gethostname truncates it.
        if (gethostname(host_name, sizeof host_name - 1) == 0 && host_name[0])
            names.push_back(usual_form(host_name));
    }
    return names;
}

bool host_names_server(const std::string &host, const std::vector<std::string> &names, int port) {
    std::string name;
    std::string rest;
    // A bracketed name must parse as IPv6, and whatever follows the bracket is the port part.
    if (!host.empty() && host[0] == '[') {
        const size_t end = host.find(']');
        if (end == std::string::npos) return false;
        name = host.substr(1, end - 1);
        in6_addr v6{};
        if (inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
        rest = host.substr(end + 1);
    } else {
        const size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos) rest = host.substr(colon);
    }
    // With port 8080, 'host:8080' passes while 'host' and 'host:' fail. With port 80, 'host'
    // passes.
    if (name.empty() || (rest.empty() ? port != 80 : rest != ":" + std::to_string(port)))
        return false;
    return std::find(names.begin(), names.end(), usual_form(name)) != names.end();
}

std::string access_token() {
    unsigned char bits[16];
    // getrandom may return fewer bytes than asked or be interrupted, so the loop runs until all 16
    // bytes are filled.
    for (size_t got = 0; got < sizeof bits;) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw HostError(std::string("cannot make a token: ") + std::strerror(errno));
        got += size_t(n);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bits)
        token += {kDigits[byte >> 4], kDigits[byte & 15]};
    return token;
}

bool same_token(const std::string &given, const std::string &token) {
    // A length mismatch is recorded up front and the loop still walks the whole token, comparing
    // missing given bytes as zero, so the time taken depends only on the token's length.
    unsigned difference = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < token.size(); ++i)
        difference |= unsigned(uint8_t(token[i]) ^ uint8_t(i < given.size() ? given[i] : 0));
    return difference == 0;
}
