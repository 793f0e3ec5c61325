#pragma once

// A TCP port as every field, file reader and socket takes it (D42): a value
// outside the range is refused, never wrapped into it.
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;

constexpr bool IsValidPort(long long port) { return port >= kMinPort && port <= kMaxPort; }
