/*
 * Looks a request's code up in a fixed table, row by row, and returns the language beside the
 * first match. Regional variants share a language, so several rows give the same answer.
 */
#include "languages.h"

#include <array>
#include <utility>

namespace talvo::local::whisper {
namespace {

// Every code the app's language box offers, with the Whisper language it names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 45> LANGUAGES = {{
    {"en-GB", "en"}, {"en-US", "en"}, {"en-AU", "en"}, {"en-NZ", "en"}, {"en-IN", "en"},
    {"fr", "fr"},    {"fr-CA", "fr"}, {"de", "de"},    {"es", "es"},    {"es-419", "es"},
    {"it", "it"},    {"pt", "pt"},    {"pt-BR", "pt"}, {"nl", "nl"},    {"pl", "pl"},
    {"sv", "sv"},    {"da", "da"},    {"fi", "fi"},    {"nb", "no"},    {"ru", "ru"},
    {"cs", "cs"},    {"ro", "ro"},    {"hu", "hu"},    {"uk", "uk"},    {"ja", "ja"},
    {"ko", "ko"},    {"zh", "zh"},    {"zh-TW", "zh"}, {"hi", "hi"},    {"id", "id"},
    {"ms", "ms"},    {"vi", "vi"},    {"tl", "tl"},    {"tr", "tr"},    {"he", "he"},
    {"el", "el"},    {"ar", "ar"},    {"ta", "ta"},    {"bg", "bg"},    {"hr", "hr"},
    {"sk", "sk"},    {"ca", "ca"},    {"lt", "lt"},    {"lv", "lv"},    {"et", "et"},
}};

}  // namespace

// The match is exact, case included: "en-GB" gives "en", but plain "en" has no row and gives
// nullopt. A row added to the table needs the array's size raised with it.
std::optional<std::string> whisper_language(std::string_view request_code) {
    for (const auto& [code, language] : LANGUAGES)
        if (code == request_code) return std::string(language);
    return std::nullopt;
}

}  // namespace talvo::local::whisper
