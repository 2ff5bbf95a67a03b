#pragma once
// The web client's files, served read-only beside the WebSocket path on the same origin.
// Maps a request's method and target to a file below one root folder: only GET and HEAD, only
// regular files that really lie below the root (no "..", no hidden names, no symbolic link
// leading out of it), each with its media type and the headers that lock the page down.
//
// Threads: immutable after construction, so any connection's strand may call it.

#include <boost/beast/http/status.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellora {

// What to answer one request with.
struct StaticReply {
    boost::beast::http::status status = boost::beast::http::status::not_found;
    // Set for 200: the file to send (its body is left out for HEAD).
    std::optional<std::filesystem::path> file;
    std::uint64_t size = 0;                                    // of the file, or of `text`
    std::string text;                                          // the body of an error
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length
};

class StaticFiles {
  public:
    // `root` must be a folder; throws std::filesystem::filesystem_error when it is not there.
    explicit StaticFiles(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return _root; }

    // `target` is the request target as received (path, maybe a query).
    StaticReply reply(std::string_view method, std::string_view target) const;

  private:
    std::filesystem::path _root;  // canonical
};

// The media type served for a file name ("application/octet-stream" when unknown).
std::string_view mediaTypeFor(const std::filesystem::path& file);

// The web client shipped with this binary: <binary>/../share/pellora-signal/web when it is
// installed, else the source tree's web/ folder the binary was built from; nullopt when
// neither exists.
std::optional<std::filesystem::path> defaultWebRoot();

}  // namespace pellora
