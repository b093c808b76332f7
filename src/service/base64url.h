// base64url without padding, the encoding of the three parts of a JSON Web Token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo {

std::string base64url_encode(std::string_view bytes);
// The bytes, or nothing when the text holds a character outside the alphabet or cannot be a
// whole encoding. A trailing "=" padding is tolerated.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace talvo
