// Text in the code pages of Windows.
#pragma once

#include <span>
#include <string_view>

namespace fibonacci {

// Writes `text`, in code page `from`, into `room` as code page `to` writes
// it (a character that `to` lacks becomes the system's nearest match or
// '?') and returns it; empty when the text is empty, is longer than 512
// characters or does not fit. Takes no memory.
std::string_view convert_code_page(std::string_view text, unsigned from, unsigned to,
                                   std::span<char> room);

}  // namespace fibonacci
