/*
 * Streams bytes into an OpenSSL SHA-256 context and turns the result into cached hex text, so a
 * digest can be built up chunk by chunk or in a single call.
 */
#include "services/file_transfer_sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace pellora {

void TransferSha256::ContextDeleter::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

TransferSha256::TransferSha256() : _context(EVP_MD_CTX_new()) {
    if (!_context || EVP_DigestInit_ex(_context.get(), EVP_sha256(), nullptr) != 1) {
        // The context member is already constructed here, so its deleter still runs when this
        // throws.
        throw std::runtime_error("SHA-256 is not available");
    }
}

TransferSha256::~TransferSha256() = default;
TransferSha256::TransferSha256(TransferSha256&&) noexcept = default;
TransferSha256& TransferSha256::operator=(TransferSha256&&) noexcept = default;

void TransferSha256::update(QByteArrayView bytes) {
    if (_finished || bytes.isEmpty()) return;
    // Cannot fail for an initialised SHA-256 context with valid memory.
    EVP_DigestUpdate(_context.get(), bytes.data(), static_cast<std::size_t>(bytes.size()));
}

QString TransferSha256::finish() {
    // A context can be finalised only once, so repeat calls return the stored text.
    if (_finished) return _hex;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(_context.get(), digest, &length);
    _finished = true;
    // Each byte becomes two digits: a 32-byte digest gives 64 characters.
    _hex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
    return _hex;
}

QString TransferSha256::of(QByteArrayView bytes) {
    TransferSha256 hash;
    hash.update(bytes);
    return hash.finish();
}

}  // namespace pellora
