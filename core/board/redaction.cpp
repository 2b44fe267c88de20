#include "board/redaction.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringMatcher>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace kestrelpix {

using namespace Qt::StringLiterals;

namespace {

// A secret together with the forms it may take when a board echoes it back:
// as typed, percent-encoded in an address, and, for the Basic credentials,
// base64 in either alphabet.
void addForms(std::vector<QString> &secrets, const QString &secret)
{
    if (secret.isEmpty())
        return;
    secrets.push_back(secret);
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    if (encoded != secret)
        secrets.push_back(encoded);
}

void addBasicCredentials(std::vector<QString> &secrets, const BoardAccount &account)
{
    if (!account.isSet())
        return;
    const QByteArray pair = (account.user + u':' + account.apiKey).toUtf8();
    addForms(secrets, QString::fromUtf8(pair));
    const QByteArray base64 = pair.toBase64();
    secrets.push_back(QString::fromLatin1(base64));
    // An echo may drop the padding or use the address-safe alphabet.
    const QByteArray unpadded = pair.toBase64(QByteArray::OmitTrailingEquals);
    const QByteArray urlSafe = pair.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    for (const QByteArray &form : {unpadded, urlSafe}) {
        if (form != base64)
            secrets.push_back(QString::fromLatin1(form));
    }
}

// A user id is a short number: only whole numbers are taken for it, so that
// "12" does not mangle "HTTP 412" or a post id that merely contains it.
QString redactWholeNumber(QString text, const QString &number)
{
    if (number.isEmpty())
        return text;
    const QRegularExpression whole(u"(?<![0-9A-Za-z])"_s + QRegularExpression::escape(number)
                                   + u"(?![0-9A-Za-z])"_s);
    return text.replace(whole, QString::fromUtf16(redactedMark));
}

} // namespace

QString redactSecrets(QString text, const Board &board)
{
    std::vector<QString> secrets;
    addBasicCredentials(secrets, board.account);
    addForms(secrets, board.account.apiKey);
    // Longest first, so that no part of a longer secret is left behind by a
    // shorter one replaced inside it.
    std::sort(secrets.begin(), secrets.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : secrets)
        text.replace(secret, QString::fromUtf16(redactedMark));

    if (!board.account.user.isEmpty() && board.adapter().accountFields().numericUser)
        text = redactWholeNumber(std::move(text), board.account.user);

    // Whatever keys a board echoes, even ones not configured here. Every
    // post's listing passes through here, and few hold what either
    // expression needs, so each runs only where it could match.
    static const QRegularExpression parameter(
        u"\\b(api_key|login|user_id|password|pass_hash|password_hash|key)(=|%3D)[^&\\s\"'<>;,]*"_s,
        QRegularExpression::CaseInsensitiveOption);
    if (text.contains(u'=') || (text.contains(u'%') && text.contains(u"%3D"_s, Qt::CaseInsensitive)))
        text.replace(parameter, u"\\1\\2"_s + QString::fromUtf16(redactedMark));
    static const QRegularExpression authorization(u"\\b(Basic|Bearer|Token)\\s+[A-Za-z0-9+/=_-]{4,}"_s);
    // Matchers made once: QString::contains() sets its search up anew for
    // every text, which cost more than the look itself.
    static const QStringMatcher basic(u"Basic"_s), bearer(u"Bearer"_s), token(u"Token"_s);
    if (basic.indexIn(text) >= 0 || bearer.indexIn(text) >= 0 || token.indexIn(text) >= 0)
        text.replace(authorization, u"\\1 "_s + QString::fromUtf16(redactedMark));
    return text;
}

} // namespace kestrelpix
