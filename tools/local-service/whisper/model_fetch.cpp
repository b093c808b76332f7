/*
 * Turns a model's folder or hub name into a local folder holding its files, going to the network
 * when the cache has no complete copy. resolve_model tries an existing folder, then the snapshot
 * that refs/main points to, and then hands over to fetch_repo. For each file, fetch_repo asks
 * file_info for commit, ETag and size, lets fetch_blob store the content under its ETag, and links
 * it into the snapshot folder. The ref is written after the last file, so a broken-off fetch
 * leaves no ref to its half-filled snapshot. Failures travel back as nullopt or false with a text
 * in *error.
 */
#include "model_fetch.h"

#include <openssl/evp.h>

#include <curl/curl.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace talvo::local::whisper {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one both come back as an empty string, so callers treat them
// alike.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool offline() {
    const std::string v = lower(env("HF_HUB_OFFLINE"));
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

// A part of a hub name: letters, digits, '.', '_' and '-', not starting with a '.' or '-',
// so that it names one folder of the cache and nothing above it.
bool valid_name_part(std::string_view s) {
    // The empty test comes first because front() on an empty view is undefined. A '/' is not in
    // the allowed set below, so a part cannot hold a path.
    if (s.empty() || s.size() > 96 || s.front() == '.' || s.front() == '-') return false;
    if (s.find("..") != std::string_view::npos) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

// A commit or an ETag as a file name: letters and digits only.
bool valid_key(std::string_view s) {
    // With no '.' or '/' allowed, the key can be joined to a cache folder without leaving it.
    // Commits and ETags from the server, and the commit read from refs/main, pass through here
    // before they become paths.
    return !s.empty() && s.size() <= 128 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
}

// Accepts lower-case digits only, the form file_sha256 writes, so that the two can be compared as
// plain text.
bool is_sha256(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
               return std::isdigit(c) || (c >= 'a' && c <= 'f');
           });
}

// Also removes the CR and LF that curl leaves at the end of a header line.
std::string trim(std::string s) {
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    return s;
}

