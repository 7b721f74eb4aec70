#pragma once
// Small helpers of the netplay lobby: whether a UDP port can be bound on this
// machine (bound and closed at once; nothing is ever sent), a free port, the
// guest's local bind address, and the port of a "host:port" endpoint text.

constexpr int kLauncherDefaultPort = 7777;
constexpr int kLauncherGuestFirstPort = 7778;
constexpr int kLauncherGuestPortCount = 32;

// 1 when an IPv4 UDP socket binds to 0.0.0.0:port, else 0.
int launcher_udp_port_available(int port);
// First port from `first_port` upward (7777 when out of range), at most
// `count` ports (32 when count <= 0), never past 65535; -1 when none binds.
int launcher_udp_find_free_port(int first_port, int count);
// "0.0.0.0:<port>" for the first free guest port; 0, or -1.
int launcher_udp_prepare_guest_bind(char* buffer, int capacity);
// The port after the last colon, 7777 when missing or out of range.
int launcher_endpoint_port(const char* endpoint);
// Rewrites `endpoint` in place with a new port; 0 when it fit, else -1.
int launcher_endpoint_set_port(char* endpoint, int capacity, int port);
