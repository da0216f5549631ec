// A failure keeps its kind under every context a layer puts in front of it.
#include "platform/failure.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(Failure, KeepsItsKindUnderEveryContext) {
    // Each Within puts its text in front, so the last one called comes first: "opening", then
    // "claiming the Velmar210" gives "claiming the Velmar210: opening: ...". Noting adds its text
    // in parentheses at the end. Empty texts add nothing, not even a separator.
    const struct {
        Failure failure;
        // A Failure made from a text alone has the kind Other, as the first row shows.
        FailureCode code;
        const char* text;
    } rows[] = {
        {Failure("no answer"), FailureCode::Other, "no answer"},
        {Failure(FailureCode::DeviceGone, "disconnected").Within("writing the date block"),
         FailureCode::DeviceGone, "writing the date block: disconnected"},
        {Failure(FailureCode::Busy, "another program holds it")
             .Within("opening")
             .Within("claiming the Velmar210")
             .Noting("waited 15 s"),
         FailureCode::Busy,
         "claiming the Velmar210: opening: another program holds it (waited 15 s)"},
        {Failure(FailureCode::HostFile, "cannot write x").Within({}).Noting({}),
         FailureCode::HostFile, "cannot write x"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.failure.Code(), row.code) << row.text;
        EXPECT_TRUE(row.failure.Is(row.code)) << row.text;
        EXPECT_EQ(row.failure.Text(), row.text);
    }
    EXPECT_EQ(FailureCodeName(FailureCode::DeviceGone), "device gone");
}

}  // namespace
}  // namespace velmar