// An ETag header's value without its weak mark and quotes.
std::string etag_value(std::string v) {
    v = trim(std::move(v));
    // The weak mark stands outside the quotes, so it has to go first: W/"abc" becomes "abc" in
    // quotes and then abc. The length test below keeps a single quote character from counting as
    // both ends.
    if (v.rfind("W/", 0) == 0) v.erase(0, 2);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// Nineteen digits at most stay below the 64-bit limit of about 1.8e19, so std::stoull cannot
// overflow. The empty result keeps a missing or odd header apart from a real size of 0.
std::optional<std::uint64_t> parse_size(const std::string& v) {
    if (v.empty() || v.size() > 19 ||
        !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoull(v);
}

// Decimal units, rounded to the nearest by adding half a unit before the division: 1,500,000 bytes
// give 2,000,000 / 1,000,000 = 2 MB, and 2,400 bytes give 2 kB.
std::string megabytes(std::uint64_t bytes) {
    if (bytes < 1'000'000) return std::to_string((bytes + 500) / 1000) + " kB";
    return std::to_string((bytes + 500'000) / 1'000'000) + " MB";
}

// The files a snapshot holds: the tokenizer as tokenizer.json, or as its three older files.
const std::array<const char*, 4> MODEL_FILES = {"config.json", "generation_config.json",
                                                "preprocessor_config.json", "model.safetensors"};
const std::array<const char*, 3> OLD_TOKENIZER_FILES = {"vocab.json", "merges.txt",
                                                        "added_tokens.json"};

// Checks presence, not content. is_regular_file follows links, so a snapshot entry whose blob was
// deleted counts as absent and leads to a new fetch. The error_code overloads turn a failed lookup
// into false instead of an exception.
bool snapshot_complete(const fs::path& dir) {
    std::error_code ec;
    for (const char* file : MODEL_FILES)
        if (!fs::is_regular_file(dir / file, ec)) return false;
    if (fs::is_regular_file(dir / "tokenizer.json", ec)) return true;
    for (const char* file : OLD_TOKENIZER_FILES)
        if (!fs::is_regular_file(dir / file, ec)) return false;
    return true;
}

// Returns an empty string when the file is missing or its first line is no valid key;
// resolve_model takes that as "not fetched yet".
std::string read_ref(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string commit;
    if (in) std::getline(in, commit);
    commit = trim(commit);
    return valid_key(commit) ? commit : std::string();
}

// A time limit in seconds from the environment, as other tools of the model cache read it.
long seconds_from_env(const char* name, long fallback) {
    const std::string v = env(name);
    if (v.empty() || v.size() > 12 ||
        !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }))
        return fallback;
    // The lower bound matters: curl reads 0 as "no limit" for the timeouts set from here, so a 0
    // in the environment becomes 1 second. Values such as "-5" or "0.5" are not all digits and
    // have already given the fallback.
    return std::clamp(std::stol(v), 1L, 1'000'000L);
}

// curl's global set-up must be done before the first handle is made; call_once makes simultaneous
// first callers wait for it.
void global_curl_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The settings every request shares: certificates verified (the system's authorities), only
// HTTP and HTTPS, a connection made within 15 s, and an answer that stalls longer than
// HF_HUB_DOWNLOAD_TIMEOUT (60 s by default) ends.
void common_options(CURL* curl, const std::string& url) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#if defined(_WIN32)
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // Together with the next option this ends a transfer that stays below 1 byte per second for
    // the whole period. No total time is set here, so a large file may take as long as it needs
    // while data keeps coming; file_info adds a total limit of its own.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds_from_env("HF_HUB_DOWNLOAD_TIMEOUT", 60));
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "talvo-local-service");
}

// The headers of the latest answer (a redirect's are dropped when the next answer starts).
struct Headers {
    // Stays 0 until a status line has been read.
    long status = 0;
    std::map<std::string, std::string> values;  // lower-case name -> value
    std::string get(const char* name) const {
        const auto found = values.find(name);
        return found == values.end() ? std::string() : found->second;
    }
};

// Called by curl once for each header line. It must return the full byte count, since any other
// value makes curl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* headers = static_cast<Headers*>(user);
    const std::string line(data, size * count);
    // A status line opens a new answer, so the values of the one before are dropped. After
    // followed redirects, on_body therefore sees the status and headers of the final answer. From
    // "HTTP/1.1 206 Partial Content" the two reads below take the version and then 206.
    if (line.rfind("HTTP/", 0) == 0) {
        headers->values.clear();
        std::istringstream in(line);
        std::string version;
        in >> version >> headers->status;
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        // Splits at the first colon, so a URL in the value keeps its own. Names are stored in
        // lower case, which is why get must be asked with lower-case names; a repeated header
        // keeps its last value.
        headers->values[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return size * count;
}

// What the hub says of one file of the repository.
struct FileInfo {
    // Set for a 404 or 403 answer; the other fields are then left empty.
    bool missing = false;  // the repository has no such file
    std::string commit, etag, url;
    std::uint64_t size = 0;
};

std::string join_url(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    const auto scheme = base.find("://");
    const auto path = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    const std::string origin = path == std::string::npos ? base : base.substr(0, path);
    return location.rfind('/', 0) == 0 ? origin + location : origin + "/" + location;
}

// Asks for a file's facts without its content. Redirects are not followed by curl here, because
// the redirect answer itself can carry the commit, ETag and size, which the storage server behind
// it need not repeat. nullopt means failure; a file the repository lacks is a normal result with
// missing set.
std::optional<FileInfo> file_info(const std::string& url, std::string* error) {
    std::string current = url;
    // At most five requests; a fifth answer that still points elsewhere ends in the error after
    // the loop.
    for (int hop = 0; hop < 5; ++hop) {
        CURL* curl = curl_easy_init();
        if (!curl) {
            *error = "cannot start a request";
            return std::nullopt;
        }
        Headers headers;
        common_options(curl, current);
        // Makes this a HEAD request: headers only, no body.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        // HF_HUB_ETAG_TIMEOUT bounds the question (30 s by default).
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds_from_env("HF_HUB_ETAG_TIMEOUT", 30));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (code != CURLE_OK) {
            *error = "cannot reach " + current + ": " + curl_easy_strerror(code);
            return std::nullopt;
        }
        FileInfo info;
        // Not an error yet: fetch_repo decides whether it can do without the file.
        if (headers.status == 404 || headers.status == 403) {
            info.missing = true;
            return info;
        }
        const bool redirect = headers.status >= 300 && headers.status < 400;
        const std::string location = headers.get("location");
        info.commit = headers.get("x-repo-commit");
        // The x-linked headers describe the stored file itself, while a redirect's plain ETag and
        // content-length may describe the redirect answer. They are therefore preferred, and the
        // plain ones serve files answered directly.
        info.etag = etag_value(headers.get("x-linked-etag"));
        if (info.etag.empty()) info.etag = etag_value(headers.get("etag"));
        // A redirect without the file's facts moves the repository (a renamed one): ask there.
        if (redirect && info.commit.empty() && !location.empty()) {
            current = join_url(current, location);
            continue;
        }
        if (headers.status != 200 && !redirect) {
            *error = current + " answered " + std::to_string(headers.status);
            return std::nullopt;
        }
        std::optional<std::uint64_t> size = parse_size(headers.get("x-linked-size"));
        if (!size) size = parse_size(headers.get("content-length"));
        // Commit and ETag become folder and file names in the cache, so neither may go on
        // unchecked. The size is required because fetch_blob measures the download against it.
        if (!valid_key(info.commit) || !valid_key(info.etag) || !size) {
            *error = current + " gave no usable commit, ETag or size";
            return std::nullopt;
        }
        info.size = *size;
        // The redirect's target is kept so that the download goes straight there; without a
        // redirect, the address just asked serves the content.
        info.url = redirect && !location.empty() ? join_url(current, location) : current;
        return info;
    }
    *error = url + " redirects too often";
    return std::nullopt;
}

// Hashes in pieces of 1 MiB, so that a model file of any size needs only that much memory. hex is
// changed only on success.
bool file_sha256(const fs::path& path, std::string& hex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return false;
    bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(1 << 20);
    while (ok && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // count, so they are hashed before the loop tests the stream again.
        if (in.gcount() > 0)
            ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount())) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The loop ends at the end of the file as well as on a read error. Only eof() tells them
    // apart; without it a half-read file would get a hash.
    ok = ok && in.eof() && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return false;
    static const char* digits = "0123456789abcdef";
    hex.clear();
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3f gives '3' and then 'f'.
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return true;
}

