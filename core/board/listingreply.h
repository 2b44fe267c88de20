#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace kestrelpix {

struct ListingPage {
    std::vector<nlohmann::json> posts; // in page order
    QString error;                     // plain words, fit for the console; never holds a secret
    bool ok() const { return error.isEmpty(); }
};

// Reads one listing reply. Accepts a top-level array, an object with a "post"
// array, an object with only "@attributes", null, {}, [] and an empty or blank
// body (with a 2xx status). Never throws.
ListingPage parseListingReply(int httpStatus, const QByteArray &body);

// What an error reply says in the board's own words (a JSON message, an
// HTML page's title, a first line of text), shortened to one line; empty
// when it says nothing readable. May echo secrets: redact before showing.
QString boardMessage(const QByteArray &body);

} // namespace kestrelpix
