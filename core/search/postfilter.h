#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringView>

#include "engine/postscreen.h"
#include "search/filterrule.h"

namespace kestrelpix {

// A line of a rule list that is no rule, and why.
struct RuleProblem {
    int line = 0; // from 1
    QString reason;
    QString list; // which list the line is in, for a person; may be empty
    QString describe() const; // "Line 3: …", "The blacklist for Danbooru, line 3: …"
};

// Rules one a line, such as a blacklist: a post matching any of them is
// left out. Blank lines and lines starting with '#' are skipped.
class PostFilter
{
    Q_DECLARE_TR_FUNCTIONS(PostFilter)

public:
    struct Parsed;

    static Parsed parse(QStringView text);

    void append(const FilterRule &rule) { m_rules.append(rule); }
    void append(const PostFilter &other) { m_rules.append(other.m_rules); }
    bool isEmpty() const { return m_rules.isEmpty(); }
    const QList<FilterRule> &rules() const { return m_rules; }

    // The first rule the post matches, or nullptr.
    const FilterRule *firstMatch(const FilterSubject &subject) const;
    const FilterRule *firstMatch(const PostFacts &post) const { return firstMatch(FilterSubject(post)); }

private:
    QList<FilterRule> m_rules;
};

struct PostFilter::Parsed {
    PostFilter filter; // the lines that are rules
    QList<RuleProblem> problems;
    bool ok() const { return problems.isEmpty(); }
    // Every problem, one a line.
    QString describe() const;
};

// What a batch leaves out: posts on its blacklist, posts matching one of its
// search's own rules, and posts that miss the words of its search the board
// was not asked for.
class BatchFilter : public PostScreen
{
    Q_DECLARE_TR_FUNCTIONS(BatchFilter)

public:
    PostFilter blacklist;
    PostFilter searchRules;
    FilterRule required; // no words: every post passes

    bool isEmpty() const;
    // Why the post is left out, in words naming the rule; empty when it is kept.
    QString reasonToLeaveOut(const PostFacts &post) const override;
};

} // namespace kestrelpix
