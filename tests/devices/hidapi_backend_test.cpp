// The hidapi back end on the test machine: start announces only card-vendor devices (none on a
// machine without cards), writes to unknown handles fail, and stop closes everything.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/hid/hidapi_backend.h"

namespace kivo::hid {
namespace {

class Recorder : public HidListener {
public:
    void hidArrived(const HidDeviceInfo& d) override { arrived.push_back(d); }
    void hidRemoved(HidHandle) override {}
    void hidInputReport(HidHandle, std::span<const std::uint8_t>) override {}
    std::vector<HidDeviceInfo> arrived;
};

TEST(HidapiBackend, StartsAndStopsWithWhateverIsPlugged) {
    int argc = 1;
    char name[] = "hidapi_backend_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    HidapiBackend backend(nullptr);
    Recorder r;
    backend.start(r);
    for (const HidDeviceInfo& d : r.arrived) {
        EXPECT_EQ(d.vendorId, kCardVendorId);
        EXPECT_GE(d.outputReportLength, 1u);
    }
    const std::vector<std::uint8_t> report = {0, 1, 2};
    EXPECT_FALSE(backend.write(9999, report));
    QCoreApplication::processEvents();
    backend.stop();
    backend.start(r);
    backend.stop();
}

}  // namespace
}  // namespace kivo::hid