// fopen and freopen by a path, wide on Windows so that any user folder's name works.
std::FILE* open_file(const fs::path& path, const char* mode) {
#if defined(_WIN32)
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::FILE* reopen_file(const fs::path& path, const char* mode, std::FILE* file) {
#if defined(_WIN32)
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfreopen(path.c_str(), wide_mode.c_str(), file);
#else
    return std::freopen(path.c_str(), mode, file);
#endif
}

// One download into `part`, appending to what an earlier, cut one left there.
struct Download {
    // Opened and closed by fetch_blob, but on_body may replace it in between, or leave it null
    // when reopening fails.
    std::FILE* out = nullptr;
    const fs::path* path = nullptr;
    Headers headers;
    std::uint64_t offset = 0;    // bytes already in the file when this request started
    std::uint64_t received = 0;  // bytes written by this request
    // The size file_info reported; on_body writes nothing beyond it.
    std::uint64_t expected = 0;
    bool checked = false;  // the answer's status and range were checked
    bool too_long = false;
    std::string refused;   // why the answer was not taken
    int logged_step = -1;  // the last tenth logged
    std::string label;
    const FetchLog* log = nullptr;
};

// Receives the body piece by piece. Returning anything but n makes curl stop with a general write
// error, so the real reason is left in refused or too_long for fetch_blob to report.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* d = static_cast<Download*>(user);
    const std::size_t n = size * count;
    // The first piece is the earliest moment at which the final answer's status is known, and
    // nothing has been written yet. A 200 to a request from byte 0 passes all three branches.
    if (!d->checked) {
        d->checked = true;
        if (d->headers.status == 200 && d->offset > 0) {
            // The server sends the whole file: start it again.
            d->offset = 0;
            // "wb" empties the file; appending the whole content to the old bytes would spoil it.
            // freopen closes the old stream even when it fails, so the null it returns must
            // replace the old pointer, or the stream would be closed twice.
            d->out = reopen_file(*d->path, "wb", d->out);
            if (!d->out) {
                d->refused = "cannot write the file";
                return 0;
            }
        } else if (d->headers.status == 206) {
            // The range must begin exactly where the file ends. In "bytes 1000-4999/5000" the
            // space is at 5 and the dash at 10, so the 4 characters from 6 on, "1000", are
            // compared with the offset. An answer without this header is refused as well.
            const std::string range = d->headers.get("content-range");
            const auto space = range.find(' '), dash = range.find('-');
            if (space == std::string::npos || dash == std::string::npos ||
                range.substr(space + 1, dash - space - 1) != std::to_string(d->offset)) {
                d->refused = "the server sent another part of the file than asked for";
                return 0;
            }
        } else if (d->headers.status != 200) {
            d->refused = "the server answered " + std::to_string(d->headers.status);
            return 0;
        }
    }
    // Tested before writing, so the file cannot grow past the announced size even by part of a
    // piece.
    if (d->offset + d->received + n > d->expected) {
        d->too_long = true;
        return 0;
    }
    if (std::fwrite(data, 1, n, d->out) != n) {
        d->refused = "cannot write the file";
        return 0;
    }
    d->received += n;
    const std::uint64_t done = d->offset + d->received;
    // Files under 10 MB pass without progress lines. The second test of log asks whether the
    // std::function holds a target.
    if (d->expected >= 10'000'000 && d->log && *d->log) {
        // With 35 MB of 100 MB done, 350 / 100 gives step 3 and the line says 30 %. A step is
        // logged once, and 0 and 10 are left out, as the start and the end have their own
        // messages.
        const int step = static_cast<int>(done * 10 / d->expected);
        if (step != d->logged_step && step > 0 && step < 10) {
            d->logged_step = step;
            (*d->log)("Downloading " + d->label + ": " + std::to_string(step * 10) + " % of " +
                      megabytes(d->expected));
        }
    }
    return n;
}

