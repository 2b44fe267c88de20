#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "search/postfilter.h"

namespace kestrelpix {

// What importing rules into a board's blacklist did.
struct BlacklistImport {
    QStringList added;          // the rules new to the list, in the order they came
    int alreadyThere = 0;       // rules the board's list or every board's already held
    QList<RuleProblem> refused; // lines that are no rule, left out
};

// The blacklists a user keeps, in the [blacklist] group of the settings
// file: "all" for every board, and one for each board under the board's
// name, each the rules one a line. Saving rewrites that group only.
class Blacklists
{
    Q_DECLARE_TR_FUNCTIONS(Blacklists)

public:
    explicit Blacklists(const QString &filePath);

    const QString &filePath() const { return m_filePath; }

    // Reads the group; a missing file holds no blacklist. Returns why the
    // file could not be read, or an empty text.
    QString load();
    // Returns why the file could not be written, or an empty text.
    QString save() const;

    // The rules as the user wrote them; an empty board name is every board's.
    QString text(const QString &board = {}) const;
    void setText(const QString &board, const QString &text);

    // Adds to the board's list the rules of `rules` (one a line) that
    // neither it nor every board's list holds yet; a rule is the same
    // whatever the order and case of its words. Lines that are no rule are
    // left out. Nothing is saved.
    BlacklistImport importRules(const QString &board, QStringView rules);

    // Every board's rules and then the board's own, as one filter; a line
    // that is no rule is named with the list it is in.
    PostFilter::Parsed filterFor(const QString &board) const;

private:
    QString m_filePath;
    QHash<QString, QString> m_texts; // by key in the group
};

} // namespace kestrelpix
