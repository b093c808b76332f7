#include "platform/process.h"

#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace talvo::platform {

namespace {

int g_termination_write = -1;

void on_termination_signal(int) {
    const int saved = errno;
    // Async-signal-safe; a full pipe already holds a request.
    [[maybe_unused]] const ssize_t n = ::write(g_termination_write, "q", 1);
    errno = saved;
}

int make_termination_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_termination_write = fds[1];
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    return fds[0];
}

}  // namespace

void ignore_file_size_signal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

int termination_request_fd() {
    static const int fd = make_termination_pipe();
    return fd;
}

void keep_clipboard_after_exit() {
    // The X clipboard lives only as long as its owner; nothing to render.
}

namespace {

// The read-only segments of one loaded program or library, less the part that the loader
// wrote (relocated data made read-only after loading), are pages of its file alone.
int drop_file_pages(dl_phdr_info* info, size_t, void*) {
    // The kernel's own page of code is not a file's.
    if (info->dlpi_name && std::strstr(info->dlpi_name, "linux-vdso")) return 0;
    const ElfW(Phdr)* relro = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type == PT_GNU_RELRO) relro = &h;
        // Code the loader patched in place: nothing of it is dropped.
        if (h.p_type == PT_DYNAMIC) {
            const auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + h.p_vaddr);
            for (; d->d_tag != DT_NULL; ++d) {
                if (d->d_tag == DT_TEXTREL ||
                    (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL)))
                    return 0;
            }
        }
    }
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || (h.p_flags & PF_W)) continue;
        // Whole pages inside the segment, outside the written part.
        uintptr_t start = (info->dlpi_addr + h.p_vaddr + page - 1) & ~(page - 1);
        uintptr_t end = (info->dlpi_addr + h.p_vaddr + h.p_memsz) & ~(page - 1);
        if (relro) {
            const uintptr_t r0 = (info->dlpi_addr + relro->p_vaddr) & ~(page - 1);
            const uintptr_t r1 = info->dlpi_addr + relro->p_vaddr + relro->p_memsz;
            if (r0 < end && r1 > start) {
                // The written part is at one end of a segment, as linkers lay it out.
                if (r0 <= start)
                    start = std::min(end, (r1 + page - 1) & ~(page - 1));
                else
                    end = r0;
            }
        }
        if (start < end) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
    return 0;
}

}  // namespace

void trim_working_set() {
    malloc_trim(0);
    // Dropping a page that holds only its file's content loses nothing: the next access maps
    // the same page again from the file cache. The list of loaded objects holds only objects
    // whose segments are all in place, and it stays as it is while the walk runs; the program
    // never unloads a library.
    dl_iterate_phdr(drop_file_pages, nullptr);
}

}  // namespace talvo::platform
