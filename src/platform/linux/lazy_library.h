// Shared libraries that the program needs only after start-up, opened on first use rather than
// by the loader at process start. The HTTPS client and the sound server's client each pull in
// a score of libraries of their own (TLS, Kerberos, LDAP, codecs ...), whose loading and
// constructors would otherwise stand between the start and the first window; opened on first
// use, they load on the worker that first needs them.
//
// A user of such a library defines the library's functions it calls itself, each one looking
// up its real function in a LazyLibrary's table and calling it, or failing the way the library
// fails (a null object, an error code) when the library is missing.
#pragma once

#include <mutex>
#include <string>

namespace talvo::platform {

// One attempt to open a library and look up its functions.
class LibraryLoader {
  public:
    // Opens `soname` with every symbol bound at once and none made visible to other libraries.
    explicit LibraryLoader(const char* soname);
    LibraryLoader(const LibraryLoader&) = delete;
    LibraryLoader& operator=(const LibraryLoader&) = delete;

    // Sets `function` to the library's function `name`, or to null when it has none.
    template <typename F>
    void bind(F*& function, const char* name) {
        function = reinterpret_cast<F*>(find(name));
    }
    // Empty when the library opened and had every function looked up so far; otherwise the
    // first failure, "Cannot load libpulse.so.0: {reason}".
    const std::string& error() const { return error_; }

  private:
    void* find(const char* name);
    void fail(const char* reason);

    const char* soname_;
    void* handle_ = nullptr;
    std::string error_;
};

// A library's table of functions (a struct of function pointers), filled by `fill` on the first
// call of get() from any thread; every later call waits for that one and shares its outcome. A
// library that opened stays open for the rest of the process.
template <typename Table>
class LazyLibrary {
  public:
    // Binds every entry of the table; may use it once the library's error() is empty.
    using Fill = void (*)(LibraryLoader& library, Table& table);

    LazyLibrary(const char* soname, Fill fill) : soname_(soname), fill_(fill) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The table with every function set; null when the library or one of them is missing.
    const Table* get() {
        std::call_once(once_, [this] {
            LibraryLoader library(soname_);
            fill_(library, table_);
            error_ = library.error();
        });
        return error_.empty() ? &table_ : nullptr;
    }

    // Why get() gives null, empty when it does not. Opens the library if nothing has yet; the
    // text stays the same for the rest of the process.
    const std::string& error() {
        get();
        return error_;
    }

  private:
    const char* soname_;
    Fill fill_;
    std::once_flag once_;
    Table table_{};
    std::string error_;
};

}  // namespace talvo::platform