// Gives 0 for an empty file and also when the size cannot be read.
std::uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Fetches the blob of `info` into `blob`, through `blob`.incomplete; a cut download stays
// there and the next call asks only for the rest. The blob appears only when its size (and,
// for the large files named by their SHA-256, its hash) is right.
bool fetch_blob(const FileInfo& info, const fs::path& blob, const std::string& label,
                const FetchLog& log, std::string* error) {
    // += appends to the file name itself, where / would make a folder: blobs/ab12 becomes
    // blobs/ab12.incomplete. As the name holds the ETag, leftover bytes belong to the same
    // content.
    fs::path part = blob;
    part += ".incomplete";
    std::error_code ec;
    std::uint64_t offset = fs::exists(part, ec) ? size_of(part) : 0;
    // A leftover longer than the file cannot be its beginning, so it is thrown away.
    if (offset > info.size) {
        fs::remove(part, ec);
        offset = 0;
    }
    // When the leftover already has the full size, the request is skipped and the checks below
    // decide. An empty file also has offset equal to size, but still goes in here so that it gets
    // created.
    if (offset < info.size || info.size == 0) {
        std::FILE* out = open_file(part, offset > 0 ? "ab" : "wb");
        if (!out) {
            *error = "cannot write " + part.string();
            return false;
        }
        if (log)
            log(offset > 0 ? "Resuming " + label + " at " + megabytes(offset) + " of " +
                                 megabytes(info.size)
                           : "Downloading " + label + " (" + megabytes(info.size) + ")");
        Download d;
        d.out = out;
        d.path = &part;
        d.offset = offset;
        d.expected = info.size;
        d.label = label;
        d.log = &log;
        CURL* curl = curl_easy_init();
        CURLcode code = CURLE_FAILED_INIT;
        if (curl) {
            common_options(curl, info.url);
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
            const std::string range = std::to_string(offset) + "-";
            // Asks from the first missing byte to the end, for example "1000-". A fresh download
            // sends no range and expects a plain 200.
            if (offset > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &d.headers);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
            code = curl_easy_perform(curl);
            curl_easy_cleanup(curl);
        }
        // Uses d.offset, not the local offset, because on_body sets it to 0 when the server sends
        // the whole file again.
        const std::uint64_t written = d.offset + d.received;
        // Closing writes out what is still buffered, so its failure means that bytes may be lost.
        // It also has to come before the steps below that remove, resize or rename the file, which
        // Windows generally refuses while it is open.
        const bool closed = d.out && std::fclose(d.out) == 0;
        // The reasons recorded by on_body are looked at before curl's code, which would show just
        // a write error for them. Both throw the partial file away, so the next call starts from
        // byte 0.
        if (d.too_long) {
            fs::remove(part, ec);
            *error = label + " is longer than the " + std::to_string(info.size) +
                     " bytes the server announced; it is not used";
            return false;
        }
        if (!d.refused.empty()) {
            fs::remove(part, ec);
            *error = "cannot download " + label + ": " + d.refused;
            return false;
        }
        if (!closed) {
            *error = "cannot write " + part.string();
            return false;
        }
        if (written < info.size && code != CURLE_OK) {
            // Cut: keep what came; the next start asks for the rest.
            fs::resize_file(part, written, ec);
            *error = "the download of " + label + " stopped at " + std::to_string(written) +
                     " of " + std::to_string(info.size) + " bytes (" + curl_easy_strerror(code) +
                     "); the next start resumes it";
            return false;
        }
        // All bytes came, yet curl reported an error. The file stays, and the next call finds it
        // at full size and goes straight to the checks.
        if (code != CURLE_OK) {
            *error = "cannot download " + label + ": " + curl_easy_strerror(code);
            return false;
        }
    }
    // Catches what curl took for a complete transfer but is not, such as an answer with an empty
    // body, for which on_body is not called at all.
    if (size_of(part) != info.size) {
        fs::remove(part, ec);
        *error = label + " does not have the " + std::to_string(info.size) +
                 " bytes the server announced; it is not used";
        return false;
    }
    // Any other form of ETag cannot be compared with a SHA-256 of the content, so for those files
    // the size is the only check.
    if (is_sha256(info.etag)) {
        std::string hash;
        if (!file_sha256(part, hash)) {
            *error = "cannot read " + part.string();
            return false;
        }
        if (hash != info.etag) {
            fs::remove(part, ec);
            *error = label +
                     " is damaged (its SHA-256 is not the one the server announced); it is "
                     "not used";
            return false;
        }
    }
    // Comes last because fetch_repo takes a blob under its final name as finished and does not
    // check it again.
    fs::rename(part, blob, ec);
    if (ec) {
        *error = "cannot move " + part.string() + " into place: " + ec.message();
        return false;
    }
    return true;
}

