#pragma once
// Ownership kept in an embedded SQLite file, so a restart keeps IDs owned. All database work
// runs on one private worker thread; claim() only queues.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ownership_store.h"
#include "serial_worker.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pellora {

class SqliteOwnershipStore final : public OwnershipStore {
  public:
    // Opens (creating the file, its parent folders and the table when missing, and adding
    // the last-seen column to a table made by an older server). `expiry` zero: IDs never
    // expire. Throws std::runtime_error with the reason when the database cannot be opened.
    SqliteOwnershipStore(const std::string& path, std::chrono::milliseconds expiry);
    ~SqliteOwnershipStore() override;

    void claim(std::string deviceId, std::string secret, bool mayClaimNew,
               ClaimCallback done) override;
    void refresh(std::vector<std::string> connectedIds) override;

  private:
    struct DbCloser {
        void operator()(sqlite3* db) const;
    };
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    ClaimResult claimNow(const std::string& deviceId, const std::string& secret, bool mayClaimNew);
    void refreshNow(const std::vector<std::string>& connectedIds);
    bool exec(const char* sql);
    bool step(sqlite3_stmt* statement, const std::string& deviceId, long long number);
    Statement prepare(const char* sql);

    const std::chrono::milliseconds _expiry;
    std::unique_ptr<sqlite3, DbCloser> _db;
    Statement _select;
    Statement _insert;
    Statement _touch;
    Statement _forgetOne;
    Statement _forgetExpired;
    // Declared last: destroyed first, so queued claims finish before the statements go.
    std::unique_ptr<SerialWorker> _worker;
};

}  // namespace pellora
