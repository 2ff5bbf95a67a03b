#pragma once
// Ownership kept in an embedded SQLite file, so a restart keeps IDs owned. All database work
// runs on one private worker thread; claim() only queues.

#include <memory>
#include <string>

#include "ownership_store.h"
#include "serial_worker.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pellora {

class SqliteOwnershipStore final : public OwnershipStore {
  public:
    // Opens (creating the file, its parent folders and the table when missing). Throws
    // std::runtime_error with the reason when the database cannot be opened.
    explicit SqliteOwnershipStore(const std::string& path);
    ~SqliteOwnershipStore() override;

    void claim(std::string deviceId, std::string secret, ClaimCallback done) override;

  private:
    struct DbCloser {
        void operator()(sqlite3* db) const;
    };
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    ClaimResult claimNow(const std::string& deviceId, const std::string& secret);
    Statement prepare(const char* sql);

    std::unique_ptr<sqlite3, DbCloser> _db;
    Statement _select;
    Statement _insert;
    // Declared last: destroyed first, so queued claims finish before the statements go.
    std::unique_ptr<SerialWorker> _worker;
};

}  // namespace pellora
