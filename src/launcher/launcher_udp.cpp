/*
 * Probes UDP ports by binding a short-lived IPv4 socket, and reads or rewrites the port in
 * endpoint text. The guest's bind address comes from scanning upward with that probe from 7778.
 * The probe closes its socket before returning, so a port reported free is not reserved for the
 * caller.
 */
#include "launcher/launcher_udp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int launcher_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return 0;
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok ? 1 : 0;
}

int launcher_udp_find_free_port(int first_port, int count) {
  if (first_port < 1 || first_port > 65535) first_port = kLauncherDefaultPort;
  if (count <= 0) count = 32;
  for (int i = 0; i < count; ++i) {
    int port = first_port + i;
    // A scan near the top ends early: from 65530 with a count of 32 it tries six ports, 65530 to
    // 65535, then returns -1.
    if (port > 65535) break;
    if (launcher_udp_port_available(port)) return port;
  }
  return -1;
}

int launcher_udp_prepare_guest_bind(char* buffer, int capacity) {
  if (!buffer || capacity < 16) return -1;
  int port = launcher_udp_find_free_port(kLauncherGuestFirstPort, kLauncherGuestPortCount);
  if (port < 0) return -1;
  int n = std::snprintf(buffer, static_cast<size_t>(capacity), "0.0.0.0:%d", port);
  return (n < 0 || n >= capacity) ? -1 : 0;
}

int launcher_endpoint_port(const char* endpoint) {
  if (!endpoint || !endpoint[0]) return kLauncherDefaultPort;
  const char* colon = std::strrchr(endpoint, ':');
  if (!colon || !colon[1]) return kLauncherDefaultPort;
  errno = 0;
  char* end = nullptr;
  // Parsing stops at the first non-digit: "host:7000x" gives 7000, while "host:x" gives 0 and so
  // falls back to the default port.
  long port = std::strtol(colon + 1, &end, 10);
  if (errno != 0 || port < 1 || port > 65535) return kLauncherDefaultPort;
  return static_cast<int>(port);
}

int launcher_endpoint_set_port(char* endpoint, int capacity, int port) {
  if (!endpoint || capacity < 4 || port < 1 || port > 65535) return -1;
  // The host part is copied aside: the text is rewritten over itself.
  char host[64];
  // Without a colon the whole text is the host, so "example" with port 7000 becomes
  // "example:7000". An empty host, as in ":7000", becomes 0.0.0.0.
  const char* colon = std::strrchr(endpoint, ':');
  size_t len = colon ? static_cast<size_t>(colon - endpoint) : std::strlen(endpoint);
  if (len > 63) len = 63;
  std::memcpy(host, endpoint, len);
  host[len] = 0;
  if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
  int n = std::snprintf(endpoint, static_cast<size_t>(capacity), "%s:%d", host, port);
  return (n < 0 || n >= capacity) ? -1 : 0;
}
