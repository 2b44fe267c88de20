#pragma once

#include "engine/failure.h"

namespace kestrelpix {

// Which failures are worth another try and how long to wait before it.
struct RetryPolicy {
    // However long a server asks us to wait, a batch does not sit idle longer.
    static constexpr int maxDelayMs = 120 * 1000;

    int retries = 3;          // extra tries after the first
    int baseDelayMs = 1000;   // before the first retry; doubles with each one

    static bool isRetryable(const Failure &failure);
    // triesSoFar counts the tries made, the failed one included.
    bool shouldRetry(const Failure &failure, int triesSoFar) const;
    // The wait after the try numbered triesSoFar failed. retryAfterSeconds is
    // what the server asked for (Retry-After, seconds or a date); 0 or less
    // when it asked nothing.
    int delayMs(int triesSoFar, long long retryAfterSeconds) const;
};

} // namespace kestrelpix