// The snapshot's entry for a file: a relative link to the blob, or a copy where links cannot
// be made.
bool link_into_snapshot(const fs::path& blob, const fs::path& target, const std::string& etag,
                        std::string* error) {
    std::error_code ec;
    // create_symlink fails if the name is taken, as after an earlier fetch that broke off. A
    // missing target is fine here.
    fs::remove(target, ec);
    // The link is read from its own folder, snapshots/<commit>, so two steps up lead to the
    // repository folder. This holds because the files are placed directly in the snapshot, without
    // subfolders.
    fs::create_symlink(fs::path("..") / ".." / "blobs" / etag, target, ec);
    if (!ec) return true;
    fs::copy_file(blob, target, fs::copy_options::overwrite_existing, ec);
    if (!ec) return true;
    *error = "cannot place " + target.string() + ": " + ec.message();
    return false;
}

// Writes to a temporary name and then renames, so that a reader of refs/main finds the old commit
// or the new one, not half a line.
bool write_ref(const fs::path& refs, const std::string& commit, std::string* error) {
    std::error_code ec;
    fs::create_directories(refs, ec);
    const fs::path tmp = refs / "main.tmp";
    {
        // The inner block closes the stream before the rename. A failure to make the folder shows
        // up here too, since the stream then cannot open and the flush test fails.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << commit;
        if (!out.flush()) {
            *error = "cannot write " + tmp.string();
            return false;
        }
    }
    fs::rename(tmp, refs / "main", ec);
    if (ec) {
        *error = "cannot write " + (refs / "main").string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Works through the files one after another and stops at the first failure. Blobs finished by then
// stay in the cache, and a later call uses them without downloading them again.
std::optional<fs::path> fetch_repo(const std::string& name, const fs::path& repo_dir,
                                   const FetchLog& log, std::string* error) {
    global_curl_init();
    std::string endpoint = env("HF_ENDPOINT");
    if (endpoint.empty()) endpoint = "https://huggingface.co";
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    std::error_code ec;
    fs::create_directories(repo_dir / "blobs", ec);
    if (ec) {
        *error = "cannot make " + (repo_dir / "blobs").string() + ": " + ec.message();
        return std::nullopt;
    }
    if (log) log("Fetching the model " + name + " into " + repo_dir.string());

    std::vector<std::string> files(MODEL_FILES.begin(), MODEL_FILES.end());
    // Index 3 is just before model.safetensors, so a repository that lacks one of the other files
    // is found out before the weights are downloaded.
    files.insert(files.begin() + 3, "tokenizer.json");
    std::string commit;
    fs::path snapshot;
    // The size is read anew on each round because the list can grow inside the loop.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const auto info = file_info(endpoint + "/" + name + "/resolve/main/" + file, error);
        if (!info) return std::nullopt;
        if (info->missing) {
            if (file == "tokenizer.json") {
                // Puts the three older files right behind the current index: with i = 3 they take
                // places 4 to 6 and model.safetensors moves to 7. The insertion may move the
                // strings in memory, so the reference file must not be used after it; hence the
                // immediate continue.
                files.insert(files.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             OLD_TOKENIZER_FILES.begin(), OLD_TOKENIZER_FILES.end());
                continue;
            }
            *error = "the model " + name + " has no " + file + " at " + endpoint;
            return std::nullopt;
        }
        // The first file fixes the commit. Each request asks for "main", which can move between
        // two files, so a later file with another commit ends the fetch instead of mixing two
        // states of the model.
        if (commit.empty()) {
            commit = info->commit;
            snapshot = repo_dir / "snapshots" / commit;
            fs::create_directories(snapshot, ec);
            if (ec) {
                *error = "cannot make " + snapshot.string() + ": " + ec.message();
                return std::nullopt;
            }
        } else if (info->commit != commit) {
            *error = "the model " + name + " changed while it was fetched; try again";
            return std::nullopt;
        }
        const fs::path blob = repo_dir / "blobs" / info->etag;
        // Blobs are named by content, so one fetched for an earlier commit is reused when the file
        // did not change.
        if (!fs::is_regular_file(blob, ec) &&
            !fetch_blob(*info, blob, name + " " + file, log, error))
            return std::nullopt;
        if (!link_into_snapshot(blob, snapshot / file, info->etag, error)) return std::nullopt;
    }
    // Must stay behind the loop: resolve_model finds a snapshot through this ref.
    if (!write_ref(repo_dir / "refs", commit, error)) return std::nullopt;
    if (log) log("The model " + name + " is in " + snapshot.string());
    return snapshot;
}

}  // namespace

