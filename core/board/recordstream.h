#pragma once

#include <QByteArrayView>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrelpix {

// Where a reply keeps its records: the elements of the top-level array, or
// of the array under a chain of keys from the top-level object ("post",
// "posts", or "data" then "results", say).
struct RecordPlace {
    bool topLevelArray = true;
    std::vector<std::string> keys;
};

// Bounds that hold while a reply is read, whatever it holds.
struct RecordLimits {
    // Levels of arrays and objects, the top one counted: a listing needs a
    // handful (the records' array, a record, a member's object, a list in
    // it, its elements).
    int maxDepth = 12;
    // Every value, arrays and objects counted as they open.
    std::int64_t maxValues = 1'000'000;
    std::int64_t maxRecords = 1'000'000;
};

enum class RecordStop { None, Unreadable, TooDeep, TooManyValues, TooManyRecords };

struct RecordRead {
    RecordStop stop = RecordStop::None;
    // The reply without its records (their array is left empty), for a
    // caller to tell what it was; discarded when the reply was not read.
    nlohmann::json rest;
    std::int64_t records = 0;
};

// Reads a JSON reply as a stream and hands each record over as soon as it
// is complete, so that only one record and the rest of the reply are ever
// held. Stops at the first bound passed; onRecord returns false to stop too
// (the read then ends with RecordStop::None).
RecordRead readRecords(QByteArrayView body, const RecordPlace &place, const RecordLimits &limits,
                       const std::function<bool(nlohmann::json &&record)> &onRecord);

} // namespace kestrelpix
