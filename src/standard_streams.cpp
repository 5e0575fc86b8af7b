/*
 * Builds the error stream first, without a report, because the failure report that output and
 * input share writes through it.
 */
#include "standard_streams.hpp"

namespace fibonacci {

StandardStreams::StandardStreams()
    : errors_(standard_handle(StandardStream::error), nullptr),
      failures_(errors_),
      output_(standard_handle(StandardStream::output), &failures_),
      input_buffer_(standard_handle(StandardStream::input), failures_),
      input_(&input_buffer_) {}

}  // namespace fibonacci
