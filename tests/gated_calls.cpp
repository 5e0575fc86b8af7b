// Preloaded into the program by the closing-wait tests (LD_PRELOAD): holds
// a call of tcsetattr, tcflush or read at a gate while the gate is shut, so that a
// test makes something happen at a chosen point of the wait (between its
// look at the terminal and its change of it, between a wake and the read
// that follows) however fast either side runs. FIBONACCI_GATES names the
// folder of the gates: while the file named after the call is there, the
// call waits, and a file of that name with ".held" added says so.
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// `folder`/`call` and `folder`/`call`.held, where the folder is named.
struct Gate {
  std::array<char, 4096> path{};
  std::array<char, 4096> held{};
  bool named = false;
};

Gate gate_of(const char* call) {
  Gate gate;
  // Read before anything waits: the program's own threads never change it.
  const char* folder = std::getenv("FIBONACCI_GATES");  // NOLINT(concurrency-mt-unsafe)
  if (folder == nullptr || std::strlen(folder) + std::strlen(call) + 8 > gate.path.size()) {
    return gate;
  }
  std::strcat(std::strcat(std::strcpy(gate.path.data(), folder), "/"), call);
  std::strcat(std::strcpy(gate.held.data(), gate.path.data()), ".held");
  gate.named = true;
  return gate;
}

void pass(const char* call) {
  const Gate gate = gate_of(call);
  if (!gate.named || access(gate.path.data(), F_OK) != 0) {
    return;
  }
  close(open(gate.held.data(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  const timespec moment{0, 1'000'000};
  while (access(gate.path.data(), F_OK) == 0) {
    nanosleep(&moment, nullptr);
  }
  unlink(gate.held.data());
}

// The C library's own `name`, which this library stands in front of.
template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));  // NOLINT
}

}  // namespace

extern "C" int tcsetattr(int fd, int action, const termios* settings) {
  pass("tcsetattr");
  static auto* const real = next<int(int, int, const termios*)>("tcsetattr");
  return real(fd, action, settings);
}

extern "C" int tcflush(int fd, int queue) {
  pass("tcflush");
  static auto* const real = next<int(int, int)>("tcflush");
  return real(fd, queue);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  pass("read");
  static auto* const real = next<ssize_t(int, void*, size_t)>("read");
  return real(fd, buffer, size);
}
