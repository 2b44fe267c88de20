#include "search/blacklists.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

namespace kestrelpix {

namespace {

const QString kGroup = QStringLiteral("blacklist");
const QString kEveryBoard = QStringLiteral("all");
// A blacklist is typed by hand; one far longer is a damaged file.
constexpr qsizetype kMaxTextLength = 1 << 20;

// The INI key a board's list is kept under: its name in lower case, without
// the separators the settings format reads as groups.
QString keyFor(const QString &board)
{
    if (board.isEmpty())
        return kEveryBoard;
    QString key = board.toLower();
    key.replace(u'/', u'_').replace(u'\\', u'_');
    return key;
}

// A rule the same whatever the order and case of its words.
QString sameRuleKey(const FilterRule &rule)
{
    QStringList words = rule.text.toLower().split(u' ', Qt::SkipEmptyParts);
    words.sort();
    return words.join(u' ');
}

void addKeysOf(const QString &text, QSet<QString> &keys)
{
    const PostFilter::Parsed parsed = PostFilter::parse(text);
    for (const FilterRule &rule : parsed.filter.rules())
        keys.insert(sameRuleKey(rule));
}

} // namespace

Blacklists::Blacklists(const QString &filePath)
    : m_filePath(filePath)
{
}

QString Blacklists::load()
{
    m_texts.clear();
    if (!QFileInfo(m_filePath).isFile())
        return {};
    QSettings settings(m_filePath, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return tr("the settings file %1 could not be read").arg(m_filePath);
    settings.beginGroup(kGroup);
    for (const QString &key : settings.childKeys()) {
        const QVariant value = settings.value(key);
        // The INI reader splits unquoted values at commas ("rating:q,e").
        const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',')
                                                                       : value.toString();
        m_texts.insert(key, text.left(kMaxTextLength));
    }
    settings.endGroup();
    return {};
}

QString Blacklists::save() const
{
    const QFileInfo info(m_filePath);
    if (!QDir().mkpath(info.absolutePath()))
        return tr("the folder of the settings file %1 could not be made").arg(m_filePath);
    // The file may come to hold account keys: a new one is its owner's alone.
    if (!info.exists()) {
        QFile fresh(m_filePath);
        if (!fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return tr("the settings file %1 could not be made").arg(m_filePath);
        fresh.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QSettings settings(m_filePath, QSettings::IniFormat);
    // Writing a file the reader did not understand would lose what it holds.
    if (settings.status() != QSettings::NoError)
        return tr("the settings file %1 could not be read, so it was left as it is").arg(m_filePath);
    settings.remove(kGroup);
    settings.beginGroup(kGroup);
    for (auto it = m_texts.cbegin(); it != m_texts.cend(); ++it) {
        if (!it.value().trimmed().isEmpty())
            settings.setValue(it.key(), it.value());
    }
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return tr("the settings file %1 could not be written").arg(m_filePath);
    return {};
}

QString Blacklists::text(const QString &board) const
{
    return m_texts.value(keyFor(board));
}

void Blacklists::setText(const QString &board, const QString &text)
{
    m_texts.insert(keyFor(board), text);
}

BlacklistImport Blacklists::importRules(const QString &board, QStringView rules)
{
    BlacklistImport result;
    QSet<QString> known;
    addKeysOf(text(), known);
    addKeysOf(text(board), known);
    const PostFilter::Parsed parsed = PostFilter::parse(rules);
    result.refused = parsed.problems;
    for (const FilterRule &rule : parsed.filter.rules()) {
        const QString key = sameRuleKey(rule);
        if (known.contains(key)) {
            ++result.alreadyThere;
            continue;
        }
        known.insert(key);
        result.added.append(rule.text);
    }
    if (result.added.isEmpty())
        return result;
    QString merged = text(board);
    if (!merged.isEmpty() && !merged.endsWith(u'\n'))
        merged += u'\n';
    setText(board, merged + result.added.join(u'\n') + u'\n');
    return result;
}

PostFilter::Parsed Blacklists::filterFor(const QString &board) const
{
    PostFilter::Parsed all = PostFilter::parse(text());
    for (RuleProblem &problem : all.problems)
        problem.list = tr("The blacklist for every board");
    if (board.isEmpty())
        return all;
    PostFilter::Parsed own = PostFilter::parse(text(board));
    all.filter.append(own.filter);
    for (RuleProblem &problem : own.problems) {
        problem.list = tr("The blacklist for %1").arg(board);
        all.problems.append(problem);
    }
    return all;
}

} // namespace kestrelpix
