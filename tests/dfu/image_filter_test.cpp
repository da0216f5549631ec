/*
 * Runs FilterImage over images laid on one small sector map and checks which are accepted, which
 * error the others get and what comes out. Upload and upgrade return the image unchanged or refuse
 * it whole; erase turns the elements into a list of the sectors they touch. The cases are address
 * and size pairs that ImageOf turns into elements, and they have to be read next to the map in
 * Layout().
 */
#include "platform/dfu/image_filter.h"

#include <gtest/gtest.h>

#include "platform/dfu/dfu_files.h"
#include "platform/dfu/memory_layout.h"
#include "test_dfuse_fixtures.h"

namespace velmar {
namespace {

using test::Ramp;

// Two writeable sectors, a read-only one, a readable+erasable one, a gap, and one
// more writeable sector.
DfuMapping Layout() {
    // The sectors start at 0x0000, 0x1000, 0x2000 (read-only) and 0x3000 (no write bit), the gap
    // runs from 0x4000 to 0xFFFF, and the last sector covers 0x10000 to 0x10FFF. The 1 is the
    // alternate setting, which an image must share.
    auto mapping = ParseMemoryLayout("@Mixed/0x00000000/2*4Kg,1*4Ka,1*4Kc/0x00010000/1*4Kg", 1);
    EXPECT_TRUE(mapping.ok());
    return mapping.value();
}

struct Range {
    std::uint32_t address;
    std::uint32_t size;
};

// The default alternate setting matches Layout(), so a test has to pass another one to be refused
// for its target.
DfuseImage ImageOf(const std::vector<Range>& ranges, std::uint8_t alternate = 1) {
    DfuseImage image{alternate, "", {}};
    for (const Range& r : ranges)
        image.elements.push_back(test::Element(r.address, Ramp(r.size)));
    return image;
}

TEST(ImageFilter, UploadAndUpgradeKeepOrRefuseWholeElements) {
    struct Case {
        const char* what;
        std::uint32_t operation;
        std::vector<Range> elements;
        DfuResult code;
    };
    // The limits sit on single bytes: 0x1F00 + 0x100 ends at 0x2000 without touching it, while
    // 0x1FFF + 2 takes in 0x2000. In the overlap case, 0x0 + 0x201 reaches byte 0x200, the first
    // of the element listed before it, so the overlap must be found although the elements are out
    // of order.
    const std::vector<Case> cases = {
        {"two whole writeable sectors", OPERATION_UPGRADE, {{0x0000, 0x2000}}, STDFU_NOERROR},
        {"ends exactly at a read-only sector", OPERATION_UPGRADE, {{0x1F00, 0x100}}, STDFU_NOERROR},
        {"reaches one byte into a read-only sector",
         OPERATION_UPGRADE,
         {{0x1FFF, 2}},
         STDFUFILES_ERROR_SECTOR_ACCESS},
        {"last byte of a sector without the write bit",
         OPERATION_UPGRADE,
         {{0x3FFF, 1}},
         STDFUFILES_ERROR_SECTOR_ACCESS},
        {"after the gap", OPERATION_UPGRADE, {{0x10000, 0x1000}}, STDFU_NOERROR},
        {"in the gap", OPERATION_UPGRADE, {{0x8000, 1}}, STDFUFILES_ERROR_OUTSIDE_MAPPING},
        {"one byte past the last sector",
         OPERATION_UPGRADE,
         {{0x10000, 0x1001}},
         STDFUFILES_ERROR_OUTSIDE_MAPPING},
        {"beyond 4 GiB", OPERATION_UPLOAD, {{0xFFFFFFFF, 2}}, STDFUFILES_ERROR_OUTSIDE_MAPPING},
        {"zero length in the gap touches nothing", OPERATION_UPGRADE, {{0x8000, 0}}, STDFU_NOERROR},
        {"adjacent elements", OPERATION_UPGRADE, {{0x0, 0x100}, {0x100, 0x10}}, STDFU_NOERROR},
        {"overlapping elements",
         OPERATION_UPGRADE,
         {{0x200, 0x100}, {0x0, 0x201}},
         STDFUFILES_ERROR_OVERLAP},
        {"upload reads a read-only sector", OPERATION_UPLOAD, {{0x2000, 0x1000}}, STDFU_NOERROR},
        {"upload may overlap", OPERATION_UPLOAD, {{0x0, 0x10}, {0x8, 0x10}}, STDFU_NOERROR},
        {"upload runs into the gap",
         OPERATION_UPLOAD,
         {{0x3FF0, 0x20}},
         STDFUFILES_ERROR_OUTSIDE_MAPPING},
        {"one bad element refuses the image",
         OPERATION_UPGRADE,
         {{0x0, 4}, {0x2000, 4}},
         STDFUFILES_ERROR_SECTOR_ACCESS},
        {"detach is not filtered", OPERATION_DETACH, {{0x0, 4}}, STDFUFILES_ERROR_BAD_OPERATION},
    };
    const DfuMapping mapping = Layout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DfuseImage image = ImageOf(c.elements);
        auto filtered = FilterImage(image, mapping, c.operation);
        if (c.code == STDFU_NOERROR) {
            ASSERT_TRUE(filtered.ok()) << filtered.error().message;
            // An accepted image comes back as it was, neither cut to sectors nor split.
            EXPECT_EQ(filtered.value(), image);
        } else {
            ASSERT_FALSE(filtered.ok());
            EXPECT_EQ(filtered.error().code, c.code) << filtered.error().message;
        }
    }
}

TEST(ImageFilter, EraseYieldsEveryTouchedSectorOnce) {
    struct Case {
        const char* what;
        std::vector<Range> elements;
        DfuResult code;
        std::vector<std::uint32_t> sectors;
    };
    // 0x0FFF + 2 touches sectors 0x0000 and 0x1000, and 0x1800 touches 0x1000 again, yet the plan
    // lists that sector once and in address order. The empty element lies in the gap but touches
    // no byte, so it gives an empty plan and no error.
    const std::vector<Case> cases = {
        {"one byte", {{0x3000, 1}}, STDFU_NOERROR, {0x3000}},
        {"across a boundary, out of order, repeated",
         {{0x10000, 10}, {0x0FFF, 2}, {0x1800, 4}},
         STDFU_NOERROR,
         {0x0000, 0x1000, 0x10000}},
        {"empty element", {{0x8000, 0}}, STDFU_NOERROR, {}},
        {"read-only sector", {{0x2000, 1}}, STDFUFILES_ERROR_SECTOR_ACCESS, {}},
        {"gap", {{0x4000, 1}}, STDFUFILES_ERROR_OUTSIDE_MAPPING, {}},
    };
    const DfuMapping mapping = Layout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto plan = FilterImage(ImageOf(c.elements), mapping, OPERATION_ERASE);
        ASSERT_EQ(plan.ok(), c.code == STDFU_NOERROR);
        if (!plan.ok()) {
            EXPECT_EQ(plan.error().code, c.code) << plan.error().message;
            continue;
        }
        std::vector<std::uint32_t> addresses;
        for (const DfuseElement& e : plan->elements) {
            addresses.push_back(e.address);
            // An entry is a whole 4 KiB sector, however few bytes were asked for, and carries no
            // data.
            EXPECT_EQ(e.size, 0x1000u);
            EXPECT_FALSE(e.HasData());
        }
        EXPECT_EQ(addresses, c.sectors);
    }
}

TEST(ImageFilter, RefusesAnImageForAnotherTarget) {
    // The address is writeable and on the map, so nothing but alternate 0 against the map's 1 can
    // cause the refusal.
    auto filtered = FilterImage(ImageOf({{0, 4}}, 0), Layout(), OPERATION_UPGRADE);
    ASSERT_FALSE(filtered.ok());
    EXPECT_EQ(filtered.error().code, STDFUFILES_ERROR_WRONG_TARGET);
}

}  // namespace
}  // namespace velmar
