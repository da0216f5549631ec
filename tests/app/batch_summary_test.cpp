// The summary at the end of several devices updated one after the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch_summary.h"

namespace {

struct Result {
    const char* serial;
    bool completed;
    unsigned waiting;
};

std::vector<std::string> Summaries(const std::vector<Result>& results) {
    velmar::BatchSummary summary;
    std::vector<std::string> said;
    for (const Result& r : results)
        said.push_back(summary.Add(r.serial, r.completed, r.waiting));
    return said;
}

TEST(BatchSummary, SeveralDevicesEndWithHowManyWereUpdatedAndWhichWereNot) {
    struct Case {
        const char* name;
        std::vector<Result> results;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"one device", {{"12345678", true, 0}}, {""}},
        {"three updated",
         {{"12345678", true, 2}, {"12345679", true, 1}, {"12345680", true, 0}},
         {"", "", "3 of 3 Velmar210s updated."}},
        {"two failed",
         {{"12345678", false, 2}, {"12345679", true, 1}, {"12345680", false, 0}},
         {"", "", "1 of 3 Velmar210s updated. Not updated: 12345678, 12345680."}},
        // Another device plugged in while one waited joins the batch; after
        // the end the next device starts a batch of its own.
        {"two batches",
         {{"1", true, 1}, {"2", true, 1}, {"3", false, 0}, {"4", true, 0}},
         {"", "", "2 of 3 Velmar210s updated. Not updated: 3.", ""}},
        {"no serial read",
         {{"", false, 1}, {"2", true, 0}},
         {"", "1 of 2 Velmar210s updated. Not updated: ?."}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Summaries(c.results), c.said) << c.name;
}

}  // namespace
