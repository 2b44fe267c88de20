/*
 * Decides which words of a search the board is asked for and which are judged here instead.
 * FilterRule parses each word, priorityOf ranks it, and split fills the room the limit leaves rank
 * by rank; the words left over are parsed again as one rule. message turns a finished split into a
 * line for the user.
 */
#include "search/taglimit.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace kestrelpix {

namespace {

// Lower goes first.
enum class Priority { BoardOnly, Tag, Metatag, Pattern, Excluded, AnyOf };

// A word the parser refuses is left to the board, so ok() is asked before the sense and the term
// are looked at.
Priority priorityOf(const FilterRule::Word &word)
{
    if (!word.ok())
        return Priority::BoardOnly;
    switch (word.sense) {
    case FilterRule::Sense::Excluded:
        return Priority::Excluded;
    case FilterRule::Sense::AnyOf:
        return Priority::AnyOf;
    case FilterRule::Sense::Required:
        break;
    }
    if (word.term.isMetatag())
        return Priority::Metatag;
    return word.term.field == FilterTerm::Field::Pattern ? Priority::Pattern : Priority::Tag;
}

} // namespace

TagSplit TagLimit::split(const QString &tags, int limit)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = tags.split(space, Qt::SkipEmptyParts);
    TagSplit result;
    if (limit <= 0 || words.size() <= limit) {
        result.sent = words;
        return result;
    }

    std::vector<Priority> priorities;
    priorities.reserve(words.size());
    for (const QString &word : words)
        priorities.push_back(priorityOf(FilterRule::parseWord(word)));

    std::vector<bool> send(words.size(), false);
    // This can go below zero: with a limit of 2 and three board-only words it ends at -1, and the
    // loops below then add nothing.
    qsizetype room = limit;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (priorities[i] == Priority::BoardOnly) {
            send[i] = true;
            --room;
        }
    }
    for (const Priority priority : {Priority::Tag, Priority::Metatag, Priority::Pattern, Priority::Excluded}) {
        for (qsizetype i = 0; i < words.size() && room > 0; ++i) {
            if (priorities[i] == priority) {
                send[i] = true;
                --room;
            }
        }
    }
    // Counted first because the group goes whole: with a limit of 3 and two plain tags sent, room
    // is 1, so a group of two stays here.
    const qsizetype group = std::count(priorities.begin(), priorities.end(), Priority::AnyOf);
    if (group > 0 && group <= room) {
        for (qsizetype i = 0; i < words.size(); ++i)
            send[i] = send[i] || priorities[i] == Priority::AnyOf;
    }

    for (qsizetype i = 0; i < words.size(); ++i)
        (send[i] ? result.sent : result.filtered).append(words[i]);
    // Every filtered word was understood, so the rule is one.
    result.required = FilterRule::parse(result.filtered.join(u' ')).rule;
    return result;
}

QString TagLimit::message(const QString &boardName, int limit, const TagSplit &split)
{
    if (!split.isSplit())
        return {};
    const QString takes = limit == 1 ? tr("%1 takes 1 tag").arg(boardName)
                                     : tr("%1 takes %2 tags").arg(boardName).arg(limit);
    return tr("%1: searching for `%2`, filtering `%3` here")
        .arg(takes, split.sent.join(u' '), split.filtered.join(u' '));
}

} // namespace kestrelpix
