#pragma once
// How numeric addresses read, whatever the system: the rows that the POSIX
// stream's test (tst_stream) and the Windows one (tst_winsockstream) share.
// Interface names are each system's own, and their rows stay with each test.
#include <string>
#include <vector>

namespace addresscases {

struct Numeric {
  const char* name;
  std::string text;
  bool numeric;
  bool v6;
  std::string bytes; // all sixteen
};

inline const std::vector<Numeric>& NumericRows() {
  static const std::string loop6 = std::string(15, '\0') + '\1';
  static const std::vector<Numeric> rows = {
      {"v4", "127.0.0.1", true, false, std::string("\x7F\0\0\1", 4) + std::string(12, '\0')},
      {"v4 high bytes", "192.168.255.1", true, false,
       std::string("\xC0\xA8\xFF\x01", 4) + std::string(12, '\0')},
      {"v6 loopback", "::1", true, true, loop6},
      {"v4 mapped", "::ffff:10.0.0.1", true, true,
       std::string(10, '\0') + std::string("\xFF\xFF\x0A\0\0\1", 6)},
      {"brackets are the caller's", "[::1]", false, false, ""},
      {"a name", "localhost", false, false, ""},
      {"short v4", "127.1", false, false, ""},
      {"empty", "", false, false, ""},
  };
  return rows;
}

// A scoped address whose scope is a number, or no interface at all.
struct Scoped {
  const char* name;
  const char* text;
  bool numeric;
  long long scope;
};

inline const std::vector<Scoped>& ScopedRows() {
  static const std::vector<Scoped> rows = {
      {"link-local, interface by number", "fe80::1%1", true, 1},
      {"largest number", "fe80::1%4294967295", true, 4294967295LL},
      {"no scope", "fe80::1", true, 0},
      {"an interface nobody has", "fe80::1%nosuchif0", false, 0},
      {"a number beyond 32 bits", "fe80::1%4294967296", false, 0},
      {"nothing after the %", "fe80::1%", false, 0},
      {"a scope on IPv4", "127.0.0.1%lo", false, 0},
      {"brackets are still the caller's", "[fe80::1%lo]", false, 0},
  };
  return rows;
}

} // namespace addresscases
