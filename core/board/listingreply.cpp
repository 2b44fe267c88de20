#include "board/listingreply.h"

#include "board/asciidigits.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <limits>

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
        qsizetype cut = limit;
        if (line.at(cut - 1).isHighSurrogate())
            --cut;
        line = line.left(cut) + u'…';
    }
    return line;
}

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

enum class Overflow { None, Posts, Values };

struct ParseStopped {
    Overflow overflow;
};

struct Parsed {
    json value; // discarded when unreadable or stopped
    Overflow overflow = Overflow::None;
};

// Parses with both counts checked while the values arrive, so that a reply
// of millions of tiny posts stops after the first few hundred instead of
// growing in memory first. The posts are the elements of a top-level list or
// of a top-level object's postsMember list.
Parsed parseBounded(const QByteArray &body, int maxPosts, qint64 maxValues, const QByteArray &postsMember = {})
{
    int postsDepth = -1; // the depth at which a post ends, while inside the list
    bool afterPostKey = false;
    int posts = 0;
    qint64 values = 0;
    const json::parser_callback_t countValues = [&](int depth, json::parse_event_t event, json &parsed) {
        switch (event) {
        case json::parse_event_t::key:
            if (depth == 1)
                afterPostKey = !postsMember.isEmpty() && parsed == postsMember.toStdString();
            break;
        case json::parse_event_t::array_start:
            if (depth == 0)
                postsDepth = 1;
            else if (depth == 1 && afterPostKey)
                postsDepth = 2;
            break;
        case json::parse_event_t::object_start:
            break;
        case json::parse_event_t::array_end:
        case json::parse_event_t::object_end:
        case json::parse_event_t::value:
            if (++values > maxValues)
                throw ParseStopped{Overflow::Values};
            if (depth == postsDepth && ++posts > maxPosts)
                throw ParseStopped{Overflow::Posts};
            if (depth == 1 && postsDepth == 2 && event == json::parse_event_t::array_end)
                postsDepth = -1; // the posts' list ended
            break;
        }
        return true;
    };
    Parsed result;
    try {
        result.value = json::parse(body.cbegin(), body.cend(), countValues, false);
    } catch (const ParseStopped &stopped) {
        result.value = json(json::value_t::discarded);
        result.overflow = stopped.overflow;
    }
    return result;
}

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
    const Parsed parsed = parseBounded(body, std::numeric_limits<int>::max(), kMaxErrorValues);
    if (parsed.overflow != Overflow::None)
        return {}; // far too large to be a message
    const json &value = parsed.value;
    if (value.is_object()) {
        for (const char *key : {"message", "error", "reason"}) {
            const QString text = jsonString(value, key);
            if (!text.trimmed().isEmpty())
                return shortened(text, 120);
        }
        return {};
    }
    if (value.is_string())
        return shortened(QString::fromStdString(value.get<std::string>()), 120);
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

ListingPage postsOf(json &&array)
{
    ListingPage page;
    page.posts.reserve(array.size());
    for (auto &post : array)
        page.posts.push_back(std::move(post));
    return page;
}

} // namespace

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

    if (isBlank(body))
        return {};

    // Twice the ask leaves room for a board that counts loosely; a page far
    // beyond it is malformed or hostile, and none of it is used.
    const int maxPosts = 2 * std::clamp(postsAsked, 1, maxPostsAsked);
    Parsed parsed = parseBounded(body, maxPosts, kMaxValuesPerPost * maxPosts, postsMember);
    if (parsed.overflow == Overflow::Posts) {
        return failure(QStringLiteral("the board's reply lists more than %1 posts on one page, "
                                      "far more than asked for")
                           .arg(maxPosts));
    }
    if (parsed.overflow == Overflow::Values)
        return failure(QStringLiteral("the board's reply holds far more data than a page of posts"));
    json &value = parsed.value;
    if (value.is_discarded())
        return failure(QStringLiteral("the board's reply could not be read: ") + excerpt(body, 60));

    if (value.is_null())
        return {};
    if (value.is_array())
        return postsOf(std::move(value));
    if (!value.is_object())
        return wrongShape(typeDescription(value));

    // Some families wrap their list in an object, and leave the member out
    // past the last page.
    const auto posts = postsMember.isEmpty() ? value.end() : value.find(postsMember.toStdString());
    if (posts != value.end()) {
        if (posts->is_array())
            return postsOf(std::move(*posts));
        return wrongShape(QStringLiteral("its \"%1\" member is ").arg(QString::fromLatin1(postsMember))
                          + typeDescription(*posts));
    }
    if (value.empty() || (value.size() == 1 && value.contains("@attributes")))
        return {};
    return wrongShape(objectDescription(value));
}

} // namespace kestrelpix
