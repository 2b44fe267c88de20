#pragma once

#include "board/boardfamily.h"

namespace kestrelpix {

// szurubooru, self-hosted: /api/posts/ by offset, the posts in a "results"
// member, files at addresses relative to the site's root, SHA-1 checksums,
// and the account as a token header.
class SzurubooruFamily final : public BoardFamily
{
public:
    QString key() const override;
    QString displayName() const override;
    FamilyLimits limits() const override;
    AccountFields accountFields() const override;
    CredentialStyle credentialStyle() const override { return CredentialStyle::Header; }
    QUrl listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &account) const override;
    QByteArray postsMember() const override { return QByteArrayLiteral("results"); }
    bool refusesPaging(int httpStatus, const QByteArray &body) const override;
    Post readPost(const nlohmann::json &record, const QUrl &boardBase) const override;
    QList<std::pair<QByteArray, QByteArray>> listingHeaders(const BoardAccount &account) const override;
};

} // namespace kestrelpix
