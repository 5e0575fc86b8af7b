// Preloaded into the program by the closing-wait tests (LD_PRELOAD): holds
// a call of tcsetattr, tcflush or read at a gate while the gate is shut, so
// that a test makes something happen at a chosen point of the wait
// (between its look at the terminal and its change of it, between a wake
// and the read that follows) however fast either side runs. FIBONACCI_GATES
// names the folder of the gates: while the file named after the call is
// there, the call waits, and a file of that name with ".held" added says so.
// A file of that name with ".pass" added lets one call through the shut
// gate, which takes it away.
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void pass(const char* call) {
  // Read as the call is made: the program's own threads never change it.
  const char* folder = std::getenv("FIBONACCI_GATES");  // NOLINT(concurrency-mt-unsafe)
  std::array<char, 4096> gate{};
  std::array<char, 4096> held{};
  std::array<char, 4096> passing{};
  if (folder == nullptr ||
      std::snprintf(gate.data(), gate.size(), "%s/%s", folder, call) >= int{gate.size()} ||
      std::snprintf(held.data(), held.size(), "%s.held", gate.data()) >= int{held.size()} ||
      std::snprintf(passing.data(), passing.size(), "%s.pass", gate.data()) >=
          int{passing.size()} ||
      access(gate.data(), F_OK) != 0) {
    return;
  }
  close(open(held.data(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  const timespec moment{0, 1'000'000};
  while (access(gate.data(), F_OK) == 0 && unlink(passing.data()) != 0) {
    nanosleep(&moment, nullptr);
  }
  unlink(held.data());
}

// The C library's own `name`, which this library stands in front of.
template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));  // NOLINT
}

}  // namespace

// (The C library's headers name the parameters with reserved names.)
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" int tcsetattr(int fd, int action, const termios* settings) {
  pass("tcsetattr");
  return next<int(int, int, const termios*)>("tcsetattr")(fd, action, settings);
}

extern "C" int tcflush(int fd, int queue) {
  pass("tcflush");
  return next<int(int, int)>("tcflush")(fd, queue);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  pass("read");
  return next<ssize_t(int, void*, size_t)>("read")(fd, buffer, size);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
