// Text in the code pages of Windows.
#pragma once

#include <string>
#include <string_view>

namespace fibonacci {

// Returns `text`, written in code page `from`, as code page `to` writes it;
// a character that `to` lacks becomes the system's nearest match or '?'.
std::string convert_code_page(std::string_view text, unsigned from, unsigned to);

}  // namespace fibonacci
