/*
 * Decides from a failure's kind and the tries made whether to go again, and after what wait.
 */
#include "engine/retrypolicy.h"

#include <algorithm>

namespace kestrelpix {

bool RetryPolicy::isRetryable(const Failure &failure)
{
    switch (failure.kind) {
    case FailureKind::Network:
    case FailureKind::TimedOut:
    case FailureKind::TooSlow:
    case FailureKind::Incomplete:
    case FailureKind::ChecksumMismatch:
        return true;
    case FailureKind::HttpStatus:
        return failure.httpStatus == 429 || (failure.httpStatus >= 500 && failure.httpStatus < 600);
    default:
        return false;
    }
}

bool RetryPolicy::shouldRetry(const Failure &failure, int triesSoFar) const
{
    // With 3 retries, a failed third try gets another; a failed fourth does not.
    return triesSoFar <= retries && isRetryable(failure);
}

int RetryPolicy::delayMs(int triesSoFar, long long retryAfterSeconds) const
{
    // Capped in seconds first, so the product fits an int.
    if (retryAfterSeconds > 0)
        return int(std::min<long long>(retryAfterSeconds, maxDelayMs / 1000) * 1000);
    // At the default base, try 3 waits 4000 ms; try 8 gives 128000, cut to 120000.
    const long long delay = (long long)std::max(baseDelayMs, 0) << std::clamp(triesSoFar - 1, 0, 16);
    return int(std::min<long long>(delay, maxDelayMs));
}

} // namespace kestrelpix
