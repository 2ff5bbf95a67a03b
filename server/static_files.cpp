/*
 * Turns an HTTP method and request target into either the path of one file to send or a short
 * plain-text error. After the method check, relativePathOf() judges the target purely as text;
 * only then does StaticFiles::reply() touch the disk, resolve links and compare the result with
 * the root. Both checks are needed: the first refuses names such as ".git", the second catches a
 * link that leads outside. Whatever is refused after the method check gets the same 404, so the
 * answer doesn't tell why. File contents are not read here, only path and size are returned.
 */
#include "static_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace pellora {
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

// The page runs only its own scripts and styles, talks only to its own origin (the
// WebSocket path included) and cannot be framed; media come from WebRTC streams.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; connect-src 'self'; worker-src 'self'; manifest-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Decodes %XX escapes; nullopt for a malformed escape or a decoded NUL.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Gives -1 for anything but a hex digit. The cast to unsigned char is needed because
    // std::tolower is undefined for negative character values.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: in "/%2" the '%' is at 1 and the size is 3, so 1 +
        // 2 >= 3 refuses it before text[3] is read.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex(text[i + 1]);
        const int low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2e" gives 2 * 16 + 14 = 46, a dot. Decoding happens once only: "%252e" becomes "%2e"
        // and stays so.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// The path below the root that `target` names, or nullopt when it names nothing servable:
// every segment must be a plain name (no "." or "..", nothing hidden, no backslash).
std::optional<fs::path> relativePathOf(std::string_view target) {
    // Cut before decoding, so an escaped "%3F" remains part of the file name instead of starting a
    // query.
    target = target.substr(0, target.find_first_of("?#"));
    if (target.empty() || target.front() != '/') return std::nullopt;
    // Decoding must come before the split into segments; otherwise "%2e%2e" or "%2F" would pass
    // the checks below as plain text.
    auto decoded = percentDecoded(target);
    if (!decoded) return std::nullopt;
    std::string path = *decoded;
    // The path still begins with '/', so back() has a character to read. "/sub/" becomes
    // "/sub/index.html", while "/sub" is left naming the folder.
    if (path.back() == '/') path += "index.html";
    fs::path relative;
    std::size_t start = 1;
    while (start <= path.size()) {
        // For the last segment find() gives npos, which min() turns into the path's end.
        // "/sub/a.js" yields [1,4) and [5,9); start then becomes 10 and the loop ends.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = std::string_view(path).substr(start, end - start);
        if (segment.empty() || segment.front() == '.' ||
            segment.find('\\') != std::string_view::npos) {
            return std::nullopt;
        }
        relative /= fs::path(std::string(segment));
        start = end + 1;
    }
    return relative;
}

StaticReply errorReply(http::status status, std::string text) {
    StaticReply reply;
    reply.status = status;
    reply.text = std::move(text);
    // Measured on reply.text, since `text` has been moved from.
    reply.size = reply.text.size();
    reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return reply;
}

}  // namespace

std::string_view mediaTypeFor(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    }};
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [suffix, type] : kTypes) {
        if (suffix == extension) return type;
    }
    return "application/octet-stream";
}

// The root is made canonical once, so reply() can compare it part by part with a canonical file
// path. canonical() itself throws for a missing path but accepts a plain file, hence the folder
// check.
StaticFiles::StaticFiles(const fs::path& root) : _root(fs::canonical(root)) {
    if (!fs::is_directory(_root)) {
        throw fs::filesystem_error("not a folder", root,
                                   std::make_error_code(std::errc::not_a_directory));
    }
}

StaticReply StaticFiles::reply(std::string_view method, std::string_view target) const {
    if (method != "GET" && method != "HEAD") {
        auto reply = errorReply(http::status::method_not_allowed, "Method not allowed\n");
        reply.headers.emplace_back("Allow", "GET, HEAD");
        return reply;
    }
    auto relative = relativePathOf(target);
    if (!relative) return errorReply(http::status::not_found, "Not found\n");
    std::error_code ec;
    // Resolving links and checking the result keeps a link inside the folder from pointing
    // anywhere else on the machine.
    const fs::path file = fs::canonical(_root / *relative, ec);
    if (ec) return errorReply(http::status::not_found, "Not found\n");
    // Compares whole path components, not characters, so with root /srv/web the file /srv/web2/a
    // is outside. The root must be used up and at least one component must follow it.
    auto [rootEnd, fileAt] = std::mismatch(_root.begin(), _root.end(), file.begin(), file.end());
    if (rootEnd != _root.end() || fileAt == file.end() || !fs::is_regular_file(file, ec)) {
        return errorReply(http::status::not_found, "Not found\n");
    }
    const auto size = fs::file_size(file, ec);
    if (ec) return errorReply(http::status::not_found, "Not found\n");

    StaticReply reply;
    reply.status = http::status::ok;
    reply.file = file;
    reply.size = size;
    reply.headers = {
        {"Content-Type", std::string(mediaTypeFor(file))},
        {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cache-Control", "no-cache"},
    };
    return reply;
}

std::optional<fs::path> defaultWebRoot() {
    std::error_code ec;
    const fs::path binary = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // A binary at /usr/bin/server, for example, looks in /usr/share/pellora-signal/web.
        const fs::path installed = binary.parent_path().parent_path() / "share/pellora-signal/web";
        if (fs::is_directory(installed, ec)) return installed;
    }
#ifdef PELLORA_SOURCE_WEB_DIR
    if (fs::is_directory(PELLORA_SOURCE_WEB_DIR, ec)) return fs::path(PELLORA_SOURCE_WEB_DIR);
#endif
    return std::nullopt;
}

}  // namespace pellora
