#include "core/keychain_secret_backend.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include "core/delete_later.h"

namespace pellora {

namespace {

// QtKeychain may still be handling the job (its D-Bus or GLib callbacks) when the awaiting
// coroutine resumes, so a job is released with deleteLater().
template <typename Job>
using JobPtr = DeleteLaterPtr<Job>;

template <typename Job>
JobPtr<Job> makeJob(const QString& service, const QString& key) {
    JobPtr<Job> job(new Job(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // SecureSecretStore keeps its own, visible fallback
    job->setKey(key);
    return job;
}

// Starts the job and waits for its finished() signal.
QCoro::Task<> run(QKeychain::Job* job) {
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

QString describe(const QKeychain::Job& job) {
    const QString text = job.errorString();
    return text.isEmpty() ? QStringLiteral("keychain error %1").arg(int(job.error())) : text;
}

}  // namespace

KeychainSecretBackend::KeychainSecretBackend(QString service) : _service(std::move(service)) {}

QCoro::Task<SecretBackendResult> KeychainSecretBackend::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    co_await run(job.get());
    switch (job->error()) {
        case QKeychain::NoError:
            co_return SecretBackendResult::success(job->textData());
        case QKeychain::EntryNotFound:
            co_return SecretBackendResult::success();
        default:
            co_return SecretBackendResult::failure(describe(*job));
    }
}

QCoro::Task<SecretBackendResult> KeychainSecretBackend::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() == QKeychain::NoError) co_return SecretBackendResult::success();
    co_return SecretBackendResult::failure(describe(*job));
}

QCoro::Task<SecretBackendResult> KeychainSecretBackend::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    co_await run(job.get());
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
        co_return SecretBackendResult::success();
    }
    co_return SecretBackendResult::failure(describe(*job));
}

}  // namespace pellora