fs::path model_cache_dir() {
    if (const std::string cache = env("HF_HUB_CACHE"); !cache.empty()) return fs::path(cache);
    if (const std::string home = env("HF_HOME"); !home.empty()) return fs::path(home) / "hub";
#if defined(_WIN32)
    const std::string user = env("USERPROFILE");
#else
    const std::string user = env("HOME");
#endif
    return fs::path(user) / ".cache" / "huggingface" / "hub";
}

std::optional<fs::path> resolve_model(std::string_view name_or_dir, const FetchLog& log,
                                      std::string* error) {
    std::string ignored;
    // Lets the code below write *error without a test when the caller passes null.
    if (!error) error = &ignored;
    std::error_code ec;
    const fs::path as_path{std::string(name_or_dir)};
    // A folder wins over a hub name, so a local folder "org/name" under the working directory is
    // taken before the cache. Its contents are not checked here.
    if (!name_or_dir.empty() && fs::is_directory(as_path, ec)) return as_path;

    const auto slash = name_or_dir.find('/');
    // The split is at the first slash, and a further one makes the second part invalid, so "a/b/c"
    // is refused. These checks also come before the parts are used in a cache path and a URL.
    if (slash == std::string_view::npos || !valid_name_part(name_or_dir.substr(0, slash)) ||
        !valid_name_part(name_or_dir.substr(slash + 1))) {
        *error = "\"" + std::string(name_or_dir) +
                 "\" is neither a folder nor a model name of the form org/name";
        return std::nullopt;
    }
    const std::string name(name_or_dir);
    const std::string org(name_or_dir.substr(0, slash)), repo(name_or_dir.substr(slash + 1));
    // For example, "openai/whisper-base" gives the folder models--openai--whisper-base.
    const fs::path repo_dir = model_cache_dir() / ("models--" + org + "--" + repo);

    // A model fetched once is used as it is, without asking the hub: a start needs no network
    // and no wait once the model is here.
    if (const std::string commit = read_ref(repo_dir / "refs" / "main"); !commit.empty()) {
        const fs::path snapshot = repo_dir / "snapshots" / commit;
        // An incomplete snapshot is not an error: control goes on to the fetch, which fills in
        // what is missing.
        if (snapshot_complete(snapshot)) return snapshot;
    }
    // Tested after the cache, so offline mode still serves a model that is already there.
    if (offline()) {
        *error = "the model " + name + " is not in the model cache " + model_cache_dir().string() +
                 ", and HF_HUB_OFFLINE forbids fetching it";
        return std::nullopt;
    }
    return fetch_repo(name, repo_dir, log, error);
}

}  // namespace talvo::local::whisper
