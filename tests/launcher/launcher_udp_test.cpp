/*
 * Checks the launcher's UDP port probe and search against real sockets, and the text helpers that
 * read or set the port of a "host:port" string. The first case compares descriptor counts before
 * and after each probe, so a socket left open would show. Ports are shared with the whole machine,
 * so where another program could hold one, the checks accept more than one result.
 */
#include "launcher/launcher_udp.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The count includes ".", ".." and the descriptor opendir itself uses, so only the difference
// between two calls means something.
int open_fd_count() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// Binds a UDP socket on 127.0.0.1 to an ephemeral port; Linux then refuses
// a bind of the same port on 0.0.0.0.
int hold_loopback_port(int* fd_out) {
  int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname reads back which.
  a.sin_port = 0;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *fd_out = fd;
  return ntohs(a.sin_port);
}

TEST(launcher_udp, held_port_reads_unavailable_and_probe_leaves_no_descriptor) {
  int fd = -1;
  int port = hold_loopback_port(&fd);
  ASSERT_GT(port, 0);
  // Taken while the held socket is open, which is why the count is one lower after close(fd).
  int before = open_fd_count();
  EXPECT_EQ(launcher_udp_port_available(port), 0);
  EXPECT_EQ(open_fd_count(), before);
  // The search skips the held port.
  int found = launcher_udp_find_free_port(port, 4);
  EXPECT_NE(found, port);
  EXPECT_EQ(open_fd_count(), before);
  close(fd);
  EXPECT_EQ(open_fd_count(), before - 1);
  EXPECT_EQ(launcher_udp_port_available(port), 1);
  EXPECT_EQ(open_fd_count(), before - 1);
}

TEST(launcher_udp, ranges) {
  EXPECT_EQ(launcher_udp_port_available(0), 0);
  EXPECT_EQ(launcher_udp_port_available(65536), 0);
  EXPECT_EQ(launcher_udp_port_available(-3), 0);
  // From 65530 only 65530..65535 are tried.
  int p = launcher_udp_find_free_port(65530, 32);
  EXPECT_TRUE(p == -1 || (p >= 65530 && p <= 65535)) << p;
  int fds[6];
  int held = 0;
  for (int port = 65530; port <= 65535; ++port) {
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a;
    // The zeroed address is INADDR_ANY, so each bind takes the port on all local IPv4 addresses.
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      fds[held++] = fd;
    } else {
      close(fd);
    }
  }
  // Only when this test holds all six ports is -1 certain; a port in another program's hands could
  // come free before the search.
  if (held == 6) {
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
  }
  for (int i = 0; i < held; ++i) close(fds[i]);
}

TEST(launcher_udp, guest_bind_text) {
  char buf[32];
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 32), -1);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, 15), -1);
  ASSERT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), 0);
  std::string s = buf;
  ASSERT_EQ(s.rfind("0.0.0.0:", 0), 0u);
  int port = std::stoi(s.substr(8));
  EXPECT_GE(port, 7778);
  EXPECT_LE(port, 7809);
}

TEST(launcher_udp, endpoint_port) {
  // The port is what follows the last colon, as "a:b:1234" shows; a missing, non-positive, too
  // large or overflowing number gives 7777.
  struct Case {
    const char* text;
    int port;
  } cases[] = {
      {nullptr, 7777},       {"", 7777},           {":", 7777},        {"host", 7777},
      {"host:", 7777},       {"host:9000", 9000},  {"a:b:1234", 1234}, {"h:65535", 65535},
      {"h:65536", 7777},     {"h:0", 7777},        {"h:-5", 7777},     {"h:99999999999999999999", 7777},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "null");
}

TEST(launcher_udp, endpoint_set_port) {
  char buf[128];
  std::strcpy(buf, ":");
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 9000), 0);
  EXPECT_STREQ(buf, "0.0.0.0:9000");
  std::strcpy(buf, "example.net:1");
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 7000), 0);
  EXPECT_STREQ(buf, "example.net:7000");
  std::strcpy(buf, "plainhost");
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 80), 0);
  EXPECT_STREQ(buf, "plainhost:80");
  std::string longhost(100, 'h');
  std::strcpy(buf, (longhost + ":5").c_str());
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 5), 0);
  // The host is cut to 63 characters, though all 100 would fit in buf.
  EXPECT_EQ(std::string(buf), std::string(63, 'h') + ":5");
  std::strcpy(buf, "h:1");
  EXPECT_EQ(launcher_endpoint_set_port(buf, 4, 9000), -1);  // "h:9000" does not fit
  EXPECT_EQ(launcher_endpoint_set_port(buf, 3, 1), -1);
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 10, 1), -1);
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 0), -1);
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 65536), -1);
}

}  // namespace
