/*
 * Wraps one prepared SQLite statement so that it can be run again and again with new values. A run
 * binds its parameters, steps, reads columns while a row is there, and then resets; execute does
 * the stepping and the reset for statements without rows. Errors are kept in m_error, which step
 * fills and reset clears.
 */
#include "library/sqlitestatement.h"

#include <sqlite3.h>

namespace kestrelpix {

SqliteStatement::SqliteStatement(sqlite3 *db, const char *sql)
    : m_db(db)
{
    // A failed prepare leaves a null statement and its message in m_error; step and reset both
    // check for that null, so the message survives later runs.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db));
        m_statement = nullptr;
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

void SqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_statement, index, value);
}

void SqliteStatement::bind(int index, QStringView text)
{
    // SQLite binds NULL for a null pointer, which an empty view may hold, so a literal stands in.
    if (text.isEmpty()) {
        sqlite3_bind_text(m_statement, index, "", 0, SQLITE_STATIC);
        return;
    }
    // The length is in bytes, two for each UTF-16 unit: "abc" passes 6.
    sqlite3_bind_text16(m_statement, index, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
}

void SqliteStatement::bindBlob(int index, const QByteArray &bytes)
{
    sqlite3_bind_blob(m_statement, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
}

void SqliteStatement::bindText(int index, const QByteArray &utf8)
{
    sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
}

void SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(m_statement, index);
}

void SqliteStatement::bindTextOrNull(int index, QStringView text)
{
    if (text.isEmpty())
        bindNull(index);
    else
        bind(index, text);
}

bool SqliteStatement::step()
{
    if (!m_statement)
        return false; // m_error says why it could not be prepared
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result != SQLITE_DONE)
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    return false;
}

qint64 SqliteStatement::int64At(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

std::optional<QString> SqliteStatement::execute()
{
    step();
    std::optional<QString> problem;
    // Copied before the reset, which clears m_error.
    if (!m_error.isEmpty())
        problem = m_error;
    reset();
    return problem;
}

void SqliteStatement::reset()
{
    if (!m_statement)
        return;
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_error.clear();
}

} // namespace kestrelpix
