/*
 * Turns a Failure into one translated sentence for the user, and tells whether it stands for a 401
 * or 403 answer. The kind picks the wording, while path, detail and httpStatus fill its gaps, so
 * what detail must hold depends on the kind. Nothing is kept between calls.
 */
#include "engine/failure.h"

#include <QCoreApplication>
#include <QDir>

namespace kestrelpix {

namespace {

// The macro gives this plain struct a static tr() under the context "Failure"; translations are
// looked up by that name, so changing it loses them. The macro also ends in private access, hence
// the public: after it.
struct FailureText {
    Q_DECLARE_TR_FUNCTIONS(Failure)

public:
    static QString of(const Failure &f);

private:
    static QString withDetail(const QString &text, const QString &detail)
    {
        // Both values go in with one arg() call, so a "%1" inside a path or a server's message
        // stays as it is instead of being taken for a placeholder.
        return detail.isEmpty() ? text : tr("%1: %2").arg(text, detail);
    }
};

QString FailureText::of(const Failure &f)
{
    const QString path = QDir::toNativeSeparators(f.path);
    switch (f.kind) {
    case FailureKind::Network:
        return withDetail(tr("could not reach the server"), f.detail);
    case FailureKind::TimedOut:
        return tr("no data for the whole time-out");
    case FailureKind::TooSlow:
        return tr("the server sent data too slowly for the time-out");
    case FailureKind::HttpStatus:
        // 302 gets the redirect wording, 404 the plain one below.
        if (f.httpStatus >= 300 && f.httpStatus < 400)
            return tr("the server answered HTTP %1 (a redirect) without saying where to").arg(f.httpStatus);
        return tr("the server answered HTTP %1").arg(f.httpStatus);
    case FailureKind::Incomplete:
        return withDetail(tr("the reply arrived incomplete"), f.detail);
    case FailureKind::TooLarge:
        return tr("the board's reply is too large");
    case FailureKind::BadEncoding:
        return tr("the server sent compressed data that could not be unpacked");
    case FailureKind::WebPage:
        return tr("the server sent a web page, not a file");
    case FailureKind::EmptyBody:
        return tr("the server sent an empty file");
    case FailureKind::FolderNotMade:
        return withDetail(tr("could not create the folder %1").arg(path), f.detail);
    case FailureKind::NotWritable:
        return withDetail(tr("could not write the file %1").arg(path), f.detail);
    // Here detail is a path, the link's target, so it gets native separators too; the next kind
    // uses it the same way for a folder.
    case FailureKind::BrokenLink:
        return tr("the folder %1 is a link to %2, which does not exist")
            .arg(path, QDir::toNativeSeparators(f.detail));
    case FailureKind::FolderRefused:
        return tr("the folder %1 cannot be made: the system allows no new folders in %2")
            .arg(path, QDir::toNativeSeparators(f.detail));
    case FailureKind::UnsupportedAddress:
        return tr("unsupported address (only http and https are fetched)");
    case FailureKind::RedirectRefused:
        return tr("the board redirected the listing to another site");
    case FailureKind::TooManyRedirects:
        return tr("too many redirects");
    case FailureKind::ChecksumMismatch:
        return tr("the file's contents do not match the board's checksum");
    case FailureKind::Tls:
        return withDetail(tr("the secure connection could not be set up"), f.detail);
    case FailureKind::BoardRefused:
        return withDetail(tr("the board answered %1").arg(f.httpStatus), f.detail);
    case FailureKind::BadListing:
        // The listing reader's own words already say it all.
        return f.detail.isEmpty() ? tr("the board's reply could not be read") : f.detail;
    // Shown with nothing added: an empty detail gives an empty message.
    case FailureKind::BadSettings:
        return f.detail;
    case FailureKind::InvalidId:
        return tr("invalid id");
    case FailureKind::NoFileAddress:
        return tr("no file address");
    case FailureKind::Withheld:
        return tr("the board withholds this file; an account may see it");
    case FailureKind::PagingLimit:
        return tr("the board serves no more pages by number, and a search in its own order "
                  "(order:, sort:, random:) cannot go on below the last post seen");
    case FailureKind::LibraryUnusable:
        return withDetail(tr("the library %1 cannot be used, so downloads go on without it "
                             "(nothing in it was changed)").arg(path), f.detail);
    }
    // Reached only by a kind without a case above, since each case returns.
    return f.detail;
}

} // namespace

QString describeFailure(const Failure &failure)
{
    return FailureText::of(failure);
}

bool isAccountRefusal(const Failure &failure)
{
    // The status alone does not decide: a 403 recorded under another kind, such as WebPage, gives
    // false, and so does a 404 under HttpStatus.
    const bool accountStatus = failure.httpStatus == 401 || failure.httpStatus == 403;
    return accountStatus && (failure.kind == FailureKind::BoardRefused || failure.kind == FailureKind::HttpStatus);
}

} // namespace kestrelpix
