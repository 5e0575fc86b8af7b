// The wait for a key press that ends every run.
#pragma once

#include "standard_streams.hpp"

namespace fibonacci {

// Asks for a key and waits for one, the way the platform's console does it.
void wait_for_key_press(StandardStreams& streams);

}  // namespace fibonacci
