#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <limits>
#include <vector>

#include "board/postfacts.h"

namespace kestrelpix {

// A post's facts in the shape rules test them: tags lower-cased and sorted
// once, so that every rule of a long blacklist looks a tag up by bisection.
class FilterSubject
{
public:
    explicit FilterSubject(const PostFacts &post);

    bool hasTag(QStringView tag) const;
    bool hasTagMatching(QStringView pattern) const; // '*' stands for any run of characters
    quint8 ratings() const { return m_ratings; }   // bits of FilterTerm::RatingBit; 0 when unknown
    const PostFacts &post() const { return m_post; }
    const QString &extension() const { return m_extension; }

private:
    const PostFacts &m_post;
    std::vector<QString> m_tags;
    quint8 m_ratings = 0;
    QString m_extension; // lower case, without its dot
};

// One word of a rule: a tag, a pattern, or a metatag with its values.
struct FilterTerm {
    enum class Field { Tag, Pattern, Rating, Score, Width, Height, Id, FileType };
    enum RatingBit : quint8 { General = 1, Sensitive = 2, Questionable = 4, Explicit = 8 };

    Field field = Field::Tag;
    QString tag;             // Tag and Pattern: lower case
    quint8 ratings = 0;      // Rating: the accepted ratings
    qint64 low = std::numeric_limits<qint64>::min(); // numbers: the accepted range, inclusive
    qint64 high = std::numeric_limits<qint64>::max();
    QStringList extensions;  // FileType: lower case, without the dot

    // A number, rating or extension the post does not give matches nothing.
    bool matches(const FilterSubject &subject) const;
    bool isMetatag() const { return field != Field::Tag && field != Field::Pattern; }
};

// The ratings a board's letter or word stands for; 0 when it names none.
// "safe" (the word of boards before "general" and "sensitive" were told
// apart) stands for both.
quint8 ratingBits(QStringView text);

// A rule as the boards' own blacklists write one: every plain word must
// match, no "-word" may, and of the "~word"s at least one must.
struct FilterRule {
    Q_DECLARE_TR_FUNCTIONS(FilterRule)

public:
    enum class Sense { Required, Excluded, AnyOf };

    // One word read on its own. problem is empty when it was understood.
    struct Word {
        FilterTerm term;
        Sense sense = Sense::Required;
        QString problem;
        bool ok() const { return problem.isEmpty(); }
    };

    // A rule, or why the line is none.
    struct Parsed;

    QString text; // the words as written, one space apart
    QList<FilterTerm> required;
    QList<FilterTerm> excluded;
    QList<FilterTerm> anyOf;

    bool matches(const FilterSubject &subject) const;
    bool matches(const PostFacts &post) const { return matches(FilterSubject(post)); }

    static Word parseWord(QStringView word);
    // Words apart by white space. Refuses a line without words.
    static Parsed parse(QStringView line);
};

struct FilterRule::Parsed {
    FilterRule rule;
    QString problem; // in plain words, naming the word at fault; empty when understood
    bool ok() const { return problem.isEmpty(); }
};

} // namespace kestrelpix
