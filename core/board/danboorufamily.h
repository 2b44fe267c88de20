#pragma once

#include "board/boardfamily.h"

namespace kestrelpix {

// Danbooru and the boards that run its software: /posts.json, a list of
// posts, pages by number up to 1000 and below an id ("page=b<id>") without
// limit, HTTP Basic login:key.
class DanbooruFamily final : public BoardFamily
{
public:
    QString key() const override;
    QString displayName() const override;
    FamilyLimits limits() const override;
    AccountFields accountFields() const override;
    CredentialStyle credentialStyle() const override { return CredentialStyle::Basic; }
    QUrl listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &account) const override;
    bool refusesPaging(int httpStatus, const QByteArray &body) const override;
    bool refusesTagCount(int httpStatus, const QByteArray &body) const override;
    QUrl accountBlacklistUrl(const QUrl &base, const BoardAccount &account) const override;
    bool keepsAccountBlacklist() const override { return true; }
    Post readPost(const nlohmann::json &record, const QUrl &boardBase) const override;
    QByteArray userAgent(const QByteArray &program, const BoardAccount &account) const override;

    // What boards that grew from Danbooru's API share with it: the account
    // as a login and API key (keyHint says where the key is found), and the
    // listing address by "page=N", "page=b<id>" or "page=a<id>".
    static AccountFields loginAndKeyFields(const QString &keyHint);
    static QUrl postsAddress(const QUrl &base, const ListingQuery &query);
};

} // namespace kestrelpix
