#pragma once

#include "board/boardfamily.h"

namespace kestrelpix {

// Moebooru boards (yande.re, konachan): /post.json, a flat list of posts
// with their tags in one string, pages by number, and an "id:<N" term to
// go on below an id. The account is a login and the SHA-1 of the password
// wrapped in the board's salt ("choujin-steiner--<password>--" on most),
// both in the query: the password itself is never asked for or kept.
class MoebooruFamily final : public BoardFamily
{
public:
    QString key() const override;
    QString displayName() const override;
    FamilyLimits limits() const override;
    AccountFields accountFields() const override;
    CredentialStyle credentialStyle() const override { return CredentialStyle::QueryParameters; }
    QUrl listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &account) const override;
    bool refusesPaging(int httpStatus, const QByteArray &body) const override;
    Post readPost(const nlohmann::json &record, const QUrl &boardBase) const override;
};

} // namespace kestrelpix
