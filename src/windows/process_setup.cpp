#include "process_setup.hpp"

namespace fibonacci {

void prepare_standard_streams() {
  // Nothing to do: see the header.
}

}  // namespace fibonacci
