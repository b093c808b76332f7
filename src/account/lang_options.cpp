/*
 * Looks a language code up by scanning the option table from the top.
 */
#include "account/lang_options.h"

namespace talvo {

int lang_index(std::string_view code) {
    for (size_t i = 0; i < LANG_OPTIONS.size(); ++i)
        if (LANG_OPTIONS[i].code == code) return static_cast<int>(i);
    return -1;
}

}  // namespace talvo
