#include "standard_streams.hpp"

namespace fibonacci {

StandardStreams::StandardStreams(StandardHandles handles)
    : errors_(handles.error, nullptr),
      failures_(errors_),
      output_(handles.output, &failures_),
      input_buffer_(handles.input, failures_),
      input_(&input_buffer_) {}

}  // namespace fibonacci
