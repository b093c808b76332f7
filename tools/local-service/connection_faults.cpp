#include "connection_faults.h"

#include <sys/socket.h>
#include <unistd.h>

namespace talvo::local {

void reset_connection(const SSL* ssl) {
    if (!ssl) return;
    const int fd = SSL_get_fd(ssl);
    if (fd < 0) return;
    linger lg{1, 0};  // close with a reset
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    const int placeholder = ::socket(AF_INET, SOCK_STREAM, 0);
    if (placeholder < 0) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    // Replacing the descriptor releases the last reference to the connection: the reset goes
    // out now.
    ::dup2(placeholder, fd);
    ::close(placeholder);
}

void close_connection(const SSL* ssl) {
    if (!ssl) return;
    const int fd = SSL_get_fd(ssl);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool write_raw(const SSL* ssl, std::string_view bytes) {
    if (!ssl) return false;
    auto* s = const_cast<SSL*>(ssl);
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = SSL_write(s, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace talvo::local
