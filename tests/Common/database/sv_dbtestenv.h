#pragma once

// Database fixtures: a fresh SQLite file in the test's temporary folder, or a
// fresh database on the private MariaDB server that
// tools/mariadb-test-server.sh started (its SONVERO_MARIADB_* variables).
// MariaDB cases skip when those variables are absent.

#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "tests/support/sv_testenv.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

inline void PrintTo(TDbEngine e, std::ostream* os)
{
    *os << (e == TDbEngine::SQLite ? "SQLite" : "MariaDB");
}

namespace svtest {

struct TMariaDbEnv {
    QString Host, User, Pass, Db;
    unsigned Port = 0;

    static bool Read(TMariaDbEnv& env)
    {
        const QByteArray host = qgetenv("SONVERO_MARIADB_HOST");
        if (host.isEmpty())
            return false;
        env.Host = QString::fromUtf8(host);
        env.Port = qEnvironmentVariableIntValue("SONVERO_MARIADB_PORT");
        env.User = qEnvironmentVariable("SONVERO_MARIADB_USER");
        env.Pass = qEnvironmentVariable("SONVERO_MARIADB_PASS");
        env.Db = qEnvironmentVariable("SONVERO_MARIADB_DB");
        return env.Port != 0;
    }
    QString HostPort() const { return Host + QLatin1Char(':') + QString::number(Port); }
    TMariaDbParams Params() const { return {Host, Port, User, Pass}; }
};

inline std::string EngineName(const ::testing::TestParamInfo<TDbEngine>& info)
{
    return info.param == TDbEngine::SQLite ? "SQLite" : "MariaDB";
}

// What the database object reported, in order.
struct TSinkLog {
    std::mutex Lock;
    std::vector<std::pair<TErrorNotificationEventType, QString>> Items;

    TErrorNotificationEvent Sink()
    {
        return [this](QObject*, const QString& text, TErrorNotificationEventType type) {
            std::lock_guard l(Lock);
            Items.emplace_back(type, text);
        };
    }
    QStringList Texts(TErrorNotificationEventType type)
    {
        std::lock_guard l(Lock);
        QStringList r;
        for (const auto& [t, s] : Items)
            if (t == type)
                r << s;
        return r;
    }
    QStringList Errors() { return Texts(ntError); }
    QStringList Infos() { return Texts(ntInfo); }
    void Clear()
    {
        std::lock_guard l(Lock);
        Items.clear();
    }
};

// A fresh database of the engine the parameter names.
class DbEngineTest : public TempDirTest, public ::testing::WithParamInterface<TDbEngine> {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        if (GetParam() == TDbEngine::MariaDB) {
            if (!TMariaDbEnv::Read(maria_)) {
                // In CI the server is part of the run: missing it is a failure.
                if (qEnvironmentVariableIsSet("CI"))
                    GTEST_FAIL() << "no private MariaDB server in CI (tools/mariadb-test-server.sh)";
                GTEST_SKIP() << "no private MariaDB server (tools/mariadb-test-server.sh)";
            }
            dbName_ = QStringLiteral("svt_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        }
    }

    void TearDown() override
    {
        if (GetParam() == TDbEngine::MariaDB && !dbName_.isEmpty()) {
            try {
                auto c = TDbConnection::CreateMariaDb(maria_.Params());
                c->Open();
                c->Exec(QStringLiteral("DROP DATABASE IF EXISTS ") + QuoteMariaDbIdentifier(dbName_));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "cleanup: " << e.what();
            }
        }
        TempDirTest::TearDown();
    }

    bool IsSQLite() const { return GetParam() == TDbEngine::SQLite; }
    QString DbFile() const { return Path(QStringLiteral("tracks.db")); }

    // Connects the object to this test's database (created when missing).
    void ConnectObject(TdmSQLite& db)
    {
        if (IsSQLite())
            db.Connect(DbFile());
        else
            db.Connect(maria_.HostPort(), maria_.User, maria_.Pass, dbName_);
    }

    // A connection of the test's own to the same database; for MariaDB the
    // database is created when missing.
    std::unique_ptr<TDbConnection> OpenDirect()
    {
        std::unique_ptr<TDbConnection> c;
        if (IsSQLite()) {
            c = TDbConnection::CreateSQLite({DbFile()});
            c->Open();
        } else {
            c = TDbConnection::CreateMariaDb(maria_.Params());
            c->Open();
            c->Exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci")
                        .arg(QuoteMariaDbIdentifier(dbName_)));
            c->SelectDatabase(dbName_);
        }
        return c;
    }

    static qint64 QueryInt(TDbConnection& c, const QString& sql, qint64 def = -999)
    {
        TDbQuery q(c, sql);
        return q.Open() ? q.AsInt64(0, def) : def;
    }
    static QString QueryText(TDbConnection& c, const QString& sql)
    {
        TDbQuery q(c, sql);
        return q.Open() ? q.AsText(0) : QStringLiteral("<no row>");
    }

    // "INTEGER PRIMARY KEY" with the engine's automatic numbering.
    QString AutoKey() const
    {
        return IsSQLite() ? QStringLiteral("INTEGER PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY AUTO_INCREMENT");
    }
    QString FnType() const { return IsSQLite() ? QStringLiteral("TEXT") : QStringLiteral("VARCHAR(768)"); }

    TMariaDbEnv maria_;
    QString dbName_;
};

// A fresh database of the parameter's engine with a connected TdmSQLite
// whose errors land in log_.
class ConnectedDbTest : public DbEngineTest {
protected:
    void SetUp() override
    {
        DbEngineTest::SetUp();
        if (IsSkipped())
            return;
        db_ = std::make_unique<TdmSQLite>();
        db_->SetOnError(log_.Sink());
        ConnectObject(*db_);
        ASSERT_TRUE(db_->PingResult()) << log_.Errors().join('\n').toStdString();
        log_.Clear();
    }
    void TearDown() override
    {
        db_.reset();
        DbEngineTest::TearDown();
    }

    QString Errors() { return log_.Errors().join('\n'); }

    // The first column of the first row of sql on the object's connection.
    qint64 Count(const QString& sql)
    {
        qint64 n = -1;
        db_->ExecuteInTransaction(
            [&] {
                TDbQuery q(*db_->Connection(), sql);
                n = q.Open() ? q.AsInt64(0, -1) : -1;
            },
            QStringLiteral("Count"));
        return n;
    }

    std::unique_ptr<TdmSQLite> db_;
    TSinkLog log_;
};

} // namespace svtest
