#pragma once
#include <functional>
#include <string>

// A TCP port as every field, file reader and socket takes it (D42): a value
// outside the range is refused, never wrapped into it.
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;

constexpr bool IsValidPort(long long port) { return port >= kMinPort && port <= kMaxPort; }

// The number a port text ("host:port", an element of a file) gives, read
// as strtoll reads it: leading blanks, a sign, the digits up to the first
// other character; 0 without digits. Never wraps.
long long PortNumber(const std::string& text);

// A port read from a file, a "host:port" text or the environment: `port`
// when it is valid, otherwise `fallback`, after one line to `log`:
// "<owner>: the port <port> is outside 1-65535, the port <fallback> is used".
int PortOrDefault(long long port, int fallback, const std::string& owner,
                  const std::function<void(const std::string&)>& log);
