// The HID back end helpers: the four-digit device number, the output report length read from a
// report descriptor, and the fake back end's failure and stall controls.
#include <gtest/gtest.h>

#include "platform/hid/device_number.h"
#include "platform/hid/fake_hid_backend.h"
#include "platform/hid/report_descriptor.h"

namespace kivo::hid {
namespace {

// Checks two helpers by their results, then takes the fake back end through the life of two
// devices. The listener given to start receives arrivals, removals and input reports, which the
// test reads back from its vectors, while written() shows what the fake has taken for output. The
// steps of that last test build on each other: counts checked late include what earlier writes and
// feeds left behind.
TEST(DeviceNumber, SerialDigitsElsePortPath) {
    EXPECT_EQ(deviceNumberFor("ZC-0017", "1-1.2"), 17);
    EXPECT_EQ(deviceNumberFor("9999", ""), 9999);
    EXPECT_EQ(deviceNumberFor("0000", "1-1"), 0);
    const std::uint16_t byPort = deviceNumberFor("ZC-00A7", "1-1.2");
    EXPECT_GE(byPort, 1);
    EXPECT_LE(byPort, 9999);
    EXPECT_EQ(deviceNumberFor("", "1-1.2"), byPort) << "the same socket gives the same number";
    EXPECT_NE(deviceNumberFor("", "1-1.3"), byPort);
    EXPECT_EQ(deviceNumberFor("12", ""), 0);
}

TEST(ReportDescriptor, OutputReportLength) {
    // Vendor page, one input and one output report of eight bytes each, no report id.
    const std::vector<std::uint8_t> eight = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75,
                                             0x08, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x95,
                                             0x08, 0x09, 0x01, 0x91, 0x02, 0xC0};
    // Eight fields of 8 bits make 8 bytes, and one more is counted for the report id byte, even
    // though this descriptor declares no id: 8 + 1 = 9.
    EXPECT_EQ(outputReportLength(eight), 9u);
    std::vector<std::uint8_t> sixteen = eight;
    sixteen[16] = 0x10;  // output report count 16
    EXPECT_EQ(outputReportLength(sixteen), 17u);
    // The first 15 bytes end just after the input item 0x81 0x02, so a report size and count are
    // known but no output item uses them.
    EXPECT_EQ(outputReportLength(std::vector<std::uint8_t>(eight.begin(), eight.begin() + 15)), 0u)
        << "no output item";
    EXPECT_EQ(outputReportLength(std::vector<std::uint8_t>{0x95}), 0u) << "cut item";
    EXPECT_EQ(outputReportLength(std::vector<std::uint8_t>{0xFE, 0x20}), 0u) << "cut long item";
}

class Recorder : public HidListener {
public:
    void hidArrived(const HidDeviceInfo& d) override { arrived.push_back(d.handle); }
    void hidRemoved(HidHandle h) override { removed.push_back(h); }
    void hidInputReport(HidHandle h, std::span<const std::uint8_t> data) override {
        // The span is only a view, so the bytes are copied to stay readable after the callback
        // returns.
        reports.emplace_back(h, std::vector<std::uint8_t>(data.begin(), data.end()));
    }
    std::vector<HidHandle> arrived, removed;
    std::vector<std::pair<HidHandle, std::vector<std::uint8_t>>> reports;
};

TEST(FakeHidBackend, PlugFeedWriteFailStall) {
    FakeHidBackend fake;
    Recorder r;
    // Plugged before there is a listener; start announces it, which is why it comes first in
    // arrived.
    const HidHandle before = fake.plugCard(0, 1);
    fake.start(r);
    const HidHandle after = fake.plugCard(9, 2, "Panel", 17);
    EXPECT_EQ(r.arrived, (std::vector<HidHandle>{before, after}));
    fake.feed(after, {1, 2, 3});
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0].second, (std::vector<std::uint8_t>{1, 2, 3}));

    const std::vector<std::uint8_t> report = {0, 5};
    EXPECT_TRUE(fake.write(after, report));
    EXPECT_EQ(fake.written(after)[0].size(), 17u) << "padded to the output report length";
    fake.setWriteError(after, true);
    EXPECT_FALSE(fake.write(after, report));
    fake.setWriteError(after, false);
    fake.setWriteStalled(after, true);
    EXPECT_TRUE(fake.write(after, report));
    // Still 1: the refused write left nothing, and the stalled one returned true but is held back
    // until the stall ends.
    EXPECT_EQ(fake.written(after).size(), 1u);
    fake.setWriteStalled(after, false);
    EXPECT_EQ(fake.written(after).size(), 2u);

    fake.unplug(before);
    EXPECT_EQ(r.removed, (std::vector<HidHandle>{before}));
    EXPECT_FALSE(fake.write(before, report));
    fake.stop();
    fake.feed(after, {1});
    EXPECT_EQ(r.reports.size(), 1u) << "a stopped back end calls nobody";
}

}  // namespace
}  // namespace kivo::hid
