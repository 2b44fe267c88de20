#pragma once

#include "board/boardfamily.h"

namespace kestrelpix {

// Philomena boards (Derpibooru): /api/v1/json/search/images, the images in
// an "images" member, SHA-512 checksums of the served file, pages by number
// and an "id.lt:N" term to go on below an id. An account is an API key in
// the query; the board's filter decides what is hidden.
class PhilomenaFamily final : public BoardFamily
{
public:
    QString key() const override;
    QString displayName() const override;
    FamilyLimits limits() const override;
    AccountFields accountFields() const override;
    CredentialStyle credentialStyle() const override { return CredentialStyle::QueryParameters; }
    QList<BoardOption> boardOptions() const override;
    QString optionProblem(const QString &key, const QString &value) const override;
    QUrl listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &account) const override;
    QByteArray postsMember() const override { return QByteArrayLiteral("images"); }
    bool refusesPaging(int httpStatus, const QByteArray &body) const override;
    Post readPost(const nlohmann::json &record, const QUrl &boardBase) const override;
};

} // namespace kestrelpix
