// The transcription languages: the language box lists the names in this order, and the code
// of the chosen row is what the usage record's language_code holds and every transcription
// and meeting-chunk request sends.
#pragma once

#include <array>
#include <string_view>

namespace talvo {

struct LangOption {
    std::string_view name;
    std::string_view code;
};

inline constexpr std::array<LangOption, 45> LANG_OPTIONS = {{
    {"English (UK)", "en-GB"},
    {"English (US)", "en-US"},
    {"English (Australia)", "en-AU"},
    {"English (New Zealand)", "en-NZ"},
    {"English (India)", "en-IN"},
    {"French", "fr"},
    {"French (Canada)", "fr-CA"},
    {"German", "de"},
    {"Spanish", "es"},
    {"Spanish (Latin America)", "es-419"},
    {"Italian", "it"},
    {"Portuguese", "pt"},
    {"Portuguese (Brazil)", "pt-BR"},
    {"Dutch", "nl"},
    {"Polish", "pl"},
    {"Swedish", "sv"},
    {"Danish", "da"},
    {"Finnish", "fi"},
    {"Norwegian", "nb"},
    {"Russian", "ru"},
    {"Czech", "cs"},
    {"Romanian", "ro"},
    {"Hungarian", "hu"},
    {"Ukrainian", "uk"},
    {"Japanese", "ja"},
    {"Korean", "ko"},
    {"Mandarin (Simplified)", "zh"},
    {"Mandarin (Traditional)", "zh-TW"},
    {"Hindi", "hi"},
    {"Indonesian", "id"},
    {"Malay", "ms"},
    {"Vietnamese", "vi"},
    {"Tagalog", "tl"},
    {"Turkish", "tr"},
    {"Hebrew", "he"},
    {"Greek", "el"},
    {"Arabic", "ar"},
    {"Tamil", "ta"},
    {"Bulgarian", "bg"},
    {"Croatian", "hr"},
    {"Slovak", "sk"},
    {"Catalan", "ca"},
    {"Lithuanian", "lt"},
    {"Latvian", "lv"},
    {"Estonian", "et"},
}};

// The row of the first option whose code is exactly `code` (letter case counts); -1 for none.
int lang_index(std::string_view code);

}  // namespace talvo
