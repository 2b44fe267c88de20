/*
 * Reads a line of words into a FilterRule and tests posts against it. Parsing goes word by word: a
 * leading sign picks the sense, a known name before a colon picks a metatag and its value reader,
 * and other words become a tag or a pattern. The first word that cannot be read ends the parse
 * with its problem. For matching, a FilterSubject is built from a post, and the rule's terms ask
 * it for tags, ratings, extension or numbers. Words and posts go through the same lower-casing,
 * ratingBits and plainExtension, so both sides compare in one form.
 */
#include "search/filterrule.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace kestrelpix {

namespace {

using Field = FilterTerm::Field;

// The ends of an open range: "..20" leaves low here, and "20.." leaves high at the other.
constexpr qint64 lowest = std::numeric_limits<qint64>::min();
constexpr qint64 highest = std::numeric_limits<qint64>::max();

struct Metatag {
    QStringView name;
    Field field;
};

// Names are lower case because parseWord looks them up in the lowered word. Two names may share a
// field, as type and filetype do.
constexpr std::array metatags{
    Metatag{u"rating", Field::Rating}, Metatag{u"score", Field::Score},   Metatag{u"width", Field::Width},
    Metatag{u"height", Field::Height}, Metatag{u"id", Field::Id},         Metatag{u"type", Field::FileType},
    Metatag{u"filetype", Field::FileType},
};

// Metatags the boards answer but a listing gives too little to judge here
// (who favoured a post, its pools, its order...). A blacklist naming one
// would otherwise read it as a tag no post has, and never match.
constexpr std::array boardOnlyMetatags{
    QStringView(u"user"),      QStringView(u"approver"), QStringView(u"commenter"), QStringView(u"comm"),
    QStringView(u"noter"),     QStringView(u"fav"),      QStringView(u"ordfav"),    QStringView(u"favgroup"),
    QStringView(u"pool"),      QStringView(u"ordpool"),  QStringView(u"set"),       QStringView(u"md5"),
    QStringView(u"source"),    QStringView(u"date"),     QStringView(u"age"),       QStringView(u"status"),
    QStringView(u"parent"),    QStringView(u"child"),    QStringView(u"order"),     QStringView(u"sort"),
    QStringView(u"limit"),     QStringView(u"tagcount"), QStringView(u"gentags"),   QStringView(u"arttags"),
    QStringView(u"chartags"),  QStringView(u"copytags"), QStringView(u"metatags"),  QStringView(u"mpixels"),
    QStringView(u"ratio"),     QStringView(u"filesize"), QStringView(u"duration"),  QStringView(u"favcount"),
    QStringView(u"upvote"),    QStringView(u"downvote"), QStringView(u"is"),        QStringView(u"has"),
    QStringView(u"pixiv"),     QStringView(u"pixiv_id"), QStringView(u"embedded"),  QStringView(u"random"),
    QStringView(u"unaliased"), QStringView(u"ai"),       QStringView(u"uploader"),  QStringView(u"description"),
    QStringView(u"delreason"), QStringView(u"updated"),  QStringView(u"ext"),       QStringView(u"search"),
};

// Edits (insert, delete, change, swap two neighbours) that turn a into b.
int editDistance(QStringView a, QStringView b)
{
    // d[i][j] is the cost of turning the first i characters of a into the first j of b, so the
    // last cell is the answer: "ratng" to "rating" needs one insert and gives 1.
    const qsizetype n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    // Against an empty string the cost is one edit for each character.
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const int change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two swapped neighbours cost 1 here instead of two changes, which is what brings
            // "heigth" within one edit of "height". The tests on i and j keep the index two back
            // inside both strings.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// A misspelt metatag of ours ("ratng:s", "heigth:>100"), which would
// otherwise pass for a tag no post has. Short names are left alone: too
// many real tags are one letter from them.
QStringView nearMetatag(QStringView name)
{
    if (name.size() < 4)
        return {};
    for (const Metatag &known : metatags) {
        // The length test keeps "id" from being suggested. A distance of 0 cannot come from
        // parseWord, which has already looked for the exact name.
        if (known.name.size() >= 4 && editDistance(name, known.name) == 1)
            return known.name;
    }
    return {};
}

// Decides whether the text before a colon could be meant as a metatag. A digit, a bracket or a
// leading underscore says no, and the word stays a tag.
bool isMetatagName(QStringView name)
{
    return name.size() >= 2 && name[0] != u'_'
        && std::all_of(name.begin(), name.end(), [](QChar c) { return (c >= u'a' && c <= u'z') || c == u'_'; });
}

bool readNumber(QStringView text, qint64 *value)
{
    const QStringView digits = text.startsWith(u'-') ? text.sliced(1) : text;
    // toLongLong by itself would also take a plus sign or surrounding spaces, so the digits are
    // checked first. A number too large for 64 bits passes this test and is caught by ok.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return false;
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok;
}

// "N", "=N", "<N", "<=N", ">N", ">=N", "N..M", "..M", "N.." into an
// inclusive range.
bool readRange(QStringView text, qint64 *low, qint64 *high)
{
    *low = lowest;
    *high = highest;
    qint64 n = 0;
    // "10..20" gives low 10 and high 20. The dots are looked for before the signs, so "<5..9"
    // fails as a number instead of being read as a comparison.
    if (const qsizetype dots = text.indexOf(u".."); dots >= 0) {
        const QStringView from = text.first(dots), to = text.sliced(dots + 2);
        if (from.isEmpty() && to.isEmpty())
            return false;
        if (!from.isEmpty() && !readNumber(from, low))
            return false;
        if (!to.isEmpty() && !readNumber(to, high))
            return false;
        // A reversed range such as "20..10" could match nothing, so it is refused here.
        return *low <= *high;
    }
    // The two-character signs go first: "<=5" taken as "<" would leave "=5", which is no number.
    if (text.startsWith(u"<=") || text.startsWith(u">=")) {
        if (!readNumber(text.sliced(2), &n))
            return false;
        (text[0] == u'<' ? *high : *low) = n;
        return true;
    }
    if (text.startsWith(u'<') || text.startsWith(u'>')) {
        if (!readNumber(text.sliced(1), &n))
            return false;
        // The range is inclusive and holds whole numbers, so "<100" becomes high 99 and ">100"
        // becomes low 101. The outermost values are refused because that step would overflow.
        if (text[0] == u'<') {
            if (n == lowest)
                return false;
            *high = n - 1;
        } else {
            if (n == highest)
                return false;
            *low = n + 1;
        }
        return true;
    }
    if (!readNumber(text.startsWith(u'=') ? text.sliced(1) : text, &n))
        return false;
    *low = *high = n;
    return true;
}

// Gives ".JPEG" and "jpg" the same form, "jpg", so either spelling in a rule finds either spelling
// on a post.
QString plainExtension(QStringView text)
{
    QString extension = (text.startsWith(u'.') ? text.sliced(1) : text).toString().toLower();
    if (extension == u"jpeg")
        extension = QStringLiteral("jpg");
    return extension;
}

// Matches '*' against any run of characters, backing up only to the last
// star: linear for the patterns people write.
bool globMatch(QStringView pattern, QStringView text)
{
    // star is the place of the last star seen and resume is where in the text its run currently
    // ends. For "a*c" against "abcc" the star first takes "b", then "c" matches too early, so the
    // run grows to "bc" and the final "c" fits.
    qsizetype p = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        // Tested before equality, so a star in the pattern is a wildcard even where the text has a
        // star too.
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star >= 0) {
            // Let the last star take one more character and try the rest of the pattern again from
            // there.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match an empty run: "ab*" matches "ab".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool inRange(qint64 value, const FilterTerm &term)
{
    // The mark for an unknown number is itself a number that an open range could cover, so it is
    // ruled out first.
    return value != PostFacts::unknown && value >= term.low && value <= term.high;
}

} // namespace

// Compares the whole word without regard to case and does not trim it. "safe" gives 1 | 2 = 3.
quint8 ratingBits(QStringView text)
{
    using Bit = FilterTerm::RatingBit;
    const QString word = text.toString().toLower();
    if (word == u"g" || word == u"general")
        return Bit::General;
    if (word == u"s" || word == u"sensitive")
        return Bit::Sensitive;
    if (word == u"safe")
        return Bit::General | Bit::Sensitive;
    if (word == u"q" || word == u"questionable")
        return Bit::Questionable;
    if (word == u"e" || word == u"explicit")
        return Bit::Explicit;
    return 0;
}

// The subject keeps a reference to the post, so the post must outlive it.
FilterSubject::FilterSubject(const PostFacts &post)
    : m_post(post), m_ratings(ratingBits(post.rating)), m_extension(plainExtension(post.extension))
{
    m_tags.reserve(post.tags.size());
    for (const QString &tag : post.tags)
        m_tags.push_back(tag.toLower());
    // Both lookups bisect and need this order. It has to come after lower-casing, which can change
    // how tags sort.
    std::sort(m_tags.begin(), m_tags.end());
}

// Expects a lower-case tag, as parseWord makes them. lower_bound only finds the first tag not
// below it, so equality is still checked.
bool FilterSubject::hasTag(QStringView tag) const
{
    const auto at = std::lower_bound(m_tags.begin(), m_tags.end(), tag,
                                     [](const QString &a, QStringView b) { return QStringView(a) < b; });
    return at != m_tags.end() && *at == tag;
}

// The pattern must hold a star: without one indexOf gives -1, which is no valid length for first.
bool FilterSubject::hasTagMatching(QStringView pattern) const
{
    // Tags before the pattern's fixed start cannot match; bisect to them.
    const QStringView start = pattern.first(pattern.indexOf(u'*'));
    auto at = std::lower_bound(m_tags.begin(), m_tags.end(), start,
                               [](const QString &a, QStringView b) { return QStringView(a) < b; });
    // Tags that share a start lie side by side once sorted, so the first one without it ends the
    // search. A pattern that begins with a star has an empty start and goes through the tags from
    // the beginning.
    for (; at != m_tags.end() && at->startsWith(start); ++at) {
        if (globMatch(pattern, *at))
            return true;
    }
    return false;
}

bool FilterTerm::matches(const FilterSubject &subject) const
{
    const PostFacts &post = subject.post();
    switch (field) {
    case Field::Tag:
        return subject.hasTag(tag);
    case Field::Pattern:
        return subject.hasTagMatching(tag);
    case Field::Rating:
        // One shared bit is enough, so a post rated "safe" matches both "rating:g" and "rating:s".
        return (subject.ratings() & ratings) != 0;
    case Field::Score:
        return inRange(post.score, *this);
    case Field::Width:
        return inRange(post.width, *this);
    case Field::Height:
        return inRange(post.height, *this);
    case Field::Id:
        return inRange(post.id, *this);
    case Field::FileType:
        return !subject.extension().isEmpty() && extensions.contains(subject.extension());
    }
    return false;
}

bool FilterRule::matches(const FilterSubject &subject) const
{
    const auto matched = [&subject](const FilterTerm &term) { return term.matches(subject); };
    // An empty required or excluded list passes by itself, but any_of is false on an empty list,
    // so anyOf needs its own test. A rule without words therefore matches every post, which is
    // what BatchFilter's required relies on and why parse refuses an empty line.
    return std::all_of(required.begin(), required.end(), matched)
        && std::none_of(excluded.begin(), excluded.end(), matched)
        && (anyOf.isEmpty() || std::any_of(anyOf.begin(), anyOf.end(), matched));
}

FilterRule::Word FilterRule::parseWord(QStringView word)
{
    Word result;
    // Kept for the messages, because word loses its sign below.
    const QString original = word.toString();
    if (word.startsWith(u'-')) {
        result.sense = Sense::Excluded;
        word = word.sliced(1);
    } else if (word.startsWith(u'~')) {
        result.sense = Sense::AnyOf;
        word = word.sliced(1);
    }
    // One sign is already gone, so a second one here means "--cat", "-~cat" or the like.
    if (word.startsWith(u'-') || word.startsWith(u'~')) {
        result.problem = tr("“%1”: a word takes one “-” or one “~”, not both").arg(original);
        return result;
    }
    if (word.isEmpty()) {
        result.problem = tr("“%1” names no tag").arg(original);
        return result;
    }
    // name and value below are views into this string, so it must stay unchanged while they are in
    // use.
    const QString lower = word.toString().toLower();
    FilterTerm &term = result.term;

    const qsizetype colon = lower.indexOf(u':');
    // Only the first colon splits: "score:>=10" gives "score" and ">=10". A colon at the very
    // start gives no name, so ":3" stays a tag.
    const QStringView name = colon > 0 ? QStringView(lower).first(colon) : QStringView();
    const QStringView value = colon > 0 ? QStringView(lower).sliced(colon + 1) : QStringView();
    const auto known = std::find_if(metatags.begin(), metatags.end(),
                                    [name](const Metatag &m) { return m.name == name; });
    if (known == metatags.end()) {
        // Names refused here would otherwise be taken for tags. One that is neither a board's
        // metatag nor close to one of ours falls through, so "re:zero" becomes a plain tag with
        // its colon.
        if (!name.isEmpty() && isMetatagName(name)) {
            if (std::find(boardOnlyMetatags.begin(), boardOnlyMetatags.end(), name) != boardOnlyMetatags.end()) {
                result.problem = tr("“%1”: the metatag “%2:” can only be searched on the board; "
                                    "rules know rating, score, width, height, id, type and filetype")
                                     .arg(original, name);
                return result;
            }
            if (const QStringView near = nearMetatag(name); !near.isEmpty()) {
                result.problem = tr("“%1”: unknown metatag “%2:”; did you mean “%3:”?")
                                     .arg(original, name, near);
                return result;
            }
        }
        term.field = lower.contains(u'*') ? Field::Pattern : Field::Tag;
        term.tag = lower;
        return result;
    }

    term.field = known->field;
    switch (term.field) {
    case Field::Rating:
        // The values add up: "rating:q,e" gives 4 | 8 = 12. An empty piece, as after a trailing
        // comma, names no rating and is refused.
        for (const QStringView each : value.split(u',')) {
            const quint8 bits = ratingBits(each);
            if (bits == 0) {
                result.problem = tr("“%1”: a rating is g, s, q or e, or general, sensitive, safe, "
                                    "questionable or explicit").arg(original);
                return result;
            }
            term.ratings |= bits;
        }
        break;
    case Field::FileType:
        for (const QStringView each : value.split(u',')) {
            const QString extension = plainExtension(each);
            static const QRegularExpression shape(QStringLiteral("^[a-z0-9]{1,8}$"));
            // Checked after plainExtension, so a leading dot and capitals are already gone: ".PNG"
            // passes as "png".
            if (!shape.match(extension).hasMatch()) {
                result.problem = tr("“%1”: a file type is an extension such as jpg, png or webm").arg(original);
                return result;
            }
            term.extensions.append(extension);
        }
        break;
    // Only the number fields get here, as the metatag table holds neither Tag nor Pattern.
    default:
        if (!readRange(value, &term.low, &term.high)) {
            result.problem = tr("“%1”: “%2:” takes a whole number: N, =N, <N, <=N, >N, >=N or N..M")
                                 .arg(original, name);
            return result;
        }
        break;
    }
    return result;
}

FilterRule::Parsed FilterRule::parse(QStringView line)
{
    Parsed parsed;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList all = line.toString().split(space, Qt::SkipEmptyParts);
    if (all.isEmpty()) {
        parsed.problem = tr("the rule has no words");
        return parsed;
    }
    parsed.rule.text = all.join(u' ');
    for (const QString &text : all) {
        Word word = parseWord(text);
        if (!word.ok()) {
            // The rule still holds the words read before this one, so callers must check ok()
            // before using it.
            parsed.problem = word.problem;
            return parsed;
        }
        switch (word.sense) {
        case Sense::Required:
            // The term can be moved out because word is made anew on each round.
            parsed.rule.required.append(std::move(word.term));
            break;
        case Sense::Excluded:
            parsed.rule.excluded.append(std::move(word.term));
            break;
        case Sense::AnyOf:
            parsed.rule.anyOf.append(std::move(word.term));
            break;
        }
    }
    return parsed;
}

} // namespace kestrelpix
