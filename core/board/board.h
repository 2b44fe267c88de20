#pragma once

#include <QHash>
#include <QString>

#include "board/boardfamily.h"

namespace kestrelpix {

// One board the program can search: plain data. What its family does is
// asked of adapter(); nothing else depends on which family it is.
struct Board {
    QString name;   // as shown, and how a search or the command line names it (any case); unique
    QString family; // the key of its family ("danbooru")
    // Where its values live in the settings: "<group>/host", "<group>/<user
    // key>", "<group>/api_key", "<group>/ca_file" ("gelbooru", "board.mine").
    QString group;
    QString host;   // its base address as given: "example.org", "https://example.org/prefix"
    BoardAccount account;
    QHash<QString, QString> options; // values of its family's boardOptions(), by key; unset ones left out
    QString caFile; // PEM of the authorities for its listings and files; empty: the system's
    // The base folder a new search offers: `folder` as given, else
    // "<Pictures>/<folderName>/".
    QString folder;
    QString folderName;
    int pages = 1;            // the listing pages a new search offers
    int postsPerPage = 0;     // what a new search asks for; 0: the family's default
    int lastNumberedPage = 0; // where numbered paging ends on this board; 0: the family's
    int tagLimit = -1;        // tags one search may hold; 0: any number; -1: the family's
    bool builtIn = false;     // one of the boards every installation has

    // The family's adapter. A board of an unknown family is never made
    // (settings refuse it), so this always answers.
    const BoardFamily &adapter() const;
    // The settings key of one of its values ("gelbooru/user_id").
    QString settingKey(const QString &field) const { return group + u'/' + field; }
    QString hostKey() const { return settingKey(QStringLiteral("host")); }
    // Empty for a family whose accounts are a key alone.
    QString userKey() const
    {
        const QString field = adapter().accountFields().userKey;
        return field.isEmpty() ? QString() : settingKey(field);
    }
    QString apiKeyKey() const { return settingKey(QStringLiteral("api_key")); }
    // The last page asked for by number: the board's own limit when it has
    // one, else its family's.
    int lastPage() const;
    // The tags the board takes in one search (0: any number); the rest are
    // applied here to what it lists.
    int searchTagLimit() const { return tagLimit >= 0 ? tagLimit : adapter().limits().tagLimit; }
    bool isNamed(const QString &text) const { return name.compare(text.trimmed(), Qt::CaseInsensitive) == 0; }
};

} // namespace kestrelpix
