#pragma once

#include "board/boardfamily.h"

namespace kestrelpix {

// Gelbooru and the Gelbooru 0.2 boards: /index.php?page=dapi&s=post&q=index
// with json=1, posts in a "post" member (or a bare list on older boards),
// 0-based page numbers up to an offset of 20,000 posts, the key and user id
// in the query. It has no paging by id: an "id:<N" term does the same.
class GelbooruFamily final : public BoardFamily
{
public:
    QString key() const override;
    QString displayName() const override;
    FamilyLimits limits() const override;
    AccountFields accountFields() const override;
    CredentialStyle credentialStyle() const override { return CredentialStyle::QueryParameters; }
    QUrl listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &account) const override;
    QByteArray postsMember() const override { return QByteArrayLiteral("post"); }
    bool refusesPaging(int httpStatus, const QByteArray &body) const override;
    Post readPost(const nlohmann::json &record, const QUrl &boardBase) const override;
};

} // namespace kestrelpix
