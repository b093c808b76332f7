// talvo-local-service: a local HTTPS stand-in for the transcription service, the account API,
// the website's version file and the analytics endpoint. Binds to 127.0.0.1 only.
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app_time.h"
#include "context.h"
#include "whisper/model_fetch.h"

namespace {

using namespace talvo::local;

// Writes the JSON to a neighbouring ".tmp" file and renames it over `file`. Within one folder the
// rename replaces the name in one step, so a process polling for `file` sees either nothing (or
// the old file) or the whole JSON, not half of it. If the rename fails, the ".tmp" file stays
// behind.
bool write_ready_file(const std::filesystem::path& file, int port, int admin_port) {
    const nlohmann::json ready = {{"port", port}, {"admin_port", admin_port}, {"pid", getpid()}};
    const std::filesystem::path tmp = file.string() + ".tmp";
    {
        // The stream lives in a block of its own so that its destructor flushes and closes it
        // before the rename below gives the file its final name.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << ready.dump() << '\n';
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    return !ec;
}

// Settings shared by the HTTPS and the admin listener, which differ in `max_body`. It must run
// before a listener starts serving.
void configure(httplib::Server& server, size_t max_body) {
    server.set_tcp_nodelay(true);  // no small-write delay between headers and body
    server.set_keep_alive_timeout(120);
    server.set_keep_alive_max_count(1000000);
    server.set_read_timeout(30);
    server.set_write_timeout(30);
    server.set_payload_max_length(max_body);
    // httplib keeps a worker on a connection for as long as the connection is kept alive, idle
    // waits included, so with the 120 s keep-alive above the pool size bounds the clients served
    // at once, not just the running requests. The server takes ownership of the raw pointer.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // An exception that escapes a route handler becomes a JSON 500 with a fixed text; its own
    // message does not reach the client.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            answer_json(res, 500, {{"detail", "Internal error"}});
        });
    // The response headers carry the timing and the piece count to the log. A missing header reads
    // as an empty string, and its label is then dropped too: a request with both ends in "200 in
    // 0.42, pieces: 3", one with neither ends in "200".
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        const std::string seconds = res.get_header_value("X-Service-Seconds");
        const std::string pieces = res.get_header_value("X-Pieces");
        std::printf("[%s] %s %s %d%s%s%s%s\n", local_time_text(wall_seconds()).c_str(),
                    req.method.c_str(), req.path.c_str(), res.status, seconds.empty() ? "" : " in ",
                    seconds.c_str(), pieces.empty() ? "" : ", pieces: ", pieces.c_str());
        // Redirected to a file or pipe, stdout is block-buffered; without the flush a line would
        // show up much later.
        std::fflush(stdout);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // A client that hangs up in the middle of a response would otherwise end the whole process
    // with SIGPIPE; ignored, the write just fails with an error.
    std::signal(SIGPIPE, SIG_IGN);
    // Every file the service makes is its own alone (the outbox holds every sign-in code); the
    // few that others read are opened to them by name.
    umask(0077);
    Options options;
    std::string error;
    // A bad command line exits with 2 and the usage text; later start-up failures exit with 1, so
    // a calling script can tell them apart.
    if (!parse_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "talvo-local-service: %s\n%s", error.c_str(), usage_text());
        return 2;
    }
    Context ctx(options);
    // Must come before the TLS server is built, since its set-up callback reads the certificate
    // and key paths filled in here.
    if (!load_or_make_key_material(options.state_dir, &ctx.keys, &error, options.server_name)) {
        std::fprintf(stderr, "talvo-local-service: %s\n", error.c_str());
        return 1;
    }
    if (options.recognizer) {
        std::string summary;
        bool broken = false;
        RecognizerSettings settings;
        settings.engine = options.engine;
        settings.whisper_model = options.whisper_model.empty()
                                     ? std::string(whisper::DEFAULT_WHISPER_MODEL)
                                     : options.whisper_model;
        settings.model_dir = options.model_dir;
        settings.decoders = options.decoders;
        settings.decoder_settings = options.decoder_settings;
        settings.one_decoder = options.one_decoder;
        // Loading happens before any port is bound, so a client cannot connect while models are
        // still being fetched or read. Three outcomes: loaded; not loaded but not broken, which
        // leaves the service running with a warning; and broken, which ends it.
        const bool loaded = ctx.recognizer.load(settings, &summary, &error, &broken);
        // Printed even when loading failed: the summary may already hold the line saying why
        // Whisper was passed over for PocketSphinx.
        if (!summary.empty()) std::printf("%s\n", summary.c_str());
        std::fflush(stdout);
        if (broken) {
            // A model that is there but cannot be used is not silently replaced.
            std::fprintf(stderr, "talvo-local-service: %s\n", error.c_str());
            return 1;
        }
        if (!loaded)
            std::fprintf(stderr, "talvo-local-service: %s; English audio gets empty text\n",
                         error.c_str());
    }

    const std::string cert = ctx.keys.server_cert.string();
    const std::string key = ctx.keys.server_key.string();
    // httplib calls this from the SSLServer constructor. Returning false leaves the server
    // invalid, which the is_valid() test below turns into an exit; the last check refuses a key
    // that does not belong to the certificate.
    httplib::SSLServer server([&](SSL_CTX& ssl_ctx) {
        if (SSL_CTX_use_certificate_chain_file(&ssl_ctx, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(&ssl_ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(&ssl_ctx) != 1)
            return false;
        SSL_CTX_set_min_proto_version(&ssl_ctx, TLS1_2_VERSION);
        ctx.controls.install_tls_counters(&ssl_ctx);
        return true;
    });
    if (!server.is_valid()) {
        std::fprintf(stderr, "talvo-local-service: cannot use %s and %s\n", cert.c_str(),
                     key.c_str());
        return 1;
    }
    configure(server, options.max_body);
    add_transcribe_routes(server, ctx);
    add_account_routes(server, ctx);
    add_site_routes(server, ctx);

    // From here `port` is the port really bound, or -1 when binding failed. With --port 0 the
    // system picks it, so the messages and the ready file use `port`, not `options.port`.
    int port = options.port;
    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "talvo-local-service: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }

    httplib::Server admin;
    int admin_port = 0;
    std::thread admin_thread;
    if (options.test_controls) {
        // 1 << 20 is 1 MiB: the admin listener has its own body limit, independent of --max-body.
        configure(admin, 1 << 20);
        add_admin_routes(admin, ctx);
        admin_port = options.admin_port == 0 ? admin.bind_to_any_port("127.0.0.1")
                     : admin.bind_to_port("127.0.0.1", options.admin_port) ? options.admin_port
                                                                           : -1;
        if (admin_port <= 0) {
            std::fprintf(stderr, "talvo-local-service: cannot listen for test controls\n");
            return 1;
        }
        // listen_after_bind() blocks, so the admin listener gets a thread while the main thread
        // serves HTTPS.
        admin_thread = std::thread([&admin] { admin.listen_after_bind(); });
    }

    // Comes after both binds, so the port numbers in the file are final. Without test controls its
    // admin_port is 0.
    if (!options.ready_file.empty() && !write_ready_file(options.ready_file, port, admin_port)) {
        std::fprintf(stderr, "talvo-local-service: cannot write %s\n", options.ready_file.c_str());
        return 1;
    }
    std::printf("talvo-local-service: listening on https://127.0.0.1:%d", port);
    if (admin_port > 0) std::printf(" (test controls on http://127.0.0.1:%d)", admin_port);
    std::printf("\n");
    std::fflush(stdout);

    // Blocks until the HTTPS server stops. The admin listener is then stopped first, because
    // join() would otherwise wait for its loop forever.
    server.listen_after_bind();
    if (admin_thread.joinable()) {
        admin.stop();
        admin_thread.join();
    }
    return 0;
}
