/*
 * Parses a JSON reply as a stream of events, passing each finished record to a callback and
 * building a tree of the rest. readRecords drives the parser, which calls RecordHandler for each
 * value; the handler keeps a stack of open arrays and objects to know where a value belongs and
 * whether it is a record. Any handler method that returns false ends the parse, and m_stop or
 * m_callerStopped tells why. Records are handed over while parsing goes on, so a caller may
 * already have received some when the read fails.
 */
#include "board/recordstream.h"

#include <utility>

namespace kestrelpix {

namespace {

using nlohmann::json;

// Builds the reply as nlohmann's own tree builder would, except that the
// elements of the records' array leave it as they end, and that every bound
// is checked before anything is added.
class RecordHandler : public nlohmann::json_sax<json>
{
public:
    RecordHandler(const RecordPlace &place, const RecordLimits &limits,
                  const std::function<bool(json &&)> &onRecord)
        : m_place(place)
        , m_limits(limits)
        , m_onRecord(onRecord)
    {
    }

    RecordStop stop() const { return m_stop; }
    // Needed because a stop by the caller leaves m_stop at None, though the parse ends with false
    // just as on an error.
    bool stoppedByCaller() const { return m_callerStopped; }
    std::int64_t records() const { return m_records; }
    json takeRest() { return std::move(m_root); }

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool value) override { return add(json(value)); }
    bool number_integer(number_integer_t value) override { return add(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
    bool number_float(number_float_t value, const string_t &) override { return add(json(value)); }
    bool string(string_t &value) override { return add(json(std::move(value))); }
    bool binary(binary_t &value) override { return add(json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(json::value_t::object); }
    bool start_array(std::size_t) override { return open(json::value_t::array); }
    bool key(string_t &name) override
    {
        // Held until the member's value arrives, when slotFor and levelFor use it. Keys do not
        // count towards maxValues.
        m_key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        m_stop = RecordStop::Unreadable;
        return false;
    }

private:
    struct Level {
        // Points into the tree under m_root. It stays valid because only the innermost open
        // container grows, so no array reallocates while one of its elements is open.
        json *value;
        bool holdsRecords;
        std::size_t keysMatched; // of the place's keys, on the way to the records
    };

    bool counted()
    {
        if (++m_values > m_limits.maxValues) {
            m_stop = RecordStop::TooManyValues;
            return false;
        }
        return true;
    }

    // Where the next value goes, and whether it is a record.
    json *slotFor(json &&value, bool &isRecord)
    {
        isRecord = false;
        if (m_levels.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Level &parent = m_levels.back();
        if (parent.value->is_array()) {
            isRecord = parent.holdsRecords;
            parent.value->push_back(std::move(value));
            return &parent.value->back();
        }
        // A repeated key finds the earlier member and overwrites it, so the last one stays in the
        // tree. Records handed over from an earlier array are not taken back.
        json &member = (*parent.value)[m_key];
        member = std::move(value);
        return &member;
    }

    // Whether a new array, opened in the current level under m_key, is the
    // records' array, and how far down the keys a new object is.
    Level levelFor(json *value) const
    {
        // Looks at the parent through m_levels.back(), so it must run before the new level is
        // pushed. With keys "data" and "results", the root object has matched 0, the object under
        // "data" 1, and the array under "results" 2, which equals the number of keys and makes it
        // the records' array.
        if (m_levels.empty())
            return {value, value->is_array() && m_place.topLevelArray, 0};
        const Level &parent = m_levels.back();
        const bool onTheWay = parent.value->is_object() && parent.keysMatched < m_place.keys.size()
            && m_key == m_place.keys[parent.keysMatched];
        // One more than the number of keys can neither equal it nor be below it, so nothing deeper
        // can match again.
        if (!onTheWay)
            return {value, false, m_place.keys.size() + 1}; // off the path for good
        const std::size_t matched = parent.keysMatched + 1;
        return {value, value->is_array() && matched == m_place.keys.size(), matched};
    }

    bool add(json &&value)
    {
        if (!counted())
            return false;
        bool isRecord = false;
        json *placed = slotFor(std::move(value), isRecord);
        // A plain value standing directly in the records' array is a record too, complete at once;
        // arrays and objects wait for close().
        return !isRecord || handOver(*placed);
    }

    bool open(json::value_t type)
    {
        if (!counted())
            return false;
        // The size is taken before the new level is added: with maxDepth 12, twelve levels may be
        // open and the thirteenth is refused.
        if (int(m_levels.size()) >= m_limits.maxDepth) {
            m_stop = RecordStop::TooDeep;
            return false;
        }
        bool isRecord = false;
        json *placed = slotFor(json(type), isRecord);
        Level level = levelFor(placed);
        // A record's own level is put off the path, so no array inside it can pass for the
        // records' array.
        if (isRecord || (!m_levels.empty() && m_levels.back().holdsRecords))
            level = {placed, false, m_place.keys.size() + 1};
        m_levels.push_back(level);
        return true;
    }

    bool close()
    {
        // Popped first, so that back() is the parent. If that holds the records, the container
        // just closed is its last element.
        m_levels.pop_back();
        if (m_levels.empty() || !m_levels.back().holdsRecords)
            return true;
        return handOver(m_levels.back().value->back());
    }

    // A record leaves the tree as soon as it is complete.
    bool handOver(json &record)
    {
        // The count includes the record that passes the bound: with maxRecords 2, the third raises
        // it to 3 and is not handed over.
        if (++m_records > m_limits.maxRecords) {
            m_stop = RecordStop::TooManyRecords;
            return false;
        }
        // Moved out before the erase, which destroys the element `record` refers to. Without the
        // erase, a moved-from value would stay in the array for each record.
        json taken = std::move(record);
        m_levels.back().value->erase(m_levels.back().value->size() - 1);
        if (!m_onRecord(std::move(taken))) {
            m_callerStopped = true;
            return false;
        }
        return true;
    }

    // These are references, so the place, limits and callback must outlive the handler; in
    // readRecords they last for the whole call.
    const RecordPlace &m_place;
    const RecordLimits &m_limits;
    const std::function<bool(json &&)> &m_onRecord;
    json m_root;
    std::vector<Level> m_levels;
    string_t m_key;
    std::int64_t m_values = 0;
    std::int64_t m_records = 0;
    RecordStop m_stop = RecordStop::None;
    bool m_callerStopped = false;
};

} // namespace

RecordRead readRecords(QByteArrayView body, const RecordPlace &place, const RecordLimits &limits,
                       const std::function<bool(nlohmann::json &&record)> &onRecord)
{
    RecordHandler handler(place, limits, onRecord);
    const char *begin = body.data();
    const char *end = begin + body.size();
    // The true asks for strict parsing, so anything but whitespace after the top-level value is an
    // error; the false makes comments errors too.
    const bool whole = json::sax_parse(begin, end, &handler, json::input_format_t::json, true, false);
    RecordRead read;
    read.records = handler.records();
    read.stop = handler.stop();
    if (!whole && read.stop == RecordStop::None && !handler.stoppedByCaller())
        read.stop = RecordStop::Unreadable;
    // After a stop by the caller, this is the tree as built so far, not the whole reply.
    read.rest = read.stop == RecordStop::None ? handler.takeRest() : json(json::value_t::discarded);
    return read;
}

} // namespace kestrelpix
