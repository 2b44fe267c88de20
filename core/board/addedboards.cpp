/*
 * Rewrites or removes one board's group in the INI settings file. A save reads the group's present
 * values into memory, deletes the group, lays the board's own values over the old ones and writes
 * the result under the current group name. Both operations refuse a file QSettings cannot read,
 * and both end in finish(), which returns an empty string on success.
 */
#include "board/addedboards.h"

#include "board/boardsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QVariant>

namespace kestrelpix {

namespace {

// Opens the settings file for a change, made first when missing: a new one
// is its owner's alone, as it may be given account values by hand.
QString prepare(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("the folder of the settings file %1 could not be made").arg(path);
    if (!info.exists()) {
        QFile fresh(path);
        if (!fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return QStringLiteral("the settings file %1 could not be made").arg(path);
        // Narrowed while the file is still empty, before QSettings puts any value into it.
        fresh.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return {};
}

// The prefix has six characters, so "board.x" passes and "board." with no name after it does not.
bool isAddedGroup(const QString &group)
{
    return group.startsWith(QStringLiteral("board.")) && group.size() > 6;
}

QString finish(QSettings &settings, const QString &path)
{
    // setValue() and remove() may change only memory; sync() forces the write, so that status()
    // can report its failure.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("the settings file %1 could not be written").arg(path);
    return {};
}

} // namespace

QString saveAddedBoard(const QString &settingsFile, const Board &board, const QString &previousGroup)
{
    if (board.builtIn || !isAddedGroup(board.group) || (!previousGroup.isEmpty() && !isAddedGroup(previousGroup)))
        return QStringLiteral("only boards the user added are written to the settings file");
    if (const QString problem = prepare(settingsFile); !problem.isEmpty())
        return problem;
    QSettings settings(settingsFile, QSettings::IniFormat);
    // Writing a file the reader did not understand would lose what it holds.
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("the settings file %1 could not be read, so it was left as it is").arg(settingsFile);

    // Holds the old values across the removal. Renaming "board.a" to "board.b" reads from
    // "board.a", deletes both groups and writes "board.b", so a folder set under the old name
    // moves along.
    QHash<QString, QVariant> kept;
    const QString from = previousGroup.isEmpty() ? board.group : previousGroup;
    settings.beginGroup(from);
    for (const QString &key : settings.childKeys())
        kept.insert(key, settings.value(key));
    settings.endGroup();
    settings.remove(from);
    settings.remove(board.group);

    const QString userField = board.adapter().accountFields().userKey;
    // Every spelling of the user field goes, not only the current one, so a changed family leaves
    // no stale account value behind. The current field returns below only if the board has a user.
    kept.remove(QStringLiteral("api_key"));
    kept.remove(QStringLiteral("user_id"));
    kept.remove(QStringLiteral("login"));
    kept.remove(QStringLiteral("user"));
    kept.insert(QStringLiteral("name"), board.name);
    kept.insert(QStringLiteral("family"), board.family);
    kept.insert(QStringLiteral("host"), board.host);
    if (!userField.isEmpty() && !board.account.user.isEmpty())
        kept.insert(userField, board.account.user);

    settings.beginGroup(board.group);
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
    return finish(settings, settingsFile);
}

QString removeAddedBoard(const QString &settingsFile, const QString &group)
{
    // Nothing to remove counts as success, and a missing settings file is not created.
    if (!isAddedGroup(group) || !QFileInfo(settingsFile).isFile())
        return {};
    QSettings settings(settingsFile, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("the settings file %1 could not be read, so it was left as it is").arg(settingsFile);
    settings.remove(group);
    return finish(settings, settingsFile);
}

} // namespace kestrelpix
