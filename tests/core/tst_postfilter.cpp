/*
 * Checks how search words become rules, how those rules decide which posts are left out, and how a
 * query is divided when a board limits its number of tags. Three checks are tables, where Qt Test
 * calls a slot once for each row that its _data partner adds; the others walk through one scenario
 * each. Rules are parsed from text and then asked about the fixture posts, so one test covers both
 * parsing and matching. The tag split feeds back into the same rules: the words that are not sent
 * to the board become a rule applied to the results here.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "search/blacklists.h"
#include "search/postfilter.h"
#include "search/taglimit.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;

namespace {

// Three posts that differ in every fact a rule can test.
PostFacts fixturePost(const QString &name)
{
    // A name outside the three below returns a default post without an error, so a misspelt name
    // in a row that expects no match could pass unnoticed.
    PostFacts post;
    if (name == u"comic") {
        post.id = 100;
        post.tags = {u"kestrel"_s, u"comic"_s, u"english"_s, u"speech_bubble"_s};
        post.rating = u"g"_s;
        post.score = 15;
        post.width = 1200;
        post.height = 800;
        post.extension = u".jpg"_s;
    } else if (name == u"cosplay") {
        // The posts spell alike facts differently: Kestrel has a capital here, ratings come as a
        // letter or as a word, and this extension has no dot while the other two have one. Several
        // rows rely on these differences, so levelling them would weaken those rows.
        post.id = 200;
        post.tags = {u"Kestrel"_s, u"hatsune_miku_(cosplay)"_s, u"photo"_s};
        post.rating = u"explicit"_s;
        post.score = -3;
        post.width = 600;
        post.height = 900;
        post.extension = u"png"_s;
    } else if (name == u"video") {
        // The score is left unset, and the row with score:<100 depends on it: an unknown score
        // must not count as 0, because 0 would match.
        post.id = 300;
        post.tags = {u"animated"_s, u"kestrel"_s};
        post.rating = u"safe"_s;
        post.width = 1920;
        post.height = 1080;
        post.extension = u".webm"_s;
    }
    return post;
}

} // namespace

class PostFilterTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a table with its test by name, so both slots have to be renamed together;
    // otherwise the test runs without rows and QFETCH finds no data.
    void ruleAgainstPost_data();
    void ruleAgainstPost();
    void brokenRule_data();
    void brokenRule();
    void aBlacklistNamesTheLinesItRefusesAndKeepsTheRest();
    void aBatchLeavesOutBlacklistedPostsAndPostsMissingTheFilteredWords();
    void blacklistsAreKeptBesideTheOtherSettings();
    void splitForTagLimit_data();
    void splitForTagLimit();
    void theSplitIsToldOnce();
};

void PostFilterTest::ruleAgainstPost_data()
{
    // QFETCH looks columns up by these names, and the values streamed into a row must follow the
    // columns in order and in exact type.
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("post");
    QTest::addColumn<bool>("matches");

    QTest::newRow("every word must be there") << u"comic english"_s << u"comic"_s << true;
    QTest::newRow("one word missing is no match") << u"comic french"_s << u"comic"_s << false;
    QTest::newRow("tags are compared without case") << u"KESTREL photo"_s << u"cosplay"_s << true;
    QTest::newRow("a minus word must be absent") << u"kestrel -comic"_s << u"comic"_s << false;
    QTest::newRow("a minus word absent matches") << u"kestrel -comic"_s << u"video"_s << true;
    QTest::newRow("one of the tilde words is enough") << u"~photo ~animated"_s << u"video"_s << true;
    QTest::newRow("none of the tilde words is no match") << u"~photo ~animated"_s << u"comic"_s << false;
    // Here kestrel is present, photo satisfies the tilde pair although comic is absent, and
    // english is absent as its minus asks, so the three conditions hold together.
    QTest::newRow("tilde words and plain words together") << u"kestrel ~photo ~comic -english"_s << u"cosplay"_s
                                                          << true;
    QTest::newRow("a star matches a run of characters") << u"*_(cosplay)"_s << u"cosplay"_s << true;
    // With the star standing for nothing, the pattern reads speech_bubble, which is a tag of the
    // comic.
    QTest::newRow("a star matches an empty run") << u"speech_*bubble"_s << u"comic"_s << true;
    QTest::newRow("stars on both sides") << u"*miku*"_s << u"cosplay"_s << true;
    QTest::newRow("a pattern no tag fits") << u"*_(cosplay)"_s << u"comic"_s << false;
    QTest::newRow("a negated pattern") << u"kestrel -*_(cosplay)"_s << u"cosplay"_s << false;
    // A colon alone does not make a metatag. This rule has to parse as a plain tag, since the test
    // fails on a parse problem before it looks at the match; ratng:e in the next table is refused
    // instead.
    QTest::newRow("a tag with a colon that is no metatag") << u"re:zero"_s << u"comic"_s << false;

    QTest::newRow("rating by letter") << u"rating:e"_s << u"cosplay"_s << true;
    QTest::newRow("rating by word against a letter") << u"rating:general"_s << u"comic"_s << true;
    QTest::newRow("rating by letter against a word") << u"rating:q"_s << u"cosplay"_s << false;
    QTest::newRow("rating of several") << u"rating:q,e"_s << u"cosplay"_s << true;
    // The letter s accepts a post rated with the word safe, and the next row shows the word safe
    // in a rule accepting a post rated g.
    QTest::newRow("safe is general or sensitive") << u"rating:s"_s << u"video"_s << true;
    QTest::newRow("safe in a rule takes general posts") << u"rating:safe"_s << u"comic"_s << true;
    QTest::newRow("a negated rating") << u"kestrel -rating:g"_s << u"comic"_s << false;

    QTest::newRow("score below") << u"score:<0"_s << u"cosplay"_s << true;
    // The comic scores exactly 15, so this row and the next one pin down the difference between <
    // and <=.
    QTest::newRow("score below, not reached") << u"score:<15"_s << u"comic"_s << false;
    QTest::newRow("score at most") << u"score:<=15"_s << u"comic"_s << true;
    QTest::newRow("score above") << u"score:>14"_s << u"comic"_s << true;
    QTest::newRow("score at least, not reached") << u"score:>=16"_s << u"comic"_s << false;
    QTest::newRow("score equal") << u"score:=-3"_s << u"cosplay"_s << true;
    QTest::newRow("score bare number") << u"score:15"_s << u"comic"_s << true;
    // The leading minus belongs to the number and does not negate the range: -3 lies between -5
    // and 0.
    QTest::newRow("score range") << u"score:-5..0"_s << u"cosplay"_s << true;
    QTest::newRow("a score the board did not give matches nothing") << u"score:<100"_s << u"video"_s << false;
    QTest::newRow("width at least") << u"width:>=1920"_s << u"video"_s << true;
    QTest::newRow("width below") << u"width:<1000"_s << u"comic"_s << false;
    QTest::newRow("height above") << u"height:>850"_s << u"cosplay"_s << true;
    // Without a lower end the range runs up to 800 and includes it, which is the exact height of
    // the comic.
    QTest::newRow("height open range") << u"height:..800"_s << u"comic"_s << true;
    QTest::newRow("id equal") << u"id:200"_s << u"cosplay"_s << true;
    QTest::newRow("id above") << u"id:>200"_s << u"cosplay"_s << false;
    QTest::newRow("type is the extension") << u"type:webm"_s << u"video"_s << true;
    QTest::newRow("filetype with a dot and a second extension") << u"filetype:.gif,png"_s << u"cosplay"_s << true;
    QTest::newRow("jpeg is jpg") << u"type:jpeg"_s << u"comic"_s << true;
    QTest::newRow("another type") << u"type:webm"_s << u"comic"_s << false;
    QTest::newRow("metatags and tags in one rule") << u"kestrel rating:g score:>10 -animated"_s << u"comic"_s
                                                   << true;
}

void PostFilterTest::ruleAgainstPost()
{
    QFETCH(QString, rule);
    QFETCH(QString, post);
    QFETCH(bool, matches);
    const FilterRule::Parsed parsed = FilterRule::parse(rule);
    // A refused rule is reported here with its problem, so it cannot pass for a rule that simply
    // does not match.
    QVERIFY2(parsed.ok(), qPrintable(parsed.problem));
    QCOMPARE(parsed.rule.matches(fixturePost(post)), matches);
}

void PostFilterTest::brokenRule_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("problem");

    // The messages are compared in full, so rewording one or adding a metatag to its list means
    // changing these rows as well. Each message quotes the offending word only, not the whole
    // rule: kestrel is left out here.
    QTest::newRow("a metatag only the board knows")
        << u"kestrel user:alice"_s
        << u"“user:alice”: the metatag “user:” can only be searched on the board; rules know rating, score, "
           "width, height, id, type and filetype"_s;
    QTest::newRow("a misspelt metatag") << u"ratng:e"_s << u"“ratng:e”: unknown metatag “ratng:”; did you mean “rating:”?"_s;
    QTest::newRow("two swapped letters") << u"heigth:>100"_s
                                         << u"“heigth:>100”: unknown metatag “heigth:”; did you mean “height:”?"_s;
    QTest::newRow("an unknown rating")
        << u"rating:x"_s
        << u"“rating:x”: a rating is g, s, q or e, or general, sensitive, safe, questionable or explicit"_s;
    QTest::newRow("a score that is no number")
        << u"score:>high"_s << u"“score:>high”: “score:” takes a whole number: N, =N, <N, <=N, >N, >=N or N..M"_s;
    // Both ends are whole numbers, but the lower one is above the upper one, so the range is
    // refused like a word that is no number.
    QTest::newRow("an empty range")
        << u"width:10..5"_s << u"“width:10..5”: “width:” takes a whole number: N, =N, <N, <=N, >N, >=N or N..M"_s;
    QTest::newRow("a type that is no extension")
        << u"type:"_s << u"“type:”: a file type is an extension such as jpg, png or webm"_s;
    QTest::newRow("a lone minus") << u"kestrel -"_s << u"“-” names no tag"_s;
    QTest::newRow("minus and tilde together") << u"~-comic"_s << u"“~-comic”: a word takes one “-” or one “~”, not both"_s;
}

void PostFilterTest::brokenRule()
{
    QFETCH(QString, rule);
    QFETCH(QString, problem);
    QCOMPARE(FilterRule::parse(rule).problem, problem);
}

void PostFilterTest::aBlacklistNamesTheLinesItRefusesAndKeepsTheRest()
{
    const PostFilter::Parsed parsed =
        PostFilter::parse(u"# what I never want\ncomic english\n\n  user:bob\r\n*_(cosplay)\nrating:z\n"_s);
    QCOMPARE(parsed.describe(),
             u"Line 4: “user:bob”: the metatag “user:” can only be searched on the board; rules know rating, "
             "score, width, height, id, type and filetype\n"
             "Line 6: “rating:z”: a rating is g, s, q or e, or general, sensitive, safe, questionable or explicit"_s);
    // Of six lines, one is a comment, one is blank and two are refused, which leaves two rules in
    // use.
    QCOMPARE(parsed.filter.rules().size(), 2);
    QCOMPARE(parsed.filter.firstMatch(fixturePost(u"comic"_s))->text, u"comic english"_s);
    QCOMPARE(parsed.filter.firstMatch(fixturePost(u"cosplay"_s))->text, u"*_(cosplay)"_s);
    // A null pointer means that no rule matches; the two lines above dereference the result and
    // therefore need a match.
    QCOMPARE(parsed.filter.firstMatch(fixturePost(u"video"_s)), nullptr);
}

void PostFilterTest::aBatchLeavesOutBlacklistedPostsAndPostsMissingTheFilteredWords()
{
    // The two parts work in opposite directions: a post is left out when the blacklist matches it,
    // or when the required rule does not. Each of the first two posts fails just one part, so the
    // order of the two checks is not settled here.
    BatchFilter filter;
    filter.blacklist = PostFilter::parse(u"photo"_s).filter;
    filter.required = FilterRule::parse(u"-comic"_s).rule;
    QCOMPARE(filter.reasonToLeaveOut(fixturePost(u"comic"_s)), u"does not match “-comic”"_s);
    QCOMPARE(filter.reasonToLeaveOut(fixturePost(u"cosplay"_s)), u"blacklisted: “photo”"_s);
    QCOMPARE(filter.reasonToLeaveOut(fixturePost(u"video"_s)), QString());
}

void PostFilterTest::blacklistsAreKeptBesideTheOtherSettings()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"kestrelpix.ini"_s);
    {
        // The inner block closes the file before Blacklists opens it, so that the text is flushed
        // to disk.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[danbooru]\nhost=example.org\n\n[blacklist]\nall=comic english\ngelbooru=stale\n");
    }
    Blacklists written(path);
    QCOMPARE(written.load(), QString());
    QCOMPARE(written.text(), u"comic english"_s);
    // The text is stored as typed, including the line that no rule can be made from; the problem
    // is reported only when filterFor builds the filter.
    written.setText(u"Danbooru"_s, u"rating:q,e\n*_(cosplay)\nuser:bob"_s);
    written.setText(u"Gelbooru"_s, QString());
    QCOMPARE(written.save(), QString());

    // A second object has to read the lists back from disk, so values merely held in memory by the
    // first one cannot satisfy the checks.
    Blacklists read(path);
    QCOMPARE(read.load(), QString());
    // The list was set under Danbooru and is found under danbooru, so the case of a board's name
    // does not matter.
    QCOMPARE(read.text(u"danbooru"_s), u"rating:q,e\n*_(cosplay)\nuser:bob"_s);
    QCOMPARE(read.text(u"Gelbooru"_s), QString());
    const PostFilter::Parsed danbooru = read.filterFor(u"Danbooru"_s);
    // One rule comes from the list for all boards and two from the three lines for Danbooru, as
    // user:bob yields none. The line number counts within the board's own list.
    QCOMPARE(danbooru.filter.rules().size(), 3);
    QCOMPARE(danbooru.describe(), u"The blacklist for Danbooru, line 3: “user:bob”: the metatag “user:” can only "
                                  "be searched on the board; rules know rating, score, width, height, id, type and "
                                  "filetype"_s);
    // The stale entry was replaced by an empty text, so the one rule left is the shared comic
    // english.
    QCOMPARE(read.filterFor(u"Gelbooru"_s).filter.rules().size(), 1);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Saving must leave sections that belong to other settings in place.
    QVERIFY(file.readAll().contains("host=example.org"));
}

void PostFilterTest::splitForTagLimit_data()
{
    QTest::addColumn<QString>("tags");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("filtered");

    // The expected texts keep the words in the order typed, on both sides of the split. The
    // ranking decides which words are sent, not where they stand.
    QTest::newRow("within the limit everything is sent") << u"kestrel -comic"_s << 2 << u"kestrel -comic"_s
                                                         << QString();
    // A limit of 0 stands for no limit, not for sending nothing.
    QTest::newRow("no limit") << u"a b c d e f g"_s << 0 << u"a b c d e f g"_s << QString();
    QTest::newRow("plain tags, then metatags, then negations")
        << u"-comic rating:general kestrel"_s << 2 << u"rating:general kestrel"_s << u"-comic"_s;
    QTest::newRow("plain tags before patterns") << u"*_(cosplay) kestrel photo"_s << 2 << u"kestrel photo"_s
                                                << u"*_(cosplay)"_s;
    // The word order:score cannot be tested here, so it takes the first of two places; kestrel
    // takes the other, and rating:g is left to the filter.
    QTest::newRow("a metatag only the board knows is always sent")
        << u"-comic order:score kestrel rating:g"_s << 2 << u"order:score kestrel"_s << u"-comic rating:g"_s;
    QTest::newRow("board-only words past the limit are sent anyway")
        << u"user:a fav:b kestrel"_s << 1 << u"user:a fav:b"_s << u"kestrel"_s;
    QTest::newRow("a tilde group goes whole when it fits") << u"kestrel ~a ~b"_s << 3 << u"kestrel ~a ~b"_s
                                                           << QString();
    // Sending ~a alone would demand it and lose posts that have only b. With kestrel and -comic
    // sent, one place is left for a group of two, so it stays empty and the group is filtered
    // whole.
    QTest::newRow("a tilde group is never halved") << u"kestrel ~a ~b -comic"_s << 3 << u"kestrel -comic"_s
                                                   << u"~a ~b"_s;
}

void PostFilterTest::splitForTagLimit()
{
    QFETCH(QString, tags);
    QFETCH(int, limit);
    QFETCH(QString, sent);
    QFETCH(QString, filtered);
    const TagSplit split = TagLimit::split(tags, limit);
    QCOMPARE(split.sent.join(u' '), sent);
    QCOMPARE(split.filtered.join(u' '), filtered);
    // The rule applied to the results must be made from exactly the words that were not sent, and
    // has an empty text when there are none.
    QCOMPARE(split.required.text, filtered);
}

void PostFilterTest::theSplitIsToldOnce()
{
    const TagSplit split = TagLimit::split(u"kestrel rating:general -comic"_s, 2);
    QCOMPARE(TagLimit::message(u"Danbooru"_s, 2, split),
             u"Danbooru takes 2 tags: searching for `kestrel rating:general`, filtering `-comic` here"_s);
    // The rule in the split is usable as it is: the video lacks the tag comic and passes, the
    // comic has it and fails.
    QVERIFY(split.required.matches(fixturePost(u"video"_s)));
    QVERIFY(!split.required.matches(fixturePost(u"comic"_s)));
    // Two words fit a limit of 2, so nothing is filtered and there is nothing to tell.
    QCOMPARE(TagLimit::message(u"Danbooru"_s, 2, TagLimit::split(u"kestrel -comic"_s, 2)), QString());
}

// A core application without a GUI is enough here. The moc include has to stay below, because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(PostFilterTest)
#include "tst_postfilter.moc"
