#pragma once
// TransferSha256: an incremental SHA-256 over the bytes of one file, as both ends of a transfer
// compute it while the bytes pass. Owns its OpenSSL digest context.
//
// Not thread-safe; one instance per transfer.

#include <QByteArrayView>
#include <QString>
#include <memory>

struct evp_md_ctx_st;

namespace pellora {

class TransferSha256 {
  public:
    // Throws std::runtime_error when OpenSSL cannot set up a digest context.
    TransferSha256();
    ~TransferSha256();
    TransferSha256(TransferSha256&&) noexcept;
    TransferSha256& operator=(TransferSha256&&) noexcept;

    // Adds bytes. Ignored once finished.
    void update(QByteArrayView bytes);
    // Closes the hash (the first call) and returns the digest as 64 lower-case hex digits.
    QString finish();
    bool isFinished() const { return _finished; }

    // The digest of `bytes` in one go.
    static QString of(QByteArrayView bytes);

  private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> _context;
    bool _finished = false;
    QString _hex;
};

}  // namespace pellora
