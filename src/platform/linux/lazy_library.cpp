/*
 * Wraps dlopen and dlsym so that a failure becomes a stored message; after a failed open, lookups
 * give null without trying.
 */
#include "platform/linux/lazy_library.h"

#include <dlfcn.h>

namespace talvo::platform {

LibraryLoader::LibraryLoader(const char* soname) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) fail(dlerror());
}

void* LibraryLoader::find(const char* name) {
    if (!handle_) return nullptr;
    dlerror();  // the lookup's own failure only
    void* symbol = dlsym(handle_, name);
    if (!symbol) fail(dlerror());
    return symbol;
}

void LibraryLoader::fail(const char* reason) {
    // The first failure is kept, as later ones would hide the cause.
    if (!error_.empty()) return;
    error_ = std::string("Cannot load ") + soname_ + ": " + (reason ? reason : "unknown error");
}

}  // namespace talvo::platform
