#pragma once

namespace kestrelpix {

// What a batch does about the listed posts whose file its folder already
// holds. Stopping at the posts already there only means something when they
// are left alone, so that choice is read through newOnly() alone.
struct ExistingFiles {
    enum Handling {
        FetchAgain, // every listed post is fetched, over what is there
        Skip,       // a post with a finished file there is not fetched; it counts as already there
        Verify,     // as Skip, but the file there is first checked against the board's checksum and
                    // fetched again in its place when it differs
    };

    Handling handling = Skip;
    // Paging ends at the first listing page that reaches the posts already
    // there (boards list the newest first), so that an update reads only the
    // pages with something new.
    bool stopAtKnown = false;

    // From the three choices the front ends and the settings file offer.
    static ExistingFiles from(bool skip, bool newOnly, bool verify)
    {
        return {skip ? (verify ? Verify : Skip) : FetchAgain, newOnly};
    }

    bool skips() const { return handling != FetchAgain; }
    bool newOnly() const { return skips() && stopAtKnown; }
    bool verifies() const { return handling == Verify; }

    bool operator==(const ExistingFiles &other) const
    {
        return handling == other.handling && newOnly() == other.newOnly();
    }
};

} // namespace kestrelpix
