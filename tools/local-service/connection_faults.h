// Breaking a client's connection from inside a request handler, for the test controls.
#pragma once

#include <openssl/ssl.h>

#include <string_view>

namespace talvo::local {

// Resets the TCP connection under `ssl` (the peer sees a reset, not an orderly close). The
// descriptor number stays valid, pointing at an unconnected placeholder socket, so the
// server's own later writes and its close touch nothing else.
void reset_connection(const SSL* ssl);
// Closes the connection in an orderly way without an answer (the peer sees end of stream).
void close_connection(const SSL* ssl);
// Writes bytes on the TLS session as they are, outside the server's own response writing.
bool write_raw(const SSL* ssl, std::string_view bytes);

}  // namespace talvo::local
