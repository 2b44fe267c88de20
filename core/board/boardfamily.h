#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <utility>

#include "board/post.h"

namespace kestrelpix {

// Where a listing page starts: by its number, or right below or above a
// post id (one of them at most).
struct ListingPosition {
    int page = 1;        // 1-based, whatever the board counts from
    qint64 belowId = 0;  // > 0: the newest posts with smaller ids
    qint64 aboveId = 0;  // > 0: the oldest posts with larger ids (families with pagesAboveId)
};

struct ListingQuery {
    QString encodedTags; // output of encodeTags
    ListingPosition position;
    int postsPerPage = 0; // 0: none asked for; the family's default
    QHash<QString, QString> options; // the board's values of its family's boardOptions(), by key; unset ones left out
};

// A board account as the user gave it; what each part means is the family's.
struct BoardAccount {
    QString user;   // user id or login
    QString apiKey; // the key, token or password hash
    bool keyAlone = false; // the family's accounts are a key without a user
    bool isSet() const { return !apiKey.isEmpty() && (keyAlone || !user.isEmpty()); }
};

// A value a family's boards take besides address and account, kept in the
// board's settings group under `key`.
struct BoardOption {
    QString key;   // "filter_id"
    QString label; // for a person
    QString hint;
};

// How a family's boards take an account.
enum class CredentialStyle {
    QueryParameters, // in the listing address (the family's listingUrl puts them there)
    Basic,           // HTTP Basic user:key on the listings
    Header,          // a header of the family's own (authorizationHeader)
};

struct FamilyLimits {
    int maxPostsPerPage = 100;
    int defaultPostsPerPage = 100; // what the board lists when no page size is sent
    // The last page the board serves by number; later pages go by id.
    int lastNumberedPage = 1000;
    bool sendsPageSize = true;     // false: no page size is ever sent
    bool pagesAboveId = false;     // the listing can start above an id
    // Fewest milliseconds between two listing requests to one board.
    int minListingIntervalMs = 0;
    // Tags one search may hold without an upgraded account; 0: any number.
    int tagLimit = 0;
};

// What the account fields mean on this family's boards, for the settings,
// the accounts dialog and the messages that ask for an account.
struct AccountFields {
    QString userKey;   // settings key of the user part: "user_id", "login"; empty: the key alone
    QString userLabel; // "user id", "login"
    QString userHint;  // tool tip of the user field
    QString keyHint;   // tool tip of the key field
    QString parts;     // "login and API key": what a check of the account names
    QString need;      // "a login and API key": what a refusal asks for
    bool numericUser = false;
};

// Everything one family of boards differs in. A family is one subclass in
// its own file and one line in boardfamilies.cpp; nothing outside
// core/board/ knows which family a board is of.
class BoardFamily
{
public:
    virtual ~BoardFamily() = default;

    // The family's name in settings and on the command line ("danbooru").
    virtual QString key() const = 0;
    // Its name for a person ("Danbooru").
    virtual QString displayName() const = 0;
    virtual FamilyLimits limits() const = 0;
    virtual AccountFields accountFields() const = 0;
    virtual CredentialStyle credentialStyle() const = 0;
    // The values its boards take besides address and account.
    virtual QList<BoardOption> boardOptions() const { return {}; }
    // Why a value of one of boardOptions() cannot be used, in plain words;
    // empty when it can.
    virtual QString optionProblem(const QString &key, const QString &value) const
    {
        Q_UNUSED(key);
        Q_UNUSED(value);
        return {};
    }

    // The address of one listing page below the board's base address (no
    // trailing slash). Invalid when the position cannot be asked for (above
    // an id on a family without it).
    virtual QUrl listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &account) const = 0;

    // The member of an object reply that holds the post records; empty:
    // only a top-level list does. A top-level list is always taken.
    virtual QByteArray postsMember() const { return {}; }

    // Whether a listing reply says the board serves no pages this deep by
    // number (the rest is there by id). Asked of every reply, failed or not.
    virtual bool refusesPaging(int httpStatus, const QByteArray &body) const = 0;
    // Whether a failed listing says the search holds more tags than the
    // board takes at a time (its tag limit is set higher than the board's).
    virtual bool refusesTagCount(int httpStatus, const QByteArray &body) const
    {
        Q_UNUSED(httpStatus);
        Q_UNUSED(body);
        return false;
    }

    // Where the board keeps the account's own blacklist, for the user to
    // import: the address of a JSON object that holds the rules, one a line,
    // in the member accountBlacklistMember(). Asked for with the listings'
    // credentials. Invalid when the family's boards keep none, or when this
    // account cannot ask for it.
    virtual QUrl accountBlacklistUrl(const QUrl &base, const BoardAccount &account) const
    {
        Q_UNUSED(base);
        Q_UNUSED(account);
        return {};
    }
    virtual QByteArray accountBlacklistMember() const { return QByteArrayLiteral("blacklisted_tags"); }
    // Whether accountBlacklistUrl() gives an address for an account that is set.
    virtual bool keepsAccountBlacklist() const { return false; }

    // One post record of a listing reply. boardBase resolves addresses that
    // are relative to the board's site.
    virtual Post readPost(const nlohmann::json &record, const QUrl &boardBase) const = 0;

    // The user agent of the board's own requests, from the program's
    // "Kestrelpix/<version>"; files are fetched with the program's alone.
    virtual QByteArray userAgent(const QByteArray &program, const BoardAccount &account) const
    {
        Q_UNUSED(account);
        return program;
    }

    // Headers every request to the board carries, credentials of the Header
    // style included: (name, value) pairs.
    virtual QList<std::pair<QByteArray, QByteArray>> listingHeaders(const BoardAccount &account) const
    {
        Q_UNUSED(account);
        return {};
    }
};

} // namespace kestrelpix
