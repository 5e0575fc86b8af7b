// The peer for the input figure: a plain buffered `std::cin >> int`, as a
// program that reads a count would usually be written.
#include <iostream>

int main() {
  int count = 0;
  std::cin >> count;
  std::cout << count << '\n';
  return 0;
}
