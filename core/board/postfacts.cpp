#include "board/postfacts.h"

#include "board/postplan.h"

namespace kestrelpix {

namespace {

QString textMember(const nlohmann::json &record, const char *key)
{
    const auto member = record.find(key);
    return member != record.end() && member->is_string() ? QString::fromStdString(member->get<std::string>())
                                                         : QString();
}

qint64 numberMember(const nlohmann::json &record, const char *key)
{
    const auto member = record.find(key);
    if (member == record.end())
        return PostFacts::unknown;
    if (member->is_number_integer())
        return member->get<qint64>();
    // Gelbooru 0.2 boards send numbers as text.
    if (member->is_string()) {
        bool ok = false;
        const qint64 value = QString::fromStdString(member->get<std::string>()).toLongLong(&ok);
        return ok ? value : PostFacts::unknown;
    }
    return PostFacts::unknown;
}

} // namespace

PostFacts readPostFacts(const nlohmann::json &record, Service service, const PostPlan &plan)
{
    PostFacts facts;
    if (!record.is_object())
        return facts;
    bool ok = false;
    const qint64 id = plan.idText.toLongLong(&ok);
    facts.id = ok ? id : PostFacts::unknown;
    const bool danbooru = service == Danbooru;
    facts.tags = textMember(record, danbooru ? "tag_string" : "tags").split(u' ', Qt::SkipEmptyParts);
    facts.rating = textMember(record, "rating");
    facts.score = numberMember(record, "score");
    facts.width = numberMember(record, danbooru ? "image_width" : "width");
    facts.height = numberMember(record, danbooru ? "image_height" : "height");
    // Danbooru names the original's type; the file fetched may be a rendition.
    facts.extension = danbooru ? textMember(record, "file_ext") : QString();
    if (facts.extension.isEmpty())
        facts.extension = plan.extension;
    return facts;
}

} // namespace kestrelpix
