#include "sqlite_ownership_store.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "secret_hash.h"
#include "server_log.h"

namespace pellora {

void SqliteOwnershipStore::DbCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

void SqliteOwnershipStore::StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

SqliteOwnershipStore::SqliteOwnershipStore(const std::string& path) {
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);

    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    _db.reset(raw);
    if (rc != SQLITE_OK) {
        std::string reason = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw std::runtime_error("cannot open database " + path + ": " + reason);
    }
    sqlite3_busy_timeout(_db.get(), 5000);
    // WAL with NORMAL sync: a committed claim survives a process crash; only a power loss
    // can lose the last few claims, which then are simply made again.
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS device_owner ("
        "  device_id TEXT PRIMARY KEY,"
        "  salt TEXT NOT NULL,"
        "  secret_hash TEXT NOT NULL,"
        "  claimed_at INTEGER NOT NULL)";
    char* error = nullptr;
    if (sqlite3_exec(_db.get(), setup, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string reason = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("cannot prepare database " + path + ": " + reason);
    }
    _select = prepare("SELECT salt, secret_hash FROM device_owner WHERE device_id = ?1");
    _insert = prepare(
        "INSERT OR IGNORE INTO device_owner (device_id, salt, secret_hash, claimed_at) "
        "VALUES (?1, ?2, ?3, ?4)");
    _worker = std::make_unique<SerialWorker>();
}

SqliteOwnershipStore::~SqliteOwnershipStore() {
    _worker.reset();
}

SqliteOwnershipStore::Statement SqliteOwnershipStore::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(_db.get(), sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("cannot prepare statement: ") +
                                 sqlite3_errmsg(_db.get()));
    }
    return Statement(statement);
}

void SqliteOwnershipStore::claim(std::string deviceId, std::string secret, ClaimCallback done) {
    _worker->post([this, deviceId = std::move(deviceId), secret = std::move(secret),
                   done = std::move(done)] { done(claimNow(deviceId, secret)); });
}

ClaimResult SqliteOwnershipStore::claimNow(const std::string& deviceId, const std::string& secret) {
    // Two rounds: a claim that loses an insert race against another process sharing the
    // file finds the winner's row on the second look.
    for (int round = 0; round < 2; ++round) {
        sqlite3_stmt* s = _select.get();
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, deviceId.data(), static_cast<int>(deviceId.size()),
                          SQLITE_TRANSIENT);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            SecretHash stored{reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                              reinterpret_cast<const char*>(sqlite3_column_text(s, 1))};
            sqlite3_reset(s);
            return verifySecret(stored, secret) ? ClaimResult::verified : ClaimResult::ownedByOther;
        }
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) {
            serverLog(LogLevel::error,
                      std::string("ownership lookup failed: ") + sqlite3_errmsg(_db.get()));
            return ClaimResult::unavailable;
        }

        SecretHash fresh = hashSecret(secret);
        sqlite3_stmt* i = _insert.get();
        sqlite3_reset(i);
        sqlite3_bind_text(i, 1, deviceId.data(), static_cast<int>(deviceId.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(i, 2, fresh.saltHex.data(), static_cast<int>(fresh.saltHex.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(i, 3, fresh.hashHex.data(), static_cast<int>(fresh.hashHex.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(i, 4,
                           std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
        rc = sqlite3_step(i);
        int changes = sqlite3_changes(_db.get());
        sqlite3_reset(i);
        if (rc != SQLITE_DONE) {
            serverLog(LogLevel::error,
                      std::string("ownership insert failed: ") + sqlite3_errmsg(_db.get()));
            return ClaimResult::unavailable;
        }
        if (changes == 1) return ClaimResult::claimed;
    }
    return ClaimResult::unavailable;
}

}  // namespace pellora
