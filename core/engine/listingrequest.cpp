/*
 * Describes the transfer that fetches one listing page, then turns its result into posts or a
 * failure. The caller runs the request from listingRequest() and hands the outcome to
 * readListing(), which parses the body only if the transfer succeeded. Failures of the transfer
 * and of the parse both pass through fromBoard() on their way out.
 */
#include "engine/listingrequest.h"

#include "board/redaction.h"

namespace kestrelpix {

namespace {

bool isRedirect(int status)
{
    return status >= 300 && status < 400;
}

Failure fromBoard(Failure failure, const Board &board)
{
    failure.detail = redactSecrets(failure.detail, board);
    return failure;
}

} // namespace

TransferRequest listingRequest(const QUrl &url, const ListingAccess &access, const QString &caFile,
                               int timeoutSeconds)
{
    TransferRequest request;
    request.url = url;
    request.kind = TransferRequest::Kind::Listing;
    // The listing may carry credentials: they never leave the board's origin.
    request.sameOriginRedirectsOnly = true;
    request.credentials = {access.basicUser, access.basicPassword};
    for (const auto &[name, value] : access.headers)
        request.headers << name + ": " + value;
    request.userAgent = access.userAgent;
    request.sizeCap = maxListingBytes;
    request.timeoutSeconds = timeoutSeconds;
    request.caFile = caFile;
    request.acceptEncoding = QByteArray(); // whatever libcurl can decode; the cap counts decoded bytes
    return request;
}

ListingRead readListing(const TransferResult &result, const Board &board, int postsAsked)
{
    ListingRead read;
    if (!result.ok()) {
        Failure failure = *result.failure;
        // A 3xx that ends up here, such as a 304 or a redirect without a target, stays HttpStatus;
        // a 403 is reworded from its body.
        if (failure.kind == FailureKind::HttpStatus && !isRedirect(failure.httpStatus)) {
            const FailureKind kind = board.adapter().refusesTagCount(failure.httpStatus, result.body)
                                         ? FailureKind::TooManyTags
                                         : FailureKind::BoardRefused;
            failure = Failure::ofStatus(kind, failure.httpStatus, boardMessage(result.body));
        }
        read.failure = fromBoard(failure, board);
        return read;
    }
    read.page = parseListingReply(result.httpStatus, result.body, postsAsked, board.adapter().postsMember());
    // A 200 whose body does not parse still sets the failure, so ok() also vouches for the page.
    if (!read.page.ok())
        read.failure = fromBoard(Failure::of(FailureKind::BadListing, read.page.error), board);
    return read;
}

} // namespace kestrelpix
