/*
 * Keeps, in one SQLite table, a salted secret hash and a last-seen time per device ID, and decides
 * whether a caller who presents a secret may hold that ID. The constructor opens and prepares the
 * database and compiles the statements, and starts the worker last. From then on claim() and
 * refresh() just post jobs to that worker, whose claimNow() and refreshNow() share the connection
 * and the prepared statements. A claim verifies against the stored row or inserts a new one, while
 * a refresh renews connected IDs and deletes those unseen for longer than the expiry.
 */
#include "sqlite_ownership_store.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "secret_hash.h"
#include "server_log.h"

namespace pellora {

// The v2 close tolerates statements that are not yet finalized and puts off the real close until
// they are, so the handle and the statements may be destroyed in either order.
void SqliteOwnershipStore::DbCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

void SqliteOwnershipStore::StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

namespace {

// Wall-clock time, since the values are stored and compared again after a restart or by another
// process, where a steady clock would have no common origin.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SqliteOwnershipStore::SqliteOwnershipStore(const std::string& path,
                                           std::chrono::milliseconds expiry)
    : _expiry(expiry) {
    // The error code is not checked here: if the directory cannot be made, the open below fails
    // and reports it.
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);

    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Takes ownership before the result is checked, because SQLite usually hands out a handle even
    // when the open fails, and the throw below must still release it.
    _db.reset(raw);
    if (rc != SQLITE_OK) {
        std::string reason = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw std::runtime_error("cannot open database " + path + ": " + reason);
    }
    // Set before the first statement, so the set-up too waits up to 5 seconds for another
    // process's lock instead of failing at once.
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
        // The message belongs to SQLite's allocator, so it is copied before being freed.
        std::string reason = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("cannot prepare database " + path + ": " + reason);
    }
    // Tables of older servers lack the last-seen time: their IDs count as seen at start-up.
    bool hasLastSeen = false;
    {
        Statement columns = prepare("PRAGMA table_info(device_owner)");
        while (sqlite3_step(columns.get()) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 1));
            hasLastSeen = hasLastSeen || (name != nullptr && std::string(name) == "last_seen_ms");
        }
    }
    // A freshly created table also takes this path, as the CREATE above has no such column. The
    // default of 0 alone would make existing IDs look long expired, hence the UPDATE to the
    // current time.
    if (!hasLastSeen) {
        const std::string migrate =
            "ALTER TABLE device_owner ADD COLUMN last_seen_ms INTEGER NOT NULL DEFAULT 0;"
            "UPDATE device_owner SET last_seen_ms = " +
            std::to_string(nowMs()) + ";";
        if (sqlite3_exec(_db.get(), migrate.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string reason = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error("cannot update database " + path + ": " + reason);
        }
    }
    // These statements name last_seen_ms, so they can be compiled only after the column exists.
    _select =
        prepare("SELECT salt, secret_hash, last_seen_ms FROM device_owner WHERE device_id = ?1");
    _insert = prepare(
        "INSERT OR IGNORE INTO device_owner (device_id, salt, secret_hash, claimed_at, "
        "last_seen_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
    _touch = prepare("UPDATE device_owner SET last_seen_ms = ?2 WHERE device_id = ?1");
    _forgetOne = prepare("DELETE FROM device_owner WHERE device_id = ?1 AND last_seen_ms < ?2");
    _forgetExpired = prepare("DELETE FROM device_owner WHERE last_seen_ms < ?1");
    _worker = std::make_unique<SerialWorker>();
}

SqliteOwnershipStore::~SqliteOwnershipStore() {
    // Posted jobs reach the statements and the database through this, so the worker goes first,
    // while those members are still alive.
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

// Runs a statement whose parameter 1 is the device ID and parameter 2 a number, as in _touch and
// _forgetOne. True means it ran without error, even if no row matched.
bool SqliteOwnershipStore::step(sqlite3_stmt* statement, const std::string& deviceId,
                                long long number) {
    // SQLite refuses new bindings on a statement that is still mid-run. The reset after the step
    // ends the run, so the statement holds no lock between calls.
    sqlite3_reset(statement);
    sqlite3_bind_text(statement, 1, deviceId.data(), static_cast<int>(deviceId.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, number);
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) {
        serverLog(LogLevel::error,
                  std::string("ownership update failed: ") + sqlite3_errmsg(_db.get()));
    }
    return rc == SQLITE_DONE;
}

bool SqliteOwnershipStore::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(_db.get(), sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    serverLog(LogLevel::error, std::string("ownership store: ") + (error ? error : "failed"));
    sqlite3_free(error);
    return false;
}

// The strings and the callback are moved into the job, so the caller need not keep them alive. The
// callback runs inside that job, not before claim() returns its result to anyone.
void SqliteOwnershipStore::claim(std::string deviceId, std::string secret, bool mayClaimNew,
                                 ClaimCallback done) {
    _worker->post([this, deviceId = std::move(deviceId), secret = std::move(secret), mayClaimNew,
                   done = std::move(done)] { done(claimNow(deviceId, secret, mayClaimNew)); });
}

void SqliteOwnershipStore::refresh(std::vector<std::string> connectedIds) {
    _worker->post([this, ids = std::move(connectedIds)] { refreshNow(ids); });
}

void SqliteOwnershipStore::refreshNow(const std::vector<std::string>& connectedIds) {
    const long long now = nowMs();
    // One transaction: a commit per desk would be one disk sync per desk.
    if (!exec("BEGIN")) return;
    // Touching comes before the expiry, so a connected desk is not deleted for an old time. A
    // failed touch is logged and the rest go on.
    for (const auto& id : connectedIds) step(_touch.get(), id, now);
    if (_expiry.count() > 0) {
        sqlite3_stmt* forget = _forgetExpired.get();
        sqlite3_reset(forget);
        // With an expiry of 1000 ms and now at 5000, rows last seen before 4000 are deleted and
        // one at exactly 4000 stays. An expiry of zero or less turns deletion off.
        sqlite3_bind_int64(forget, 1, now - _expiry.count());
        if (sqlite3_step(forget) != SQLITE_DONE) {
            serverLog(LogLevel::error,
                      std::string("ownership expiry failed: ") + sqlite3_errmsg(_db.get()));
        }
        sqlite3_reset(forget);
    }
    exec("COMMIT");
}

ClaimResult SqliteOwnershipStore::claimNow(const std::string& deviceId, const std::string& secret,
                                           bool mayClaimNew) {
    // Two rounds: a claim that loses an insert race against another process sharing the
    // file finds the winner's row on the second look.
    for (int round = 0; round < 2; ++round) {
        const long long now = nowMs();
        sqlite3_stmt* s = _select.get();
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, deviceId.data(), static_cast<int>(deviceId.size()),
                          SQLITE_TRANSIENT);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            // Columns are read before the reset, which invalidates the text pointers SQLite
            // returned.
            SecretHash stored{reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                              reinterpret_cast<const char*>(sqlite3_column_text(s, 1))};
            const long long lastSeen = sqlite3_column_int64(s, 2);
            sqlite3_reset(s);
            const bool expired = _expiry.count() > 0 && lastSeen < now - _expiry.count();
            const bool owner = verifySecret(stored, secret);
            // The right secret still wins an expired ID while its row exists, whatever mayClaimNew
            // says. A wrong secret is turned away only until the expiry.
            if (!expired || owner) {
                if (!owner) return ClaimResult::ownedByOther;
                // The answer is verified only if the new last-seen time was stored as well.
                return step(_touch.get(), deviceId, now) ? ClaimResult::verified
                                                         : ClaimResult::unavailable;
            }
            // Unseen for too long: the ID is free to claim anew.
            if (!mayClaimNew) return ClaimResult::newIdRefused;
            // The delete repeats the age check, so a row that another process has renewed since
            // the lookup survives. The insert below is then ignored, and the second round judges
            // that row.
            if (!step(_forgetOne.get(), deviceId, now - _expiry.count())) {
                return ClaimResult::unavailable;
            }
        } else {
            sqlite3_reset(s);
            if (rc != SQLITE_DONE) {
                serverLog(LogLevel::error,
                          std::string("ownership lookup failed: ") + sqlite3_errmsg(_db.get()));
                return ClaimResult::unavailable;
            }
            if (!mayClaimNew) return ClaimResult::newIdRefused;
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
        // claimed_at is in seconds and last_seen_ms in milliseconds: 1700000000123 is stored as
        // 1700000000 and unchanged.
        sqlite3_bind_int64(i, 4, now / 1000);
        sqlite3_bind_int64(i, 5, now);
        rc = sqlite3_step(i);
        // An ignored insert also ends in SQLITE_DONE, so the change count tells them apart: 1
        // means this claim made the row, 0 that the ID already had one.
        int changes = sqlite3_changes(_db.get());
        sqlite3_reset(i);
        if (rc != SQLITE_DONE) {
            serverLog(LogLevel::error,
                      std::string("ownership insert failed: ") + sqlite3_errmsg(_db.get()));
            return ClaimResult::unavailable;
        }
        if (changes == 1) return ClaimResult::claimed;
    }
    // Reached when both inserts were ignored; the caller gets no ownership verdict rather than a
    // guess.
    return ClaimResult::unavailable;
}

}  // namespace pellora
