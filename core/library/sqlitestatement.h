#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrelpix {

// One statement on the writer's connection, prepared once and run for every
// record through SQLite's own interface. Binding through Qt SQL made a
// QVariant and a UTF-16 copy of every value, which cost the writer more than
// SQLite's work on the row.
//
// Texts and blobs are bound without a copy: what is bound must live until
// the statement has been stepped and reset.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Parameters count from 1, as in the statement's text.
    void bind(int index, qint64 value);
    void bind(int index, QStringView text); // empty binds '' (not NULL)
    void bindBlob(int index, const QByteArray &bytes);
    void bindText(int index, const QByteArray &utf8);
    void bindNull(int index);
    // NULL for an empty text, as the library stores "unknown".
    void bindTextOrNull(int index, QStringView text);

    // Runs the statement to its first row: true when one came. After a
    // false, error() tells whether it failed or simply had no row.
    bool step();
    qint64 int64At(int column) const;
    // Runs a statement that returns no row, and resets it: the error, if
    // it failed.
    std::optional<QString> execute();
    // Ends the run and forgets the bindings, so that no read stays open.
    void reset();

    // What went wrong in the last step (empty when nothing did).
    const QString &error() const { return m_error; }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    QString m_error;
};

} // namespace kestrelpix
