/*
 * Reads rule lists line by line and decides which posts a batch leaves out. PostFilter::parse
 * gathers rules and problems side by side, so a bad line does not stop the ones after it.
 * BatchFilter builds one FilterSubject per post and puts its checks to it in turn; the first that
 * objects gives the reason.
 */
#include "search/postfilter.h"

namespace kestrelpix {

QString RuleProblem::describe() const
{
    if (list.isEmpty())
        return PostFilter::tr("Line %1: %2").arg(line).arg(reason);
    return PostFilter::tr("%1, line %2: %3").arg(list).arg(line).arg(reason);
}

PostFilter::Parsed PostFilter::parse(QStringView text)
{
    Parsed parsed;
    int number = 0;
    for (QStringView line : text.split(u'\n')) {
        // Counted before blank and comment lines are skipped, so problems name the line's place in
        // the whole text.
        ++number;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        FilterRule::Parsed rule = FilterRule::parse(line);
        if (rule.ok())
            parsed.filter.append(rule.rule);
        else
            parsed.problems.append(RuleProblem{number, rule.problem, {}});
    }
    return parsed;
}

QString PostFilter::Parsed::describe() const
{
    QStringList lines;
    for (const RuleProblem &problem : problems)
        lines.append(problem.describe());
    return lines.join(u'\n');
}

// The result points into m_rules and holds only until that list changes.
const FilterRule *PostFilter::firstMatch(const FilterSubject &subject) const
{
    for (const FilterRule &rule : m_rules) {
        if (rule.matches(subject))
            return &rule;
    }
    return nullptr;
}

bool BatchFilter::isEmpty() const
{
    return blacklist.isEmpty() && searchRules.isEmpty() && required.text.isEmpty();
}

QString BatchFilter::reasonToLeaveOut(const PostFacts &post) const
{
    if (isEmpty())
        return {};
    const FilterSubject subject(post);
    // Here a miss leaves the post out; in the two lists below a match does.
    if (!required.text.isEmpty() && !required.matches(subject))
        return tr("does not match “%1”").arg(required.text);
    if (const FilterRule *rule = blacklist.firstMatch(subject))
        return tr("blacklisted: “%1”").arg(rule->text);
    if (const FilterRule *rule = searchRules.firstMatch(subject))
        return tr("left out by the search's rule “%1”").arg(rule->text);
    return {};
}

} // namespace kestrelpix
