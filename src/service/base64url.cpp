/*
 * Converts between bytes and base64url text through Qt, with a strict decoder that reports
 * malformed input as nullopt.
 */
#include "service/base64url.h"

#include <QByteArray>

namespace talvo {

namespace {

constexpr auto URL_OPTIONS = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    const QByteArray out =
        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64(URL_OPTIONS);
    return out.toStdString();
}

// "QQ==" is cut to "QQ" and gives the single byte "A"; empty text gives an empty string, not
// nullopt.
std::optional<std::string> base64url_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    if (text.size() % 4 == 1) return std::nullopt;  // one character holds no whole byte
    // Without the abort flag Qt would skip characters outside the alphabet and decode the rest.
    const auto result =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                       URL_OPTIONS | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return result.decoded.toStdString();
}

}  // namespace talvo
