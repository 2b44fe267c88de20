#pragma once

#include "board/boardfamily.h"

namespace kestrelpix {

// e621 and e926: /posts.json with the posts in a "posts" member, each file
// described in a "file" object and its tags grouped by category. Pages by
// number up to 750, then below an id ("page=b<id>"); HTTP Basic
// login:key. The board asks for a user agent naming the program and the
// user, and for no more than one listing a second from a client.
class E621Family final : public BoardFamily
{
public:
    QString key() const override;
    QString displayName() const override;
    FamilyLimits limits() const override;
    AccountFields accountFields() const override;
    CredentialStyle credentialStyle() const override { return CredentialStyle::Basic; }
    QUrl listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &account) const override;
    QByteArray postsMember() const override { return QByteArrayLiteral("posts"); }
    bool refusesPaging(int httpStatus, const QByteArray &body) const override;
    bool refusesTagCount(int httpStatus, const QByteArray &body) const override;
    QUrl accountBlacklistUrl(const QUrl &base, const BoardAccount &account) const override;
    bool keepsAccountBlacklist() const override { return true; }
    Post readPost(const nlohmann::json &record, const QUrl &boardBase) const override;
    QByteArray userAgent(const QByteArray &program, const BoardAccount &account) const override;
};

} // namespace kestrelpix
