/*
 * Turns a board's HTTP reply to a listing request into a ListingPage that holds either post
 * records or an error text. parseListingReply checks the status, then for a blank body, then
 * streams the records through readRecords under limits, and last judges the shape of what remains.
 * For a non-success status, boardMessage searches the body for a readable explanation. Board text
 * passes through shortened before it enters an error.
 */
#include "board/listingreply.h"

#include "board/asciidigits.h"
#include "board/recordstream.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace kestrelpix {

namespace {

using nlohmann::json;

// Text from the board goes to a console: one line, no control characters,
// bounded length.
QString shortened(const QString &text, qsizetype limit)
{
    QString line;
    line.reserve(text.size());
    for (const QChar c : text)
        line += (c.category() == QChar::Other_Control || c.isSpace()) ? QChar(u' ') : c;
    line = line.simplified();
    if (line.size() > limit) {
        // The limit counts UTF-16 units. If the last unit kept is the first half of a surrogate
        // pair, the cut moves back by one so that no half character remains: with a limit of 120
        // and a pair at indexes 119 and 120, 119 units stay, followed by the ellipsis.
        qsizetype cut = limit;
        if (line.at(cut - 1).isHighSurrogate())
            --cut;
        line = line.left(cut) + u'…';
    }
    return line;
}

// A UTF-8 character takes at most four bytes, so a limit of 60 needs no more than 240 bytes,
// before runs of spaces collapse.
QString excerpt(const QByteArray &body, qsizetype limit)
{
    // Decode a little more than needed; the rest is never shown.
    return shortened(QString::fromUtf8(body.left(limit * 4)), limit);
}

bool isBlank(const QByteArray &body)
{
    return body.trimmed().isEmpty();
}

// What a real page comfortably stays under: a Danbooru post with its media
// variants has about a hundred values.
constexpr qint64 kMaxValuesPerPost = 250;
// An error reply is read for its message alone.
constexpr qint64 kMaxErrorValues = 10'000;

QString jsonString(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

QString boardMessage(const QByteArray &body)
{
    RecordLimits limits;
    limits.maxValues = kMaxErrorValues;
    const RecordRead read = readRecords(body, RecordPlace{false, {}}, limits, [](json &&) { return true; });
    // An unreadable body goes on, since it may be HTML or plain text instead of JSON.
    if (read.stop != RecordStop::None && read.stop != RecordStop::Unreadable)
        return {}; // far too large to be a message
    const json &value = read.rest;
    if (value.is_object()) {
        // The first member with non-blank text wins: {"message": "", "error": "denied"} gives
        // "denied".
        for (const char *key : {"message", "error", "reason", "description"}) {
            const QString text = jsonString(value, key);
            if (!text.trimmed().isEmpty())
                return shortened(text, 120);
        }
        return {};
    }
    if (value.is_string())
        return shortened(QString::fromStdString(value.get<std::string>()), 120);
    // Valid JSON of another type, such as a list or a number, yields no message. Only a discarded
    // value, the JSON library's mark for a failed parse, is treated as raw text below.
    if (!value.is_discarded())
        return {};
    const QString text = QString::fromUtf8(body.left(64 * 1024)).trimmed();
    if (text.startsWith(u'<')) {
        // An HTML error page: its title is the only part worth a console line.
        static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title>"),
                                              QRegularExpression::CaseInsensitiveOption);
        const auto match = title.match(text);
        return match.hasMatch() ? shortened(match.captured(1), 120) : QString();
    }
    // The trim above keeps leading blank lines from making this first line empty.
    return shortened(text.section(u'\n', 0, 0), 120);
}

namespace {

QString typeDescription(const json &value)
{
    switch (value.type()) {
    case json::value_t::string:
        return QStringLiteral("a string");
    case json::value_t::boolean:
        return QStringLiteral("a boolean");
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return QStringLiteral("a number");
    case json::value_t::array:
        return QStringLiteral("a list");
    case json::value_t::object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("a value of another kind");
    }
}

QString objectDescription(const json &object)
{
    const QString message = jsonString(object, "message");
    if (!message.trimmed().isEmpty())
        return QStringLiteral("it says: ") + shortened(message, 120);
    // Without a usable message the member names describe the object: at most four, then an
    // ellipsis if there are more.
    QStringList keys;
    for (auto it = object.begin(); it != object.end() && keys.size() < 4; ++it)
        keys << shortened(QString::fromStdString(it.key()), 24);
    QString text = QStringLiteral("an object with the members ") + keys.join(QStringLiteral(", "));
    if (object.size() > 4)
        text += QStringLiteral(", …");
    return text;
}

ListingPage failure(const QString &error)
{
    ListingPage page;
    page.error = error;
    return page;
}

ListingPage wrongShape(const QString &what)
{
    return failure(QStringLiteral("the board's reply is not a list of posts (%1)").arg(what));
}

} // namespace

// The family's default applies when it sends no page size or the caller gives none (zero or less).
// Otherwise the caller's size is clamped to maxPostsAsked; the family's own maxPostsPerPage is not
// consulted.
int postsAskedFor(const BoardFamily &family, int postsPerPage)
{
    const FamilyLimits limits = family.limits();
    if (!limits.sendsPageSize || postsPerPage <= 0)
        return limits.defaultPostsPerPage;
    return std::clamp(postsPerPage, 1, maxPostsAsked);
}

ListingPage parseListingReply(int httpStatus, const QByteArray &body, int postsAsked, const QByteArray &postsMember)
{
    if (httpStatus < 200 || httpStatus > 299) {
        QString error = httpStatus > 0 ? QStringLiteral("the board answered %1").arg(httpStatus)
                                       : QStringLiteral("the board's reply carried no HTTP status");
        const QString detail = boardMessage(body);
        if (!detail.isEmpty())
            error += QStringLiteral(": ") + detail;
        return failure(error);
    }

    // A blank body with a success status counts as a page without posts, not as a failure.
    if (isBlank(body))
        return {};

    // Twice the ask leaves room for a board that counts loosely; a page far
    // beyond it is malformed or hostile, and none of it is used.
    const int maxPosts = 2 * std::clamp(postsAsked, 1, maxPostsAsked);
    RecordLimits limits;
    limits.maxRecords = maxPosts;
    // Grows with the record cap: if the clamp leaves 100 posts asked, 200 records and 250 * 200 =
    // 50,000 values are allowed.
    limits.maxValues = kMaxValuesPerPost * maxPosts;
    ListingPage page;
    // Some families wrap their list in an object, and leave the member out
    // past the last page.
    std::vector<std::string> members;
    if (!postsMember.isEmpty())
        members.push_back(postsMember.toStdString());
    const RecordRead read = readRecords(body, RecordPlace{true, members}, limits, [&page](json &&post) {
        page.posts.push_back(std::move(post));
        return true;
    });
    // Posts gathered before a stop are dropped, because each failure returns a fresh page with
    // only its error set.
    switch (read.stop) {
    case RecordStop::None:
        break;
    case RecordStop::TooManyRecords:
        return failure(QStringLiteral("the board's reply lists more than %1 posts on one page, "
                                      "far more than asked for")
                           .arg(maxPosts));
    case RecordStop::TooManyValues:
        return failure(QStringLiteral("the board's reply holds far more data than a page of posts"));
    case RecordStop::TooDeep:
        return failure(QStringLiteral("the board's reply is nested far deeper than a page of posts"));
    case RecordStop::Unreadable:
        return failure(QStringLiteral("the board's reply could not be read: ") + excerpt(body, 60));
    }

    const json &value = read.rest;
    // A bare list or a null document is accepted, and the page holds whatever posts were streamed,
    // possibly none.
    if (value.is_null() || value.is_array())
        return page;
    if (!value.is_object())
        return wrongShape(typeDescription(value));
    // With no member name to look for, end() stands for "not found", so an object goes on to the
    // last checks.
    const auto posts = postsMember.isEmpty() ? value.end() : value.find(postsMember.toStdString());
    if (posts != value.end()) {
        if (posts->is_array())
            return page;
        return wrongShape(QStringLiteral("its \"%1\" member is ").arg(QString::fromLatin1(postsMember))
                          + typeDescription(*posts));
    }
    // An object lacking the list passes as an empty page only when it has no members or just
    // "@attributes". Something like {"success": false} is reported as the wrong shape, with its
    // member names.
    if (value.empty() || (value.size() == 1 && value.contains("@attributes")))
        return {};
    return wrongShape(objectDescription(value));
}

} // namespace kestrelpix
