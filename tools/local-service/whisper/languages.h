// The Whisper language of a request's language code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo::local::whisper {

// Whisper's language code ("en", "fr", "no", "zh", ...) for a language code of the app's
// language table ("en-GB" -> "en", "es-419" -> "es", "nb" -> "no", "zh-TW" -> "zh"); nullopt
// for any other code, whose language the recogniser then detects.
std::optional<std::string> whisper_language(std::string_view request_code);

}  // namespace talvo::local::whisper
