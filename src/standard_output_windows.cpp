#include <iostream>

#include "standard_output.hpp"

namespace fibonacci {

LineOutput& standard_output() {
  // Through the runtime's text-mode stdout, which ends every line with CR LF.
  static StreamLineOutput output(std::cout);
  return output;
}

}  // namespace fibonacci
